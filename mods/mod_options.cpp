/*
 * Finds features and options by id and judges option values against their declarations. Lookups
 * are linear scans that return pointers into the caller's own vectors, so a result is valid only
 * while that vector is left unchanged. Condition reading runs each merged key through the option
 * lookup and then the value check, while constraint checking gets its values from a callback and
 * uses the lookup just for labels in messages.
 */
#include "mods/mod_options.h"

#include <map>
#include <stdexcept>

#include "mods/mod_text.h"

namespace VelkarionV4 {

const ModFeature* find_feature(const ModPackage& package, const std::string& id) {
  for (const ModFeature& f : package.features) {
    if (f.id == id) return &f;
  }
  return nullptr;
}

const ModOption* find_option(const std::vector<ModOption>& options, const std::string& feature,
                             const std::string& id) {
  for (const ModOption& o : options) {
    if (o.feature == feature && o.id == id) return &o;
  }
  return nullptr;
}

const ModOption* find_option(const ModPackage& package, const std::string& feature, const std::string& id) {
  return find_option(package.options, feature, id);
}

bool valid_option_value(const ModOption& option, const std::string& value) {
  switch (option.type) {
    case ModOptionType::boolean:
      return value == "true" || value == "false";
    case ModOptionType::choice:
      for (const ModChoice& c : option.choices) {
        if (c.value == value) return true;
      }
      return false;
    case ModOptionType::integer: {
      int64_t v = 0;
      if (!parse_canonical_int64(value, v)) return false;
      // A step below 1 is refused before the modulo, which would divide by zero at 0. With min
      // -10, max 10 and step 5, -5 lies 5 above min and passes, while -4 lies 6 above and fails.
      if (v < option.min || v > option.max || option.step < 1) return false;
      // v >= min, so the distance fits an unsigned 64-bit number exactly.
      return (uint64_t(v) - uint64_t(option.min)) % uint64_t(option.step) == 0;
    }
  }
  return false;
}

bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint, const ModOptionValueOf& value_of,
                          std::string* message) {
  if (constraint.kind != ModConstraintKind::ordered_integer) return false;
  auto display = [&](const std::string& id) {
    const ModOption* o = find_option(package, constraint.feature, id);
    return o != nullptr ? o->label : id;
  };
  const bool rising = constraint.direction == ModOrderDirection::nondecreasing;
  // Starts at the second option, so a list of none or one passes without reading a value.
  for (size_t i = 1; i < constraint.options.size(); ++i) {
    const std::string& earlier = constraint.options[i - 1];
    const std::string& later = constraint.options[i];
    const std::string a_text = value_of(earlier);
    const std::string b_text = value_of(later);
    int64_t a = 0;
    int64_t b = 0;
    if (!parse_canonical_int64(a_text, a) || !parse_canonical_int64(b_text, b)) {
      if (message != nullptr) *message = "constraint references a non-integer value";
      return false;
    }
    // Equal neighbours pass in both directions. For a nondecreasing list valued 3, 5, 4 the pair
    // 3, 5 passes and 5, 4 fails because 4 < 5.
    if (rising ? b < a : a < b) {
      if (message != nullptr) {
        *message = display(earlier) +
                   (rising ? " must be less than or equal to " : " must be greater than or equal to ") +
                   display(later);
      }
      return false;
    }
  }
  return true;
}

void read_conditions(const toml::value& entry, const std::vector<ModOption>& options, const std::string& feature,
                     ModConditions& conditions, const std::string& kind_name) {
  const std::string when_option = entry.contains("when_option") ? toml::find<std::string>(entry, "when_option") : "";
  const std::string when_value = entry.contains("when_value") ? toml::find<std::string>(entry, "when_value") : "";
  // An empty string counts as absent, so a key given as "" beside a filled partner throws too.
  if (when_option.empty() != when_value.empty()) {
    throw std::runtime_error(kind_name + " condition requires both when_option and when_value");
  }
  if (!when_option.empty()) conditions[when_option] = when_value;
  if (entry.contains("when")) {
    const auto when = toml::find<std::map<std::string, std::string>>(entry, "when");
    for (const auto& [key, value] : when) {
      const auto it = conditions.find(key);
      // A key repeated with the same value is accepted; a different value throws instead of
      // overwriting the first.
      if (it != conditions.end() && it->second != value) {
        throw std::runtime_error(kind_name + " has conflicting conditions for " + key);
      }
      conditions[key] = value;
    }
  }
  // Runs after the merge, so entries the caller passed in are checked too; a throw leaves the
  // merged entries in conditions.
  for (const auto& [key, value] : conditions) {
    const ModOption* option = find_option(options, feature, key);
    if (option == nullptr) throw std::runtime_error(kind_name + " references unknown option");
    if (!valid_option_value(*option, value)) {
      throw std::runtime_error(kind_name + " condition has invalid option value");
    }
  }
}

}  // namespace VelkarionV4
