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

// Registers the title's one profile (static storage): 1 accepted or the
// same pointer again, 0 refused (a second profile keeps the first).
int psx_mod_register_netplay_profile(const PSXModNetplayProfile* profile);
// The registered profile, or null.
const PSXModNetplayProfile* psx_mod_netplay_profile(void);
// The profile's version, or fallback without one.
const char* psx_mod_netplay_version(const char* fallback);
// Whether the profile governs the current netplay session.
void psx_mod_netplay_set_active(int on);
// base, mixed with the profile version and aspect when a profile exists.
uint32_t psx_mod_netplay_session_id(uint32_t base);
// The settings fingerprint (64 hex digits, or empty to clear).
int psx_mod_netplay_set_options_identity(const char* text);
// The identity peers compare: text (empty or 64 hex digits) lowered, or
// with a profile the SHA-256 of it and the profile; out holds 65 bytes.
int psx_mod_netplay_content_identity(const char* text, char out[65]);
// The aspect 0 (4:3), 1 (16:9) or 2 (21:9), when the profile allows it.
int psx_mod_netplay_set_aspect(uint32_t aspect);
uint32_t psx_mod_netplay_aspect(void);

}  // extern "C"
