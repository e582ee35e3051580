// Plan resolution, first half: the effective selections, the active
// packages for this game image, their dependencies, conflicts, constraints
// and option values, the dependency order, and each package's guarded
// writes (literal, option-encoded or sparse).
#include <algorithm>
#include <limits>

#include "mods/mod_options.h"
#include "mods/mod_packages.h"
#include "mods/mod_registry.h"
#include "mods/mod_resolve_internal.h"
#include "mods/mod_text.h"

namespace VelkarionV4 {

namespace resolve {

// Resolves a plan in stages that share one Run, which refers to the plan being returned and holds
// the effective selections and active packages. The first three stages collect errors instead of
// stopping at the first, so one call can report several problems. Writes are built only when those
// stages found none, because they rely on checked options and a complete dependency order. A
// package without a selection gets a reference to one static empty object, so callers can hold the
// result without a lifetime concern.
const ModSelection& selection_of(const Run& run, const std::string& package_id) {
  static const ModSelection kEmpty;
  const auto it = run.effective.find(package_id);
  return it != run.effective.end() ? it->second : kEmpty;
}

}  // namespace resolve

namespace {

using resolve::Run;

// fresh must stay first: visit() creates missing map entries with operator[], which
// zero-initialises them to this value.
enum class Visit { fresh, visiting, done };

// The option value plus the addend as the encoding's little-endian bytes;
// false when the text is not a canonical integer, the sum overflows or the
// number does not fit.
bool encode_number(const std::string& text, int64_t addend, ModValueEncoding encoding, uint64_t& out) {
  int64_t v = 0;
  if (!parse_canonical_int64(text, v)) return false;
  // Both limits are tested before adding, since signed overflow is undefined. With an addend of 5,
  // any value above the maximum minus 5 is refused.
  if (addend > 0 && v > std::numeric_limits<int64_t>::max() - addend) return false;
  if (addend < 0 && v < std::numeric_limits<int64_t>::min() - addend) return false;
  v += addend;
  // The sum is judged, not the option alone: 3 with addend -5 fails here, while -3 with addend 5
  // passes as 2.
  if (v < 0) return false;
  switch (encoding) {
    case ModValueEncoding::u8:
      if (v > 0xFF) return false;
      break;
    case ModValueEncoding::u16le:
      if (v > 0xFFFF) return false;
      break;
    case ModValueEncoding::u32le:
    case ModValueEncoding::mips_lui_ori_u32:
      if (v > 0xFFFFFFFFll) return false;
      break;
    default:
      return false;
  }
  out = uint64_t(v);
  return true;
}

size_t encoding_width(ModValueEncoding e) {
  switch (e) {
    case ModValueEncoding::u8:
      return 1;
    case ModValueEncoding::u16le:
      return 2;
    default:
      return 4;
  }
}

// Writes the number into bytes at offset (a LUI/ORI pair: the halves at
// offset and offset + 4); false when it does not fit inside.
bool put_number(ModBytes& bytes, uint64_t offset, ModValueEncoding e, uint64_t v) {
  if (e == ModValueEncoding::mips_lui_ori_u32) {
    // Only six bytes are needed: each half sits in the low two bytes of a little-endian
    // instruction, and the upper two bytes of the second one are not touched. For 0x80123456 the
    // bytes 12 80 go to offset and 56 34 to offset + 4. ORI zero-extends its immediate, so the
    // high half needs no carry correction.
    if (offset > bytes.size() || bytes.size() - offset < 6) return false;
    bytes[offset] = uint8_t(v >> 16);
    bytes[offset + 1] = uint8_t(v >> 24);
    bytes[offset + 4] = uint8_t(v);
    bytes[offset + 5] = uint8_t(v >> 8);
    return true;
  }
  const size_t width = encoding_width(e);
  // The offset is compared first so that the unsigned subtraction cannot wrap.
  if (offset > bytes.size() || bytes.size() - offset < width) return false;
  for (size_t i = 0; i < width; ++i) bytes[offset + i] = uint8_t(v >> (8 * i));
  return true;
}

// A patch without a predicate passes. Text that is not a canonical integer makes the predicate
// fail for every operator, ne included.
bool when_integer_holds(const ModPackage& p, const ModSelection& s, const ModPatch& patch) {
  if (!patch.has_when_integer) return true;
  int64_t v = 0;
  if (!parse_canonical_int64(effective_option_value(p, s, patch.feature, patch.when_integer_option), v)) return false;
  const int64_t w = patch.when_integer_value;
  switch (patch.when_integer_op) {
    case ModIntegerPredicateOp::eq:
      return v == w;
    case ModIntegerPredicateOp::ne:
      return v != w;
    case ModIntegerPredicateOp::lt:
      return v < w;
    case ModIntegerPredicateOp::le:
      return v <= w;
    case ModIntegerPredicateOp::gt:
      return v > w;
    case ModIntegerPredicateOp::ge:
      return v >= w;
  }
  return false;
}

// Filters the package's patches by feature, conditions and integer predicate, then turns the
// remaining ones into writes. An encoding failure adds an error and skips that patch, while the
// others are still processed. Bounds of literal data are left to valid_write() in finish_plan().
void patch_writes(Run& run, const ModPackage& p, const ModSelection& s) {
  std::vector<const ModPatch*> applying;
  for (const ModPatch& patch : p.patches) {
    const ModFeature* f = find_feature(p, patch.feature);
    if (f == nullptr || !feature_on(p, s, *f)) continue;
    if (!conditions_match(p, s, patch.feature, patch.conditions)) continue;
    if (!when_integer_holds(p, s, patch)) continue;
    applying.push_back(&patch);
  }
  // Equal order values keep their position in the package. The sequence matters later: it enters
  // the canonical text, and of two identical writes the first is kept.
  std::stable_sort(applying.begin(), applying.end(),
                   [](const ModPatch* a, const ModPatch* b) { return a->order < b->order; });
  for (const ModPatch* patch : applying) {
    ModResolution::Write w;
    w.target = patch->target;
    w.address = uint64_t(patch->address);
    w.expected = patch->expected;
    w.package_id = p.id;
    w.feature_id = patch->feature;
    const std::string where = p.id + "/" + patch->feature;
    if (!patch->fields.empty()) {
      bool failed = false;
      for (const ModPatchField& field : patch->fields) {
        std::vector<ModResolution::Write::Field> parts;
        if (!field.replace.empty()) {
          parts.push_back({uint64_t(field.offset), field.replace});
        } else {
          uint64_t v = 0;
          // The number is encoded into a copy of the guard, which gives put_number() its bounds
          // and leaves the guard itself unchanged; the changed bytes are then cut out of the copy.
          ModBytes scratch(w.expected);
          if (!encode_number(effective_option_value(p, s, patch->feature, field.option), field.addend,
                             field.encoding, v) ||
              !put_number(scratch, uint64_t(field.offset), field.encoding, v)) {
            run.plan.errors.push_back(where + ": could not encode sparse field option " + field.option);
            failed = true;
            break;
          }
          const uint64_t at = uint64_t(field.offset);
          if (field.encoding == ModValueEncoding::mips_lui_ori_u32) {
            // Two parts of two bytes each, so that the instruction bytes at offset + 2 and offset
            // + 3 are not claimed and another write may own them.
            parts.push_back({at, ModBytes(scratch.begin() + at, scratch.begin() + at + 2)});
            parts.push_back({at + 4, ModBytes(scratch.begin() + at + 4, scratch.begin() + at + 6)});
          } else {
            const size_t width = encoding_width(field.encoding);
            parts.push_back({at, ModBytes(scratch.begin() + at, scratch.begin() + at + width)});
          }
        }
        for (auto& part : parts) {
          // A part equal to the guard changes nothing and is dropped, so it cannot collide with
          // another mod. A part that reaches outside the guard is kept on purpose of the check:
          // valid_write() then rejects the write with an error.
          const bool inside = part.offset <= w.expected.size() && w.expected.size() - part.offset >= part.bytes.size();
          if (inside && std::equal(part.bytes.begin(), part.bytes.end(), w.expected.begin() + part.offset)) continue;
          w.fields.push_back(std::move(part));
        }
      }
      // A write with no fields left would be read as a whole write with an empty replacement and
      // be rejected as invalid, so it is left out here.
      if (failed || w.fields.empty()) continue;
      // valid_write() requires ascending fields that do not overlap.
      std::stable_sort(w.fields.begin(), w.fields.end(),
                       [](const auto& a, const auto& b) { return a.offset < b.offset; });
    } else if (!patch->replace_from_option.empty()) {
      const std::string value = effective_option_value(p, s, patch->feature, patch->replace_from_option);
      const ModOption* o = find_option(p, patch->feature, patch->replace_from_option);
      // Compares the option's text with its default, before any encoding.
      if (patch->omit_when_default && o != nullptr && value == o->default_value) continue;
      uint64_t v = 0;
      // Starting from the guard keeps the bytes around the number and gives the replacement the
      // guard's length, which a whole write must have.
      w.replacement = w.expected;
      if (!encode_number(value, patch->replace_from_addend, patch->replace_from_encoding, v) ||
          !put_number(w.replacement, uint64_t(patch->replace_from_offset), patch->replace_from_encoding, v)) {
        run.plan.errors.push_back(where + ": could not encode replace_from option " + patch->replace_from_option);
        continue;
      }
      // Without omit_when_default, a result equal to the guard is dropped. With the flag, a
      // non-default value is kept even then, so it still claims its bytes against other writes.
      if (w.replacement == w.expected && !patch->omit_when_default) continue;
    } else {
      w.replacement = patch->replace;
    }
    run.plan.writes.push_back(std::move(w));
  }
}

// Applies only when the package's first feature is a legacy one and the package selection is
// enabled; conditions are evaluated under the feature id "legacy".
void derived_discs(Run& run, const ModPackage& p, const ModSelection& s) {
  if (p.features.empty() || !p.features[0].legacy || !s.enabled) return;
  for (const ModDerivedDisc& d : p.derived_discs) {
    if (!conditions_match(p, s, "legacy", d.conditions)) continue;
    run.plan.derived_discs.push_back(
        {d.kind, d.patch, d.patch_sha256, uint64_t(d.output_size), d.output_sha256, p.id});
  }
}

// Depth-first walk that appends a package after its dependencies: if A needs B, the result is B,
// A. Meeting an id that is still being visited means the path has come back to itself, which is
// reported as a cycle and ends that branch.
void visit(Run& run, const std::string& id, std::map<std::string, Visit>& state) {
  Visit& v = state[id];
  if (v == Visit::done) return;
  if (v == Visit::visiting) {
    run.plan.errors.push_back("dependency cycle includes " + id);
    return;
  }
  v = Visit::visiting;
  const ModPackage* p = run.active.at(id);
  std::vector<std::string> deps;
  for (const ModRequirement& d : p->dependencies) {
    // Inactive dependencies were already reported in stage 2; following one would make active.at()
    // throw.
    if (run.active.count(d.id) != 0) deps.push_back(d.id);
  }
  // Sorting by id keeps the order, and with it the fingerprint, independent of how the package
  // lists its dependencies.
  std::sort(deps.begin(), deps.end());
  for (const std::string& d : deps) visit(run, d, state);
  state[id] = Visit::done;
  run.plan.packages.push_back(p);
}

}  // namespace

// On failure the returned plan has ok false and carries its errors. The package pointers lead into
// this manager's catalogue, so the plan must not outlive those entries.
ModResolution ModPackageManager::resolve(const std::string& game_id, const std::string& exe_sha256,
                                         const std::string& disc_sha256, bool skip_prepared) const {
  ModResolution plan;
  Run run{*this, plan, {}, {}, skip_prepared};
  run.effective = effective_selections(&plan.implicit_features, &plan.diagnostics, &plan.errors);

  // Stage 1: active packages.
  for (const auto& [id, versions] : packages) {
    const bool has_selection = run.effective.count(id) != 0;
    const ModSelection& s = resolve::selection_of(run, id);
    const ModPackage* p = find_selected(packages, id, s);
    if (p == nullptr) {
      // An uninstalled version is an error only if the effective selections name the package;
      // otherwise it is skipped.
      if (has_selection) plan.errors.push_back("selected package/version is not installed: " + id);
      continue;
    }
    if (!has_enabled_feature(*p, s)) continue;
    bool matched = false;
    for (const ModTarget& t : p->targets) {
      // One target entry has to match in all three parts. An empty hash accepts any image, and "*"
      // accepts any game.
      if ((t.game_id == "*" || t.game_id == game_id) && (t.exe_sha256.empty() || t.exe_sha256 == exe_sha256) &&
          (t.disc_sha256.empty() || t.disc_sha256 == disc_sha256)) {
        matched = true;
        break;
      }
    }
    if (matched) {
      run.active[id] = p;
    } else {
      plan.errors.push_back("package does not target this game/image: " + id);
    }
  }

  // Stage 2: checks per active package.
  for (const auto& [id, p] : run.active) {
    for (const ModRequirement& d : p->dependencies) {
      const auto dep = run.active.find(d.id);
      if (dep == run.active.end()) {
        plan.errors.push_back(id + " requires enabled package " + d.id);
      } else if (!version_satisfies(dep->second->version, d.version)) {
        plan.errors.push_back(id + " requires " + d.id + " " + d.version);
      }
    }
    for (const std::string& other : p->conflicts) {
      if (run.active.count(other) != 0) plan.errors.push_back(id + " conflicts with " + other);
    }
    const ModSelection& s = resolve::selection_of(run, id);
    std::string failing, reason;
    if (!package_constraints_satisfied(*p, s, &failing, &reason)) {
      plan.errors.push_back(id + "/" + failing + ": " + reason);
    }
    // Values are checked only for enabled features. Legacy features keep theirs directly in the
    // package selection, others in their own feature selection; an option that was never set has
    // nothing to check.
    if (run.effective.count(id) != 0) {
      for (const ModOption& o : p->options) {
        const ModFeature* f = find_feature(*p, o.feature);
        if (f == nullptr || !feature_on(*p, s, *f)) continue;
        const std::map<std::string, std::string>* values = nullptr;
        if (f->legacy) {
          values = &s.values;
        } else if (const ModFeatureSelection* fs = find_feature_selection(*p, s, f->id)) {
          values = &fs->values;
        }
        if (values == nullptr) continue;
        const auto v = values->find(o.id);
        if (v != values->end() && !valid_option_value(o, v->second)) {
          plan.errors.push_back(id + "/" + f->id + ": invalid value for " + o.id);
        }
      }
    }
    if (p->resolver.rfind("builtin:", 0) == 0) {
      // The prefix is eight characters long, so "builtin:abc" is looked up as "abc".
      const std::string rid = p->resolver.substr(8);
      if (builtin_resolvers().count(rid) == 0) {
        plan.errors.push_back(id + ": built-in resolver is unavailable: " + rid);
      }
    }
  }

  // Stage 3: dependency order.
  std::map<std::string, Visit> state;
  // The map iterates in id order, so packages that do not depend on each other also come out in a
  // repeatable order.
  for (const auto& [id, p] : run.active) visit(run, id, state);
  if (!plan.errors.empty()) {
    plan.packages.clear();
    return plan;
  }

  // Stage 4: writes, then overlays, plugins and resources, per package.
  for (const ModPackage* p : plan.packages) {
    const ModSelection& s = resolve::selection_of(run, p->id);
    if (p->resolver == "declarative") {
      derived_discs(run, *p, s);
      patch_writes(run, *p, s);
    } else {
      const auto& registry = builtin_resolvers();
      // substr() throws when the start lies past the end; the min turns a name shorter than the
      // prefix into an empty id instead.
      const auto r = registry.find(p->resolver.substr(std::min<size_t>(8, p->resolver.size())));
      const bool had_errors = !plan.errors.empty();
      const ModBuiltinResolverContext context{run.active, run.effective};
      if (r == registry.end() || !r->second(*p, s, context, plan.writes, plan.errors)) {
        // A resolver that fails without a message gets a general one. If errors are already
        // present, the plan fails through them and nothing is added.
        if (!had_errors && plan.errors.empty()) plan.errors.push_back(p->id + ": built-in resolver failed");
      }
    }
    resolve::gather_package_entries(run, *p);
  }
  resolve::finish_plan(run, disc_sha256);
  return plan;
}

}  // namespace VelkarionV4
