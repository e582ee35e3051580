// The selection model: which catalogue entry a selection stands for, the
// feature-enabled rule, effective option values and resource paths, the
// version order and constraints, the setters and queries of the manager,
// and the effective selections that [[requirement]] entries produce.
#include <set>
#include <system_error>
#include <tuple>

#include "mods/mod_options.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_packages.h"
#include "mods/mod_text.h"

namespace fs = std::filesystem;

namespace VelkarionV4 {

namespace {

// Returns false so that a caller can report and leave in one statement; a null error pointer just
// drops the message.
bool fail(std::string* error, const std::string& message) {
  if (error != nullptr) *error = message;
  return false;
}

// Stands in for a package without a stored selection. Const queries can then pass a reference
// without adding an entry to the map.
const ModSelection& empty_selection() {
  static const ModSelection kEmpty;
  return kEmpty;
}

// Such a package keeps its on/off state and option values directly in the selection, not under a
// feature, which is why the setters below treat the two kinds apart.
bool is_legacy_package(const ModPackage& p) { return p.features.size() == 1 && p.features[0].legacy; }

bool wants_directory(const std::string& format) { return format == "directory" || format == "folder"; }

}  // namespace

// An empty version in the selection means the highest installed one. A named version that is not
// installed gives null and does not fall back to another. The pointer refers into the catalogue,
// so it must not outlive a change to it.
const ModPackage* find_selected(const ModCatalogue& catalogue, const std::string& package_id,
                                const ModSelection& selection) {
  const auto it = catalogue.find(package_id);
  if (it == catalogue.end() || it->second.empty()) return nullptr;
  if (selection.version.empty()) {
    const ModPackage* best = nullptr;
    for (const auto& [version, package] : it->second) {
      // The order comes from compare_semver and not from the map; on a tie the entry met first
      // stays.
      if (best == nullptr || compare_semver(version, best->version) > 0) best = &package;
    }
    return best;
  }
  const auto v = it->second.find(selection.version);
  return v == it->second.end() ? nullptr : &v->second;
}

// Null means that nothing is stored for the feature, so the caller uses the manifest's default.
// Legacy features give null too, as their state lives in the selection itself.
const ModFeatureSelection* find_feature_selection(const ModPackage& package, const ModSelection& selection,
                                                  const std::string& feature_id) {
  const ModFeature* f = find_feature(package, feature_id);
  if (f == nullptr || f->legacy) return nullptr;
  const auto it = selection.features.find(feature_id);
  return it == selection.features.end() ? nullptr : &it->second;
}

// An explicit choice wins over the manifest's default. The enabled_set test is needed because an
// entry may exist only to hold option values or resource paths; such an entry must not switch off
// a feature that is on by default.
bool feature_on(const ModPackage& package, const ModSelection& selection, const ModFeature& feature) {
  if (feature.legacy) return selection.enabled;
  const ModFeatureSelection* fs = find_feature_selection(package, selection, feature.id);
  if (fs != nullptr && fs->enabled_set) return fs->enabled;
  return feature.default_enabled;
}

bool has_enabled_feature(const ModPackage& package, const ModSelection& selection) {
  for (const ModFeature& f : package.features) {
    if (feature_on(package, selection, f)) return true;
  }
  return false;
}

// Looks for a stored value first, then the option's default; an unknown option gives an empty
// text. The stored value is not validated again here, since the setters check it before storing.
std::string effective_option_value(const ModPackage& package, const ModSelection& selection,
                                   const std::string& feature_id, const std::string& option_id) {
  const ModFeature* f = find_feature(package, feature_id);
  if (f != nullptr && f->legacy) {
    const auto it = selection.values.find(option_id);
    if (it != selection.values.end()) return it->second;
  } else if (const ModFeatureSelection* fs = find_feature_selection(package, selection, feature_id)) {
    const auto it = fs->values.find(option_id);
    if (it != fs->values.end()) return it->second;
  }
  const ModOption* o = find_option(package, feature_id, option_id);
  return o != nullptr ? o->default_value : std::string();
}

// All conditions must hold, and an empty list matches. Values are compared as exact text after
// defaults are applied, so a condition can match an option the user never touched.
bool conditions_match(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                      const ModConditions& conditions) {
  for (const auto& [option, value] : conditions) {
    if (effective_option_value(package, selection, feature_id, option) != value) return false;
  }
  return true;
}

const ModResource* find_resource(const ModPackage& package, const std::string& feature_id,
                                 const std::string& resource_id) {
  for (const ModResource& r : package.resources) {
    if (r.feature == feature_id && r.id == resource_id) return &r;
  }
  return nullptr;
}

// A path stored in the selection is returned as it is, without looking at the disk. The package's
// default is returned only if it exists, has the kind its format asks for and lies inside the
// package folder; otherwise the result is empty.
fs::path effective_resource_path(const ModPackage& package, const ModSelection& selection,
                                 const std::string& feature_id, const std::string& resource_id) {
  const ModFeature* f = find_feature(package, feature_id);
  if (f == nullptr || f->legacy) return {};
  if (const ModFeatureSelection* fs = find_feature_selection(package, selection, feature_id)) {
    const auto it = fs->resources.find(resource_id);
    if (it != fs->resources.end() && !it->second.empty()) return fs::path(it->second);
  }
  const ModResource* r = find_resource(package, feature_id, resource_id);
  if (r == nullptr || r->default_path.empty() || package.directory.empty()) return {};
  const fs::path candidate = package.directory / r->default_path;
  std::error_code ec;
  const fs::file_status st = fs::status(candidate, ec);
  if (ec) return {};
  if (wants_directory(r->format) ? !fs::is_directory(st) : !fs::is_regular_file(st)) return {};
  // The default must stay inside the package folder, also through links.
  const fs::path canon_candidate = fs::canonical(candidate, ec);
  if (ec) return {};
  const fs::path canon_dir = fs::canonical(package.directory, ec);
  if (ec) return {};
  // Both paths are resolved by now, so the relative path shows where the target really lies. For
  // the folder /mods/a, the target /mods/a/tex gives "tex" and is accepted, while /mods/ab/tex
  // gives "../ab/tex" and is refused, though a plain prefix test would take it.
  const fs::path rel = canon_candidate.lexically_relative(canon_dir);
  if (rel.empty() || rel.has_root_directory() || *rel.begin() == "..") return {};
  return candidate;
}

// Returns -1, 0 or 1. Major, minor and patch decide in that order, so 2.0.0 is above 1.9.9. If
// either text does not parse, both are compared as plain text, which still gives a definite order.
int compare_semver(const std::string& a, const std::string& b) {
  const SemanticVersion x = parse_semver(a);
  const SemanticVersion y = parse_semver(b);
  if (!x.valid || !y.valid) return a.compare(b) < 0 ? -1 : (a.compare(b) > 0 ? 1 : 0);
  if (x.major != y.major) return x.major < y.major ? -1 : 1;
  if (x.minor != y.minor) return x.minor < y.minor ? -1 : 1;
  if (x.patch != y.patch) return x.patch < y.patch ? -1 : 1;
  // With equal numbers a release ranks above its pre-releases, so 1.0.0 is higher than 1.0.0-beta.
  // Two pre-release tags are compared as text below.
  if (x.prerelease.empty() != y.prerelease.empty()) return x.prerelease.empty() ? 1 : -1;
  const int c = x.prerelease.compare(y.prerelease);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// A constraint is a single comparison, and an empty one or "*" accepts any version. The
// two-character operators have to be tested first: read as ">", the constraint ">=1.2.0" would
// leave "=1.2.0" as the version.
bool version_satisfies(const std::string& v, const std::string& c) {
  if (c.empty() || c == "*") return true;
  if (c.rfind(">=", 0) == 0) return compare_semver(v, c.substr(2)) >= 0;
  if (c.rfind("<=", 0) == 0) return compare_semver(v, c.substr(2)) <= 0;
  if (c[0] == '>') return compare_semver(v, c.substr(1)) > 0;
  if (c[0] == '<') return compare_semver(v, c.substr(1)) < 0;
  // The caret means the same major version and at least the given one: "^1.2.0" accepts 1.9.0 but
  // refuses 1.1.9 and 2.0.0. Both sides must parse, so the text fallback of compare_semver is not
  // reached.
  if (c[0] == '^') {
    const SemanticVersion x = parse_semver(v);
    const SemanticVersion y = parse_semver(c.substr(1));
    return x.valid && y.valid && x.major == y.major && compare_semver(v, c.substr(1)) >= 0;
  }
  // Without an operator the texts must be identical, so "1.0" does not accept "1.0.0".
  return v == c;
}

// ---- members ---------------------------------------------------------------

const ModPackage* ModPackageManager::selected_package(const std::string& package_id) const {
  // A package without a stored selection resolves through the empty one, which means its highest
  // installed version.
  const auto it = selections.find(package_id);
  return find_selected(packages, package_id, it != selections.end() ? it->second : empty_selection());
}

// Only legacy packages have a switch for the whole package. The checks come before the indexing
// below, so a refused call adds no entry.
bool ModPackageManager::set_enabled(const std::string& package_id, bool enabled, std::string* error) {
  if (packages.find(package_id) == packages.end()) return fail(error, "package is not installed");
  const ModPackage* p = selected_package(package_id);
  if (p == nullptr) return fail(error, "package/version is not installed");
  if (!is_legacy_package(*p)) return fail(error, "feature-style packages must be enabled per feature");
  selections[package_id].enabled = enabled;
  return true;
}

// Only the version changes; the feature choices and option values already in the entry stay with
// it.
bool ModPackageManager::select_version(const std::string& package_id, const std::string& version,
                                       std::string* error) {
  const auto it = packages.find(package_id);
  if (it == packages.end() || it->second.find(version) == it->second.end()) {
    return fail(error, "package version is not installed");
  }
  selections[package_id].version = version;
  return true;
}

// Legacy options are looked up under the fixed feature id "legacy", but their values are stored
// directly in the selection, where effective_option_value reads them.
bool ModPackageManager::set_option(const std::string& package_id, const std::string& option_id,
                                   const std::string& value, std::string* error) {
  const ModPackage* p = selected_package(package_id);
  if (p == nullptr) return fail(error, "package/version is not installed");
  if (!is_legacy_package(*p)) return fail(error, "feature-style package options must name a feature");
  const ModOption* o = find_option(*p, "legacy", option_id);
  if (o == nullptr) return fail(error, "unknown package option");
  if (!valid_option_value(*o, value)) return fail(error, "invalid option value");
  selections[package_id].values[option_id] = value;
  return true;
}

// The change is built in a copy and stored only after the package's constraints hold, so a refused
// request leaves the earlier choices as they were.
bool ModPackageManager::set_feature_enabled(const std::string& package_id, const std::string& feature_id,
                                            bool enabled, std::string* error) {
  const ModPackage* p = selected_package(package_id);
  const ModFeature* f = p != nullptr ? find_feature(*p, feature_id) : nullptr;
  if (f == nullptr || f->legacy) return fail(error, "unknown package feature");
  ModSelection w = selections[package_id];
  // Switching on first deals with what the feature itself requires, working on the copy. A failure
  // returns here with the reason and the copy is dropped.
  if (enabled) {
    std::set<std::string> visiting;
    if (!apply_feature_requirements(*p, w, feature_id, visiting, error)) return false;
  }
  ModFeatureSelection& entry = w.features[feature_id];
  entry.enabled = enabled;
  // Marks the choice as explicit. Without the flag, switching off a feature that is on by default
  // would have no effect, because feature_on would return the default.
  entry.enabled_set = true;
  // Has to follow the assignment above, so that the dependants are judged with this feature
  // already off.
  if (!enabled) cascade_unsatisfied_feature_requirements(*p, w);
  std::string failing, message;
  // The message names the feature that broke a constraint, or the requested one when none is
  // given, in the form "package/feature: reason".
  if (!package_constraints_satisfied(*p, w, &failing, &message)) {
    return fail(error, package_id + "/" + (failing.empty() ? feature_id : failing) + ": " + message);
  }
  selections[package_id] = std::move(w);
  return true;
}

// A new value can change which conditions match, so requirements and constraints are checked again
// on a copy before it is stored. The entry's enabled_set is left alone: setting an option on an
// untouched feature keeps its default on/off state.
bool ModPackageManager::set_feature_option(const std::string& package_id, const std::string& feature_id,
                                           const std::string& option_id, const std::string& value,
                                           std::string* error) {
  const ModPackage* p = selected_package(package_id);
  const ModFeature* f = p != nullptr ? find_feature(*p, feature_id) : nullptr;
  const ModOption* o = p != nullptr ? find_option(*p, feature_id, option_id) : nullptr;
  if (f == nullptr || f->legacy || o == nullptr) return fail(error, "unknown feature option");
  if (!valid_option_value(*o, value)) return fail(error, "invalid feature option value");
  ModSelection w = selections[package_id];
  w.features[feature_id].values[option_id] = value;
  cascade_unsatisfied_feature_requirements(*p, w);
  std::string failing, message;
  if (!package_constraints_satisfied(*p, w, &failing, &message)) {
    return fail(error, package_id + "/" + (failing.empty() ? feature_id : failing) + ": " + message);
  }
  selections[package_id] = std::move(w);
  return true;
}

// The path must exist now and be of the kind the resource's format asks for; links are followed.
// Unlike an option, a path takes part in no condition, so it is stored without a constraint check.
bool ModPackageManager::set_feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                                  const std::string& resource_id, const fs::path& path,
                                                  std::string* error) {
  const ModPackage* p = selected_package(package_id);
  const ModFeature* f = p != nullptr ? find_feature(*p, feature_id) : nullptr;
  const ModResource* r = p != nullptr ? find_resource(*p, feature_id, resource_id) : nullptr;
  if (f == nullptr || f->legacy || r == nullptr) return fail(error, "unknown feature resource");
  if (path.empty()) return fail(error, "resource path is empty");
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (wants_directory(r->format)) {
    if (ec || !fs::is_directory(st)) return fail(error, "selected resource path is not a directory");
  } else if (ec || !fs::is_regular_file(st)) {
    return fail(error, "selected resource path is not a file");
  }
  // A shared source is bound once under its own name and serves each resource that declares the
  // same name, in other packages as well. Nothing is written to this package's selection in that
  // case.
  if (!r->shared_source.empty()) {
    source_bindings[r->shared_source] = path;
    return true;
  }
  selections[package_id].features[feature_id].resources[resource_id] = path.string();
  return true;
}

// Lists selections whose package has no installed version. They stay in the map, so the user's
// choices are there again when the package returns. A package that is installed, but not in the
// selected version, is not listed.
std::vector<std::string> ModPackageManager::dormant_selections() const {
  std::vector<std::string> out;
  for (const auto& [id, s] : selections) {
    const auto it = packages.find(id);
    if (it == packages.end() || it->second.empty()) out.push_back(id);
  }
  return out;
}

const ModFeature* ModPackageManager::selected_feature(const std::string& package_id,
                                                      const std::string& feature_id) const {
  const ModPackage* p = selected_package(package_id);
  return p != nullptr ? find_feature(*p, feature_id) : nullptr;
}

// Answers from the stored choice or the default alone. A feature that is on only because another
// one requires it gives false here; feature_implicitly_enabled covers that case.
bool ModPackageManager::feature_enabled(const std::string& package_id, const std::string& feature_id) const {
  const ModPackage* p = selected_package(package_id);
  const ModFeature* f = p != nullptr ? find_feature(*p, feature_id) : nullptr;
  if (f == nullptr) return false;
  const auto it = selections.find(package_id);
  return feature_on(*p, it != selections.end() ? it->second : empty_selection(), *f);
}

// The effective selections are worked out anew on each call, so a caller that asks about many
// features should rather call effective_selections once.
bool ModPackageManager::feature_implicitly_enabled(const std::string& package_id,
                                                   const std::string& feature_id) const {
  if (feature_enabled(package_id, feature_id)) return false;
  std::vector<ModResolution::ImplicitFeature> implicit;
  effective_selections(&implicit, nullptr, nullptr);
  for (const auto& i : implicit) {
    if (i.package_id == package_id && i.feature_id == feature_id) return true;
  }
  return false;
}

std::string ModPackageManager::feature_option_value(const std::string& package_id, const std::string& feature_id,
                                                    const std::string& option_id) const {
  const ModPackage* p = selected_package(package_id);
  if (p == nullptr) return {};
  const auto it = selections.find(package_id);
  return effective_option_value(*p, it != selections.end() ? it->second : empty_selection(), feature_id, option_id);
}

// The value is read from the plan's selections, so options changed since then do not show. The
// package record, and with it the default value, comes from the manager's present selection.
std::string ModPackageManager::feature_option_value(const ModResolution& plan, const std::string& package_id,
                                                    const std::string& feature_id,
                                                    const std::string& option_id) const {
  const ModPackage* p = selected_package(package_id);
  if (p == nullptr) return {};
  const auto it = plan.selections.find(package_id);
  return effective_option_value(*p, it != plan.selections.end() ? it->second : empty_selection(), feature_id,
                                option_id);
}

// For a shared source an explicit binding comes first, then the first path that a selected package
// offers for the same source. Other resources use only their own selection and default.
fs::path ModPackageManager::feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                                  const std::string& resource_id) const {
  const ModPackage* p = selected_package(package_id);
  if (p == nullptr) return {};
  const ModResource* r = find_resource(*p, feature_id, resource_id);
  if (r != nullptr && !r->shared_source.empty()) {
    const auto bound = source_bindings.find(r->shared_source);
    if (bound != source_bindings.end()) return bound->second;
    for (const auto& [id, versions] : packages) {
      const auto sel = selections.find(id);
      // Only packages with a stored selection can lend their path; one that is merely installed is
      // passed over.
      if (sel == selections.end()) continue;
      const ModPackage* q = find_selected(packages, id, sel->second);
      if (q == nullptr) continue;
      for (const ModResource& other : q->resources) {
        if (other.shared_source != r->shared_source) continue;
        fs::path found = effective_resource_path(*q, sel->second, other.feature, other.id);
        if (!found.empty()) return found;
      }
    }
    return {};
  }
  const auto it = selections.find(package_id);
  return effective_resource_path(*p, it != selections.end() ? it->second : empty_selection(), feature_id,
                                 resource_id);
}

