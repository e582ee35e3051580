// Shared by the two halves of plan resolution: the state of one call.
#pragma once

#include <map>
#include <string>

#include "mods/mod_package_manager.h"
#include "mods/mod_resolution.h"

namespace VelkarionV4::resolve {

struct Run {
  const ModPackageManager& manager;
  ModResolution& plan;
  std::map<std::string, ModSelection> effective;
  std::map<std::string, const ModPackage*> active;
  bool skip_prepared = false;
};

// The package's effective selection, or the empty one.
const ModSelection& selection_of(const Run& run, const std::string& package_id);
// Overlays, plugins and resources of one active package, after its writes.
void gather_package_entries(Run& run, const ModPackage& package);
// Derived-disc limit, plugin owners, write and overlay checks, then the
// outcome: an emptied failed plan, or the fingerprint and selections.
void finish_plan(Run& run, const std::string& disc_sha256);

}  // namespace VelkarionV4::resolve
