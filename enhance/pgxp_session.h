// The precise-geometry session: start-up hands it the player's video
// settings once, after the plug-ins were activated, and it decides (with
// the environment overrides and a mod's request) which precise-geometry
// switches the run uses.
#pragma once

#include <cstdint>

extern "C" {

struct PGXPSessionSettings {
  int geometry_correction;
  int perspective_texturing;
  int cpu_mode;
  float tolerance;
  int position_fallback;
  int tolerance_set;          // the tolerance was configured
  int position_fallback_set;  // the position fallback was configured
  int preserve_projection;
  int mod_only;         // precision only on a mod's request
  int netplay_session;  // a netplay session is configured
};

// What the session combined: the settings' three switches (0 or 1), the
// environment values of PSX_GEOMETRY_CORRECTION, PSX_PERSPECTIVE_TEXTURING,
// PSX_PGXP_CPU_MODE and PSX_PGXP_CULLING (-1 unset, else 0 or 1), the mod's
// request (requested, CPU mode, culling) and the mod-only and netplay flags.
struct PGXPSessionInputs {
  int settings_geometry_correction;
  int settings_perspective_texturing;
  int settings_cpu_mode;
  int env_geometry_correction;
  int env_perspective_texturing;
  int env_cpu_mode;
  int env_culling;
  int mod_requested;
  int mod_cpu_mode;
  int mod_culling;
  int mod_only;
  int netplay_session;
};

// The switches as finally applied.
struct PGXPSessionResult {
  int geometry_correction;
  int perspective_texturing;
  int cpu_mode;
  int culling;
};

// Decides and applies the session; inputs may be null.
PGXPSessionResult psx_pgxp_session_arm(const PGXPSessionSettings* settings, PGXPSessionInputs* inputs);
// Drops a pending mod request for the session.
void psx_pgxp_session_reset(void);

}  // extern "C"
