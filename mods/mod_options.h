// Look-ups of a package's features and options, and the checks of option
// values, ordering constraints and entry conditions that the manifest
// reader, the selection model and the resolver share.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <toml.hpp>

#include "mods/mod_package.h"

namespace VelkarionV4 {

// The first feature with that id, or null.
const ModFeature* find_feature(const ModPackage& package, const std::string& id);
// The first option of the feature with that id, or null.
const ModOption* find_option(const ModPackage& package, const std::string& feature, const std::string& id);
const ModOption* find_option(const std::vector<ModOption>& options, const std::string& feature,
                             const std::string& id);

// Boolean: "true" or "false"; choice: one of the choice values; integer: a
// canonical decimal int64 in min..max on the step grid.
bool valid_option_value(const ModOption& option, const std::string& value);

// The current value text of an option of the constraint's feature.
using ModOptionValueOf = std::function<std::string(const std::string& option_id)>;
// Evaluates an ordered_integer constraint over the values value_of gives:
// false with the reason in *message (replaced, when message is not null) at
// the first neighbouring pair out of order or not canonical integers. Any
// other kind of constraint gives false and leaves the message alone.
bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint, const ModOptionValueOf& value_of,
                          std::string* message);

// Reads "when_option"/"when_value" and the "when" table of one manifest
// entry into conditions and checks them against the feature's options.
// Throws std::runtime_error with kind_name and the reason, or the TOML
// reader's own error for a value of the wrong type.
void read_conditions(const toml::value& entry, const std::vector<ModOption>& options, const std::string& feature,
                     ModConditions& conditions, const std::string& kind_name);

}  // namespace VelkarionV4
