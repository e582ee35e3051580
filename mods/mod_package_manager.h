// The mod package manager: the mods root, the catalogue of packages read
// from it, the player's selections and source bindings, and the reader of
// each package version's "manifest.toml".
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_package.h"
#include "mods/mod_selection.h"

namespace VelkarionV4 {

class ModPackageManager {
 public:
  explicit ModPackageManager(std::filesystem::path root);

  // Points the manager at another mods root: the catalogue, the selections
  // and the source bindings are emptied; messages and
  // allow_developer_features stay.
  void set_root(std::filesystem::path root);

  // Reads and validates a whole manifest into out (reset to a fresh record
  // once the file has parsed). On rejection returns false and, when error is
  // not null, stores the manifest path, ": " and the reason; out then holds
  // whatever had been read.
  static bool read_manifest(const std::filesystem::path& manifest, ModPackage& out, std::string* error);

  std::filesystem::path root;
  // When false the catalogue scan drops developer-channel features.
  bool allow_developer_features = true;
  std::vector<std::string> messages;  // manifests the catalogue scan skipped
  std::map<std::string, std::map<std::string, ModPackage>> packages;  // id -> version -> package
  std::map<std::string, ModSelection> selections;
  std::map<std::string, std::filesystem::path> source_bindings;
};

}  // namespace VelkarionV4
