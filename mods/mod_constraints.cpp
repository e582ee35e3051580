// Rules between the features and options of one package: requires_feature
// rules switch required features on (and dependants off when broken), and
// every rule is checked against a selection with the player's message.
#include "mods/mod_options.h"
#include "mods/mod_packages.h"

namespace VelkarionV4 {

// Walks the rules depth first, switching on what feature_id needs and then what that feature needs
// in turn. A failure does not undo entries already changed in selection.
bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature_id,
                                std::set<std::string>& visiting, std::string* error) {
  // visiting holds the features on the current path, so a cycle such as A needs B, B needs A ends
  // here as success. The exits below erase the name again, which lets another branch reach the
  // same feature.
  if (!visiting.insert(feature_id).second) return true;
  for (const ModConstraint& rule : package.constraints) {
    if (rule.kind != ModConstraintKind::requires_feature || rule.feature != feature_id) continue;
    const ModFeature* needed = find_feature(package, rule.requires_feature);
    if (needed == nullptr || needed->legacy) {
      if (error != nullptr) *error = feature_id + ": has an invalid feature requirement";
      visiting.erase(feature_id);
      return false;
    }
    ModFeatureSelection& entry = selection.features[rule.requires_feature];
    entry.enabled = true;
    entry.enabled_set = true;
    // When two rules set the same option to different values, the one applied last stays.
    if (!rule.requires_option.empty()) entry.values[rule.requires_option] = rule.requires_value;
    if (!apply_feature_requirements(package, selection, rule.requires_feature, visiting, error)) {
      visiting.erase(feature_id);
      return false;
    }
  }
  visiting.erase(feature_id);
  return true;
}

// Passes repeat until one changes nothing, since switching a feature off can break a rule already
// checked. With the rules "A needs B", "B needs C" and C off, the first pass drops B, the second
// drops A and the third ends the loop.
void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection) {
  bool changed = true;
  while (changed) {
    changed = false;
    for (const ModConstraint& rule : package.constraints) {
      if (rule.kind != ModConstraintKind::requires_feature) continue;
      const ModFeature* f = find_feature(package, rule.feature);
      if (f == nullptr || f->legacy || !feature_on(package, selection, *f)) continue;
      if (runtime_constraint_satisfied(package, selection, rule, nullptr)) continue;
      ModFeatureSelection& entry = selection.features[rule.feature];
      entry.enabled = false;
      entry.enabled_set = true;
      changed = true;
    }
  }
}

// Stops at the first broken rule in package order. Both output pointers must be valid, and they
// are written only on failure.
bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection,
                                   std::string* failing_feature, std::string* message) {
  for (const ModConstraint& rule : package.constraints) {
    std::string m;
    if (!runtime_constraint_satisfied(package, selection, rule, &m)) {
      *failing_feature = rule.feature;
      *message = m;
      return false;
    }
  }
  return true;
}

bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& rule, std::string* message) {
  const ModFeature* f = find_feature(package, rule.feature);
  // A rule binds only while its own feature is on; an unknown feature counts as off.
  if (f == nullptr || !feature_on(package, selection, *f)) return true;
  if (rule.kind == ModConstraintKind::requires_feature) {
    const ModFeature* needed = find_feature(package, rule.requires_feature);
    const std::string display = needed != nullptr && !needed->name.empty() ? needed->name : rule.requires_feature;
    if (needed != nullptr && feature_on(package, selection, *needed)) {
      if (rule.requires_option.empty()) return true;
      const std::string v = effective_option_value(package, selection, rule.requires_feature, rule.requires_option);
      // Values are compared as text, so "1" and "01" differ.
      if (v == rule.requires_value) return true;
      const ModOption* o = find_option(package, rule.requires_feature, rule.requires_option);
      const std::string label = o != nullptr && !o->label.empty() ? o->label : rule.requires_option;
      if (message != nullptr) *message = "requires " + display + " " + label + " = " + rule.requires_value;
      return false;
    }
    if (message != nullptr) *message = "requires " + display + " to be enabled";
    return false;
  }
  if (rule.kind == ModConstraintKind::ordered_integer) {
    // The lambda lets the integer check look up values by option name alone, as this selection
    // sets them for the rule's feature.
    return constraint_satisfied(
        package, rule,
        [&](const std::string& option) { return effective_option_value(package, selection, rule.feature, option); },
        message);
  }
  // A kind with no check here fails while its feature is on, instead of passing unnoticed.
  if (message != nullptr) *message = "unsupported constraint kind";
  return false;
}

}  // namespace VelkarionV4
