// The plan's canonical text and the small formatters it shares with the
// resolver's diagnostics.
#include "mods/mod_resolution.h"

#include "mods/mod_packages.h"

namespace VelkarionV4 {

namespace {

// Builds one string from a resolved plan by walking its vectors in stored order, so equal plans
// give equal text and a reordering changes it. The hex and escape helpers turn numbers, bytes and
// free text into pieces that fit on one line. Nothing is sorted here, so a stable order must come
// from the code that filled the plan. A package without an entry in the effective map is written
// as if its selection were the empty one below.
const ModSelection kNoSelection;

// Takes the lowest four bits per turn and inserts at the front: 0x1f gives "f", then "1f". Zero
// needs its own return, as the loop would leave an empty string.
std::string hex(uint64_t v) {
  static const char kHex[] = "0123456789abcdef";
  if (v == 0) return "0";
  std::string out;
  while (v != 0) {
    out.insert(out.begin(), kHex[v & 15]);
    v >>= 4;
  }
  return out;
}

// One line per field: a line feed or a backslash inside free text would
// otherwise let two different plans write the same text.
std::string esc(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      // Without this, a typed backslash followed by "n" would read the same as an escaped line
      // feed.
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string hex_bytes(const ModBytes& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

const char* plan_target_name(ModPatchTarget target) {
  switch (target) {
    case ModPatchTarget::main_exe:
      return "main_exe";
    case ModPatchTarget::disc_raw:
      return "disc_raw";
    default:
      return "disc_user";
  }
}

// The end is exclusive: address 255 on main_exe gives "main_exe:0xff-0x100".
std::string byte_resource(ModPatchTarget target, uint64_t address) {
  return std::string(plan_target_name(target)) + ":0x" + hex(address) + "-0x" + hex(address + 1);
}

std::string plan_canonical_text(const ModResolution& plan, const std::string& source_disc,
                                const std::map<std::string, ModSelection>& effective) {
  std::string t = "source_disc=" + esc(source_disc) + "\n";
  for (const ModPackage* p : plan.packages) {
    t += p->id + "@" + esc(p->version) + "\n";
    const auto it = effective.find(p->id);
    const ModSelection& s = it != effective.end() ? it->second : kNoSelection;
    for (const ModFeature& f : p->features) {
      t += "feature:" + f.id + "=" + (feature_on(*p, s, f) ? "enabled" : "disabled") + "\n";
      for (const ModOption& o : p->options) {
        // Options are listed under their own feature, and for disabled features too.
        if (o.feature != f.id) continue;
        t += "feature:" + f.id + ":" + o.id + "=" + esc(effective_option_value(*p, s, f.id, o.id)) + "\n";
      }
    }
  }
  for (const ModResolution::Write& w : plan.writes) {
    // Empty fields mark a whole write. A sparse one lists its owned parts, so a field at offset 4
    // holding the byte 0x0a adds "4=0a,".
    if (w.fields.empty()) {
      t += std::string(plan_target_name(w.target)) + "@" + hex(w.address) + ":" + hex_bytes(w.expected) + ">" +
           hex_bytes(w.replacement);
    } else {
      t += std::string("sparse_") + plan_target_name(w.target) + "@" + hex(w.address) +
           ":guard=" + hex_bytes(w.expected) + ":owned=";
      for (const auto& f : w.fields) t += hex(f.offset) + "=" + hex_bytes(f.bytes) + ",";
    }
    t += ":" + w.package_id + ":" + w.feature_id + "\n";
  }
  for (const ModResolution::Overlay& o : plan.overlays) {
    t += std::string(o.target == ModPatchTarget::disc_raw ? "disc_raw_overlay" : "disc_user_overlay") + "@" +
         hex(o.offset) + ":" + o.sha256 + ":" + o.expected_sha256 + ":" + o.package_id + ":" + o.feature_id + "\n";
  }
  for (const ModResolution::DerivedDisc& d : plan.derived_discs) {
    t += "derived_disc:" + esc(d.kind) + ":" + d.patch_sha256 + ":" + std::to_string(d.output_size) + ":" +
         d.output_sha256 + ":" + d.package_id + "\n";
  }
  for (const ModResolution::Plugin& p : plan.plugins) {
    t += "plugin:" + p.id + ":" + p.package_id + ":" + p.feature_id + "\n";
  }
  for (const ModResolution::Resource& r : plan.resources) {
    t += "resource:" + r.package_id + ":" + r.feature_id + ":" + r.resource_id + "=";
    // Loaded media is identified by format, size and hash, so its location does not affect the
    // text; otherwise the path stands for the resource.
    if (r.bytes != nullptr) {
      t += esc(r.format) + ":" + std::to_string(r.bytes->size()) + ":" + r.sha256;
    } else {
      t += esc(r.path.native());
    }
    t += "\n";
  }
  return t;
}

}  // namespace VelkarionV4