// Works on a copy of the stored selections and switches on required features until a pass changes
// nothing. The stored choices are not touched. The three output lists are optional, and a
// requirement that cannot be met is reported without stopping the others.
std::map<std::string, ModSelection> ModPackageManager::effective_selections(
    std::vector<ModResolution::ImplicitFeature>* implicit, std::vector<ModResolution::Diagnostic>* diagnostics,
    std::vector<std::string>* errors) const {
  std::map<std::string, ModSelection> result = selections;
  // Holds the requirements already handled, by requiring and required package and feature. Each is
  // acted on or reported once. This also ends the loop: another pass needs a change, a change
  // needs a new key, and the requirements are finite.
  std::set<std::tuple<std::string, std::string, std::string, std::string>> seen;
  auto report = [&](const std::string& pkg, const ModFeatureRequirement& r, const std::string& reason) {
    const std::string message =
        pkg + "/" + r.feature + " requires " + r.package + "/" + r.requires_feature + ", but " + reason;
    if (errors != nullptr) errors->push_back(message);
    if (diagnostics != nullptr) {
      diagnostics->push_back({message, "requirement:" + r.package + "/" + r.requires_feature, pkg, r.feature,
                              r.package, r.requires_feature});
    }
  };
  // Several passes are needed because a feature switched on late can have requirements in a
  // package visited earlier. Say A, B and C are visited in that order, C/x requires B/y and B/y
  // requires A/z: pass one switches on B/y, pass two A/z, and pass three finds nothing new.
  bool changed = true;
  while (changed) {
    changed = false;
    for (const auto& [pid, versions] : packages) {
      const auto sit = result.find(pid);
      // A copy: switching on a feature of this same package below may
      // replace the map entry.
      const ModSelection s = sit != result.end() ? sit->second : ModSelection{};
      const ModPackage* p = find_selected(packages, pid, s);
      if (p == nullptr) continue;
      for (const ModFeatureRequirement& r : p->requirements) {
        const ModFeature* own = find_feature(*p, r.feature);
        // Judged on the copy taken when this package's turn began. If a requirement switches on
        // another feature of the same package, that feature's own requirements are looked at in
        // the next pass.
        if (own == nullptr || !feature_on(*p, s, *own)) continue;
        bool when_ok = true;
        for (const auto& [option, value] : r.conditions) {
          when_ok = when_ok && effective_option_value(*p, s, r.feature, option) == value;
        }
        if (!when_ok) continue;
        // The key is recorded only after the feature is on and its conditions match. A requirement
        // that does not apply yet is therefore tried again in a later pass.
        if (!seen.insert({pid, r.feature, r.package, r.requires_feature}).second) continue;
        const auto cat = packages.find(r.package);
        if (cat == packages.end() || cat->second.empty()) {
          report(pid, r, "package " + r.package + " is not in this build's mod catalog");
          continue;
        }
        // Read from the result and not from the stored selections, so that features switched on
        // earlier in this run are kept.
        const auto s2it = result.find(r.package);
        const ModSelection s2 = s2it != result.end() ? s2it->second : ModSelection{};
        const ModPackage* q = find_selected(packages, r.package, s2);
        // The package has at least one installed version here, so null means that the selection
        // names one which is not installed.
        if (q == nullptr) {
          report(pid, r, "the selected version of " + r.package + " is not installed");
          continue;
        }
        // Only the version in use is tested. If 1.2.0 is selected and ">=2.0.0" is required, this
        // is reported even when 2.0.0 is also installed.
        if (!version_satisfies(q->version, r.version)) {
          report(pid, r, r.package + " " + q->version + " does not satisfy " + r.version);
          continue;
        }
        const ModFeature* f2 = find_feature(*q, r.requires_feature);
        if (f2 == nullptr || f2->legacy) {
          report(pid, r, r.package + " " + q->version + " has no feature " + r.requires_feature);
          continue;
        }
        // A feature that is already on satisfies the requirement and is not listed as implicit.
        if (feature_on(*q, s2, *f2)) continue;
        ModSelection w = s2;
        ModFeatureSelection& e = w.features[f2->id];
        // This replaces an explicit "off" as well: in the effective selections a requirement wins
        // over the user's switch, while the stored choice stays off.
        e.enabled = true;
        e.enabled_set = true;
        std::set<std::string> visiting;
        std::string reason;
        // The required feature may have requirements of its own. If they cannot be met, the copy
        // is dropped, so the result never holds a half-applied change.
        if (!apply_feature_requirements(*q, w, f2->id, visiting, &reason)) {
          report(pid, r, reason);
          continue;
        }
        result[r.package] = std::move(w);
        changed = true;
        // Records the feature together with the one that asked for it. Only the required feature
        // is listed, not others that the call above may have switched on in the copy.
        if (implicit != nullptr) implicit->push_back({r.package, f2->id, pid, r.feature});
      }
    }
  }
  return result;
}

}  // namespace VelkarionV4
