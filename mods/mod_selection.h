// The player's choices for one package: the records the package manager
// keeps per package id. Values are held as text (booleans "true"/"false",
// integers in decimal, choices as the choice value).
#pragma once

#include <map>
#include <string>

namespace VelkarionV4 {

struct ModFeatureSelection {
  bool enabled = false;
  bool enabled_set = false;  // enabled was chosen; until then the manifest's default applies
  std::map<std::string, std::string> values;     // option id to value
  std::map<std::string, std::string> resources;  // resource id to path
};

struct ModSelection {
  bool enabled = false;  // legacy packages: the package is switched on
  std::string version;   // empty: the newest version in the catalogue
  std::map<std::string, std::string> values;  // legacy packages: option id to value
  std::map<std::string, ModFeatureSelection> features;
};

}  // namespace VelkarionV4
