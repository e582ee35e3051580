// Plan resolution, second half: each active package's overlays (payloads
// read and checked again), plugins and resources (verified media loaded),
// then the checks of the whole plan (one derived disc, one owner per
// plugin, well-formed writes, no two writes or overlays disagreeing about a
// byte) and the fingerprint.
#include <algorithm>
#include <map>

#include "mods/mod_files.h"
#include "mods/mod_media.h"
#include "mods/mod_options.h"
#include "mods/mod_packages.h"
#include "mods/mod_registry.h"
#include "mods/mod_resolve_internal.h"

namespace VelkarionV4::resolve {

namespace {

using Write = ModResolution::Write;
using Overlay = ModResolution::Overlay;

// Collects what each active package adds beside its writes, then reduces the whole plan to entries
// that agree. Gathering runs once per package in dependency order and appends to the shared plan,
// and finish_plan() runs once after the last package. There, an entry is compared with those
// already accepted, so the earlier of two identical entries stays and a clash is reported against
// the later one. Problems are added to the plan's error list, and a single error from any stage
// empties the plan at the end.
bool entry_applies(const ModPackage& p, const ModSelection& s, const std::string& feature,
                   const ModConditions& conditions) {
  const ModFeature* f = find_feature(p, feature);
  return f != nullptr && feature_on(p, s, *f) && conditions_match(p, s, feature, conditions);
}

// A package that is not active counts as having the feature off, so a predicate asking for a
// disabled feature holds when the package is absent.
bool when_feature_holds(const Run& run, const ModOverlay::FeaturePredicate& w) {
  if (!w.present) return true;
  bool actual = false;
  const auto it = run.active.find(w.package);
  if (it != run.active.end()) {
    const ModFeature* f = find_feature(*it->second, w.feature);
    actual = f != nullptr && feature_on(*it->second, selection_of(run, w.package), *f);
  }
  return actual == w.enabled;
}

// Takes the list by value and sorts that copy; entries with equal order keep their position in the
// package.
template <typename T>
std::vector<const T*> sorted_by_order(std::vector<const T*> list) {
  std::stable_sort(list.begin(), list.end(), [](const T* a, const T* b) { return a->order < b->order; });
  return list;
}

// The new byte a write puts at address, when it changes that byte.
bool written_byte(const Write& w, uint64_t address, uint8_t& value) {
  if (address < w.address) return false;
  const uint64_t at = address - w.address;
  // A whole write answers for each byte of its replacement, even one that equals the guard.
  if (w.fields.empty()) {
    if (at >= w.replacement.size()) return false;
    value = w.replacement[at];
    return true;
  }
  // Bytes between the fields are guarded but not written, so they yield false and leave value
  // alone.
  for (const auto& f : w.fields) {
    if (at >= f.offset && at - f.offset < f.bytes.size()) {
      value = f.bytes[at - f.offset];
      return true;
    }
  }
  return false;
}

bool valid_write(const Write& w) {
  if (w.expected.empty()) return false;
  // Ensures that address plus length does not wrap, which the overlap arithmetic below depends on.
  if (w.address > UINT64_MAX - w.expected.size()) return false;
  if (w.fields.empty()) return w.replacement.size() == w.expected.size();
  if (!w.replacement.empty()) return false;
  uint64_t next = 0;
  for (const auto& f : w.fields) {
    // next is the end of the previous field: a field at offset 2 with two bytes sets it to 4, so a
    // following field at 3 is refused. The size test comes before the subtraction to keep that
    // from wrapping.
    if (f.bytes.empty() || f.offset < next || f.offset > w.expected.size() ||
        w.expected.size() - f.offset < f.bytes.size()) {
      return false;
    }
    next = f.offset + f.bytes.size();
  }
  return true;
}

// Records the clash twice: as error text, which makes the plan fail, and as a diagnostic with the
// parties in separate fields. kind brings its own surrounding spaces, as in "a/f collides at
// disc_raw:0x10-0x11 with b/g".
void collision(Run& run, const std::string& kind, ModPatchTarget target, uint64_t address, const std::string& pkg,
               const std::string& feature, const std::string& other_pkg, const std::string& other_feature) {
  const std::string resource = byte_resource(target, address);
  const std::string message =
      pkg + "/" + feature + kind + resource + " with " + other_pkg + "/" + other_feature;
  run.plan.errors.push_back(message);
  run.plan.diagnostics.push_back({message, resource, pkg, feature, other_pkg, other_feature});
}

// True when the new write may stand beside the accepted one.
bool writes_agree(Run& run, const Write& w, const Write& a) {
  // The overlap is half-open. Guards of 8 bytes at 0x100 and 0x104 share 0x104 up to but not
  // including 0x108; if lo reaches hi, the loops do not run and the writes agree.
  const uint64_t lo = std::max(w.address, a.address);
  const uint64_t hi = std::min(w.address + w.expected.size(), a.address + a.expected.size());
  for (uint64_t x = lo; x < hi; ++x) {
    // Both guards describe the same original bytes, so they must match over the whole overlap,
    // including bytes that neither write changes.
    if (w.expected[x - w.address] != a.expected[x - a.address]) {
      collision(run, " has an incompatible guard at ", w.target, x, w.package_id, w.feature_id, a.package_id,
                a.feature_id);
      return false;
    }
  }
  for (uint64_t x = lo; x < hi; ++x) {
    uint8_t mine = 0, theirs = 0;
    // A byte owned by just one of the two is no clash, which lets sparse writes interleave within
    // one guarded range.
    if (written_byte(w, x, mine) && written_byte(a, x, theirs) && mine != theirs) {
      collision(run, " collides at ", w.target, x, w.package_id, w.feature_id, a.package_id, a.feature_id);
      return false;
    }
  }
  return true;
}

// Owners are not compared, so identical writes from two packages count as one. The target is not
// compared either: callers pass only writes found through the same target's index.
bool same_write(const Write& a, const Write& b) {
  if (a.address != b.address || a.expected != b.expected || a.replacement != b.replacement ||
      a.fields.size() != b.fields.size()) {
    return false;
  }
  for (size_t i = 0; i < a.fields.size(); ++i) {
    if (a.fields[i].offset != b.fields[i].offset || a.fields[i].bytes != b.fields[i].bytes) return false;
  }
  return true;
}

// True when the overlay agrees with the write over every byte the write changes.
bool overlay_agrees_with_write(Run& run, const Overlay& o, const Write& w) {
  const uint64_t end = o.offset + o.payload.size();
  auto check = [&](uint64_t start, const ModBytes& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      const uint64_t x = start + i;
      // Only the bytes the write puts down are compared; for a sparse write, the overlay may
      // differ at guarded bytes between the fields.
      if (x >= o.offset && x < end && o.payload[x - o.offset] != bytes[i]) {
        collision(run, " collides at ", o.target, x, o.package_id, o.feature_id, w.package_id, w.feature_id);
        return false;
      }
    }
    return true;
  };
  if (w.fields.empty()) return check(w.address, w.replacement);
  for (const auto& f : w.fields) {
    if (!check(w.address + f.offset, f.bytes)) return false;
  }
  return true;
}

// Overlays may overlap as long as they hold the same byte at each shared offset.
bool overlays_agree(Run& run, const Overlay& o, const Overlay& a) {
  const uint64_t lo = std::max(o.offset, a.offset);
  const uint64_t hi = std::min(o.offset + o.payload.size(), a.offset + a.payload.size());
  for (uint64_t x = lo; x < hi; ++x) {
    if (o.payload[x - o.offset] != a.payload[x - a.offset]) {
      collision(run, " collides at ", o.target, x, o.package_id, o.feature_id, a.package_id, a.feature_id);
      return false;
    }
  }
  return true;
}

// Accepted entries of one target by start address, to find the ones a new
// range meets without comparing against every entry; the indexes come back
// in acceptance order, so the first clash found is the one a full scan
// would find.
struct RangeIndex {
  // A multimap, because agreeing entries may start at the same address.
  std::multimap<uint64_t, size_t> by_start;
  uint64_t longest = 0;

