/*
 * Changing the root empties the in-memory records without reading the new folder; scan and
 * load_state refill them.
 */
#include "mods/mod_package_manager.h"

#include <utility>

namespace VelkarionV4 {

ModPackageManager::ModPackageManager(std::filesystem::path root) : root(std::move(root)) {}

void ModPackageManager::set_root(std::filesystem::path new_root) {
  root = std::move(new_root);
  packages.clear();
  selections.clear();
  source_bindings.clear();
}

}  // namespace VelkarionV4
