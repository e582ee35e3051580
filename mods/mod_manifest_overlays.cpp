// The manifest's last tables: [[overlay]] (disc ranges replaced by package
// files, whose payloads are read and checked here), [[plugin]] and
// [[derived_disc]].
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

#include "mods/mod_files.h"
#include "mods/mod_manifest_internal.h"
#include "mods/mod_options.h"
#include "mods/mod_text.h"

namespace VelkarionV4::manifest {

namespace {

// A name that passed safe_archive_name, joined to the package folder in its
// normal form: "a/../x" names x even when "a" is missing or is a link that
// leads out of the package.
std::filesystem::path package_file(const ModPackage& p, const std::string& name) {
  return p.directory / std::filesystem::path(name).lexically_normal();
}

// The ids are checked for form only. The named package may be a different one, so nothing here
// tests that it or its feature exists.
void read_when_feature(const Reader& r, const toml::value& e, ModOverlay& o) {
  if (r.out.format_version < 4) reject("overlay when_feature requires format_version 4");
  const toml::value& w = toml::find(e, "when_feature");
  entry_table(w);
  // Comes before the reads, so a misspelt key is named in the message instead of showing up as a
  // missing one.
  reject_unknown_keys(w, {"package", "feature", "enabled"}, "overlay when_feature has unknown field: ");
  o.when_feature.package = required_string(w, "package");
  o.when_feature.feature = required_string(w, "feature");
  o.when_feature.enabled = required_bool(w, "enabled");
  o.when_feature.present = true;
  if (!mod_id_valid(o.when_feature.package) || !mod_id_valid(o.when_feature.feature)) {
    reject("overlay when_feature references an invalid id");
  }
}

}  // namespace

void read_overlays(Reader& r) {
  ModPackage& out = r.out;
  // The test is for the key itself, so even an empty overlay array is refused in an old-style
  // package.
  if (r.doc.contains("overlay")) {
    if (!r.feature_style) reject("disc overlays require explicit [[feature]] ownership");
    // Position in the file, used as the order of entries that give none: the third overlay gets 2.
    // Explicit orders don't shift it, so two entries can end up with equal orders.
    int64_t position = 0;
    for (const toml::value& e : *table_array(r.doc, "overlay")) {
      ModOverlay o;
      o.feature = required_string(e, "feature");
      if (find_feature(out, o.feature) == nullptr) reject("overlay references unknown feature");
      const std::string target = required_string(e, "target");
      if (target == "disc_raw") {
        o.target = ModPatchTarget::disc_raw;
      } else if (target == "disc_user") {
        o.target = ModPatchTarget::disc_user;
      } else {
        reject("overlay target must be disc_raw or disc_user");
      }
      o.offset = required_int(e, "offset");
      // Also makes the unsigned cast in the range check below lossless.
      if (o.offset < 0) reject("overlay offset is negative");
      // The name is checked before any file is opened, so a manifest can
      // only ever reach files inside its own package folder.
      const std::string file = required_string(e, "file");
      if (!safe_archive_name(file)) reject("overlay file path is unsafe");
      o.file = package_file(out, file);
      o.sha256 = required_string(e, "sha256");
      o.expected_sha256 = optional_string(e, "expected_sha256", "");
      if (!mod_sha256_text_valid(o.sha256) || (!o.expected_sha256.empty() && !mod_sha256_text_valid(o.expected_sha256))) {
        reject("overlay hashes must be lowercase SHA-256");
      }
      {
        // The block limits the payload's lifetime: the bytes are freed before the next entry is
        // read, and only their size is kept.
        ModBytes payload;
        std::string error;
        if (!read_file(o.file, payload, &error)) reject(error);
        if (payload.empty()) reject("overlay payload is empty");
        // Hash and size come from the same bytes in memory, so the recorded size belongs to the
        // content that was checked.
        if (fingerprint_text(payload.data(), payload.size()) != o.sha256) reject("overlay payload checksum failed");
        o.size = payload.size();
      }
      // Subtracting from the limit avoids computing a sum that could overflow. For offset
      // 9223372036854775800 and size 8 the limit is 9223372036854775799, so the overlay is
      // rejected; with size 7 it just fits.
      if (uint64_t(o.offset) > uint64_t(std::numeric_limits<int64_t>::max()) - o.size) {
        reject("overlay range overflows");
      }
      o.order = lenient_int(e, "order", position);
      read_conditions(e, out.options, o.feature, o.conditions, "overlay");
      if (e.contains("when_feature")) read_when_feature(r, e, o);
      out.overlays.push_back(std::move(o));
      ++position;
    }
  }
  // A target's disc_sha256 is optional when targets are read; a single overlay makes it required
  // on all of them. The test waits until the loop is done because it concerns the package and not
  // one entry.
  if (!out.overlays.empty()) {
    for (const ModTarget& t : out.targets) {
      if (!mod_sha256_text_valid(t.disc_sha256)) {
        reject("feature disc overlays require an exact disc_sha256 on every [[target]]");
      }
    }
  }
}

// Must run after features and options are stored, since each plugin is checked against both.
void read_plugins(Reader& r) {
  ModPackage& out = r.out;
  if (!r.doc.contains("plugin")) return;
  if (!r.feature_style) reject("plugins require explicit [[feature]] ownership");
  if (out.format_version < 5) reject("plugins require format_version 5");
  int64_t position = 0;
  for (const toml::value& e : *table_array(r.doc, "plugin")) {
    ModPlugin p;
    p.feature = required_string(e, "feature");
    if (find_feature(out, p.feature) == nullptr) reject("plugin references unknown feature");
    p.id = required_string(e, "id");
    if (!mod_id_valid(p.id)) reject("invalid plugin id");
    p.order = lenient_int(e, "order", position);
    // A netplay value of another type reads as empty and is treated like an absent key. Text that
    // is neither of the two names is rejected.
    const std::string netplay = lenient_string(e, "netplay", "");
    if (!netplay.empty() && netplay != "local_view" && netplay != "input") {
      reject("plugin netplay must be \"local_view\" or \"input\"");
    }
    // At most one of the two flags is set, and both stay false when the key is absent.
    p.netplay_local_view = netplay == "local_view";
    p.netplay_input = netplay == "input";
    read_conditions(e, out.options, p.feature, p.conditions, "plugin");
    out.plugins.push_back(std::move(p));
    ++position;
  }
}

void read_derived_discs(Reader& r) {
  ModPackage& out = r.out;
  if (!r.doc.contains("derived_disc")) return;
  // Tested after the key's presence, so feature-style packages without this table are unaffected.
  if (r.feature_style) {
    reject("derived_disc is a legacy conversion artifact and may not be used by feature-style packages");
  }
  for (const toml::value& e : *table_array(r.doc, "derived_disc")) {
    entry_table(e);
    ModDerivedDisc d;
    d.kind = lenient_string(e, "kind", "vcdiff");
    const std::string patch = required_string(e, "patch");
    d.patch_sha256 = required_string(e, "patch_sha256");
    // The keys are all read before the first check, so a missing output_size is reported ahead of
    // an unsupported kind.
    d.output_size = required_int(e, "output_size");
    d.output_sha256 = required_string(e, "output_sha256");
    if (d.kind != "vcdiff") reject("derived_disc kind must be vcdiff");
    if (!safe_archive_name(patch)) reject("derived_disc patch path is unsafe");
    if (!mod_sha256_text_valid(d.patch_sha256) || !mod_sha256_text_valid(d.output_sha256)) {
      reject("derived_disc hashes must be lowercase SHA-256");
    }
    if (d.output_size < 1) reject("derived_disc output_size must be positive");
    // The owner can be fixed as "legacy" because feature-style packages were turned away above.
    read_conditions(e, out.options, "legacy", d.conditions, "derived_disc");
    // Copies just the first condition, in the container's own order, into the single-condition
    // fields. The full set stays in conditions.
    if (!d.conditions.empty()) {
      d.when_option = d.conditions.begin()->first;
      d.when_value = d.conditions.begin()->second;
    }
    // Must follow the safe_archive_name check, which package_file relies on.
    d.patch = package_file(out, patch);
    // With an error_code the query doesn't throw. A failed lookup gives false and is reported as a
    // missing asset, with the name as the manifest spells it.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(d.patch, ec)) reject("derived_disc patch asset is missing: " + patch);
    out.derived_discs.push_back(std::move(d));
  }
}

}  // namespace VelkarionV4::manifest