  void add(uint64_t start, uint64_t length, size_t index) {
    by_start.emplace(start, index);
    longest = std::max(longest, length);
  }
  std::vector<size_t> meeting(uint64_t start, uint64_t length) const {
    std::vector<size_t> out;
    if (length == 0 || longest == 0) return out;
    // An accepted entry can reach start only if it begins at most longest - 1 before it. With
    // longest 8 and start 0x100 the search begins at 0xf9, since an entry at 0xf8 ends just before
    // 0x100. Near address zero the bound is clamped to 0.
    const uint64_t from = start >= longest - 1 ? start - (longest - 1) : 0;
    const uint64_t to = start + length;  // exclusive
    // Candidates are chosen by the longest length, so a shorter entry that ends before start can
    // be returned too; the callers' byte comparisons find no overlap there and accept it.
    for (auto it = by_start.lower_bound(from); it != by_start.end() && it->first < to; ++it) out.push_back(it->second);
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace

// Needs run.active to be complete, because an overlay's feature predicate may refer to any other
// package.
void gather_package_entries(Run& run, const ModPackage& p) {
  const ModSelection& s = selection_of(run, p.id);
  ModResolution& plan = run.plan;

  std::vector<const ModOverlay*> overlays;
  for (const ModOverlay& o : p.overlays) {
    if (entry_applies(p, s, o.feature, o.conditions) && when_feature_holds(run, o.when_feature)) overlays.push_back(&o);
  }
  for (const ModOverlay* o : sorted_by_order(overlays)) {
    const std::string where = p.id + "/" + o->feature;
    ModBytes payload;
    std::string reason;
    if (!read_file(o->file, payload, &reason)) {
      plan.errors.push_back(where + ": " + reason);
      continue;
    }
    // The cheap size test comes first, so the hash is computed only for a payload of the recorded
    // length.
    if (payload.size() != o->size || fingerprint_text(payload.data(), payload.size()) != o->sha256) {
      plan.errors.push_back(where + ": overlay payload changed after installation");
      continue;
    }
    plan.overlays.push_back(
        {o->target, uint64_t(o->offset), std::move(payload), o->sha256, o->expected_sha256, p.id, o->feature});
  }

  std::vector<const ModPlugin*> plugins;
  for (const ModPlugin& e : p.plugins) {
    if (entry_applies(p, s, e.feature, e.conditions)) plugins.push_back(&e);
  }
  for (const ModPlugin* e : sorted_by_order(plugins)) {
    if (!mod_plugin_registered(e->id)) {
      plan.errors.push_back(p.id + "/" + e->feature + ": trusted plugin is unavailable: " + e->id);
      continue;
    }
    plan.plugins.push_back({e->id, p.id, e->feature, e->netplay_local_view, e->netplay_input});
  }

  // Overlays and plugins are already in the plan at this point; only the resources of a package
  // with a prepare provider are passed over.
  if (run.skip_prepared && !p.prepare_provider.empty()) return;
  for (const ModResource& r : p.resources) {
    if (r.input_only) continue;
    const ModFeature* f = find_feature(p, r.feature);
    if (f == nullptr || !feature_on(p, s, *f)) continue;
    const std::string where = p.id + "/" + r.feature;
    const std::filesystem::path path = effective_resource_path(p, s, r.feature, r.id);
    // An optional resource without a path is left out silently, a required one is an error.
    if (path.empty()) {
      if (r.required) plan.errors.push_back(where + ": required resource not selected: " + r.id);
      continue;
    }
    ModResolution::Resource res{p.id, r.feature, r.id, path, r.format, r.sha256, nullptr};
    // With a recorded hash the media is loaded and its bytes travel with the plan. Without one,
    // bytes stays null, and the canonical text falls back to the path.
    if (!r.sha256.empty()) {
      std::string reason;
      if (!load_mod_media(path, r.format, uint64_t(r.size), r.sha256, res.bytes, &reason)) {
        plan.errors.push_back(where + ": " + r.id + ": " + reason);
        continue;
      }
    }
    plan.resources.push_back(std::move(res));
  }
}

// The order of steps matters: overlays are checked against the writes that survived, so the writes
// must be settled first, and the fingerprint is taken from the reduced lists.
void finish_plan(Run& run, const std::string& disc_sha256) {
  ModResolution& plan = run.plan;
  if (plan.derived_discs.size() > 1) {
    std::string ids;
    for (const auto& d : plan.derived_discs) ids += (ids.empty() ? "" : ", ") + d.package_id;
    plan.errors.push_back("more than one derived-disc provider is active: " + ids);
  }

  std::vector<ModResolution::Plugin> plugins;
  for (ModResolution::Plugin& p : plan.plugins) {
    const auto kept = std::find_if(plugins.begin(), plugins.end(), [&](const auto& k) { return k.id == p.id; });
    if (kept == plugins.end()) {
      plugins.push_back(std::move(p));
      continue;
    }
    // The same feature naming a plugin twice is merged into the first entry; a different owner is
    // a collision.
    if (kept->package_id == p.package_id && kept->feature_id == p.feature_id) continue;
    const std::string resource = "plugin:" + p.id;
    const std::string message = p.package_id + "/" + p.feature_id + " collides at " + resource + " with " +
                                kept->package_id + "/" + kept->feature_id;
    plan.errors.push_back(message);
    plan.diagnostics.push_back({message, resource, p.package_id, p.feature_id, kept->package_id, kept->feature_id});
  }
  plan.plugins = std::move(plugins);

  std::vector<Write> writes;
  std::map<ModPatchTarget, RangeIndex> write_index;
  for (Write& w : plan.writes) {
    if (!valid_write(w)) {
      plan.errors.push_back(w.package_id + "/" + w.feature_id + ": resolver emitted invalid write");
      // Skipping the write keeps its unchecked range out of the index and the comparisons.
      continue;
    }
    bool keep = true;
    for (const size_t i : write_index[w.target].meeting(w.address, w.expected.size())) {
      const Write& a = writes[i];
      // A duplicate is dropped without an error, while a disagreement has already been reported by
      // writes_agree().
      if (same_write(w, a) || !writes_agree(run, w, a)) {
        keep = false;
        break;
      }
    }
    if (keep) {
      // Indexed before the move, which would empty expected. The size of writes at this point is
      // the position the entry is about to take.
      write_index[w.target].add(w.address, w.expected.size(), writes.size());
      writes.push_back(std::move(w));
    }
  }
  // Acceptance order is kept, so the positions in write_index now refer to plan.writes, as the
  // overlay loop needs.
  plan.writes = std::move(writes);

  std::vector<Overlay> overlays;
  std::map<ModPatchTarget, RangeIndex> overlay_index;
  for (Overlay& o : plan.overlays) {
    bool keep = true;
    for (const size_t i : write_index[o.target].meeting(o.offset, o.payload.size())) {
      if (!overlay_agrees_with_write(run, o, plan.writes[i])) {
        keep = false;
        break;
      }
    }
    if (keep) {
      for (const size_t i : overlay_index[o.target].meeting(o.offset, o.payload.size())) {
        const Overlay& a = overlays[i];
        // The expected hash is part of being a duplicate: the same payload at the same offset with
        // another expected hash is kept as a second entry.
        if ((a.offset == o.offset && a.payload == o.payload && a.expected_sha256 == o.expected_sha256) ||
            !overlays_agree(run, o, a)) {
          keep = false;
          break;
        }
      }
    }
    if (keep) {
      overlay_index[o.target].add(o.offset, o.payload.size(), overlays.size());
      overlays.push_back(std::move(o));
    }
  }
  plan.overlays = std::move(overlays);

  // Errors, diagnostics and implicit features are left in place so the caller can explain the
  // failure; ok and the fingerprint keep their initial values.
  if (!plan.errors.empty()) {
    plan.packages.clear();
    plan.writes.clear();
    plan.overlays.clear();
    plan.derived_discs.clear();
    plan.plugins.clear();
    plan.resources.clear();
    return;
  }
  // The canonical text holds the hashes of overlays rather than their payloads, and the effective
  // selections are stored only after it has been built from them.
  plan.fingerprint = fingerprint_text(plan_canonical_text(plan, disc_sha256, run.effective));
  plan.selections = run.effective;
  plan.ok = true;
}

}  // namespace VelkarionV4::resolve
