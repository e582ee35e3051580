// The registry of resident packs: one record per title and format, kept
// for the life of the process.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mods/mod_resident_internal.h"

namespace VelkarionV4 {

struct ResidentRecord {
  std::string title, format, state, error, path;
  std::unique_ptr<PSXResidentPack> pack;
  double ms = 0;
};

std::vector<ResidentRecord>& resident_records(void);

}  // namespace VelkarionV4
