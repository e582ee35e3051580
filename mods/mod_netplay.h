// The title netplay profile that a compiled-in game mod may register.
#pragma once

#include <cstdint>

extern "C" {

// Owned by the registering mod, kept by pointer for the life of the process.
struct PSXModNetplayProfile {
  const char* simulation_plugin;  // plugin carrying the netplay simulation
  const char* version;            // 1 to 63 characters
  uint32_t rollback_supported;
  uint32_t savestates_supported;
  uint32_t force_boot_skip;
  uint32_t aspect_flags;        // bit 0 4:3, bit 1 16:9, bit 2 21:9
  const char* renderer_plugin;  // optional
  uint32_t (*state_digest)(void);
  uint32_t requires_texture_banks;
  const char* settings_package;  // optional package id of the settings feature
  const char* settings_feature;  // given exactly when settings_package is
  const char* renderer_option;
  const char* renderer_option_value;
};

// The registered profile, or null.
const PSXModNetplayProfile* psx_mod_netplay_profile(void);

}  // extern "C"
