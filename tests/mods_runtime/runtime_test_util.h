// A committed plan set up directly in the runtime record, for tests of the
// running side of the mod runtime (no catalogue or disc needed).
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "mods/mod_runtime_state.h"

namespace runtime_test {

inline VelkarionV4::ModResolution::Plugin plugin(const std::string& id, const std::string& package = "pkg",
                                                 const std::string& feature = "main") {
  VelkarionV4::ModResolution::Plugin p;
  p.id = id;
  p.package_id = package;
  p.feature_id = feature;
  return p;
}

// Makes plan the committed plan of an initialised runtime booting at entry.
inline void commit(VelkarionV4::ModResolution plan, uint32_t entry = 0x80010000u) {
  VelkarionV4::RuntimeMods& s = VelkarionV4::runtime_mods();
  plan.ok = true;
  if (plan.fingerprint.empty()) plan.fingerprint = "f00d";
  s.plan = std::move(plan);
  s.initialized = true;
  s.boot_entry = entry & 0x1FFFFFFFu;
  s.main_writes_applied = false;
  s.main_writes_refused = false;
}

inline void poke(uint32_t address, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) psx_host_write_byte(address + uint32_t(i), bytes[i]);
}

inline std::vector<uint8_t> peek(uint32_t address, size_t n) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < n; ++i) out.push_back(uint8_t(psx_read_byte(address + uint32_t(i))));
  return out;
}

}  // namespace runtime_test
