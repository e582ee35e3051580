// Environment switches.
//
// Runtime switches are environment variables read once, on first use, and
// cached. Three readings are in use:
//  - PSX_ENV_ON_UNLESS_ZERO: on unless the first character is '0' (unset or
//    empty counts as on), as PSX_LOAD_DELAY;
//  - PSX_ENV_FLAG: on when set, non-empty and not beginning with '0', as
//    PSX_FORCE_INTERP;
//  - PSX_ENV_ONE: on only when the first character is '1', as PSX_IDLE_SKIP.
#pragma once

enum PsxEnvReading {
  PSX_ENV_ON_UNLESS_ZERO = 0,
  PSX_ENV_FLAG = 1,
  PSX_ENV_ONE = 2,
};

// One cached switch. Declare it static at the place that reads it:
//   static PsxEnvSwitch s_force_interp = {"PSX_FORCE_INTERP", PSX_ENV_FLAG};
//   if (psx_env_switch(&s_force_interp)) ...
struct PsxEnvSwitch {
  const char* name;
  PsxEnvReading reading;
  int cached = -1;              // -1 unread, else 0 or 1
  PsxEnvSwitch* next = nullptr;  // chain of switches read so far (for the reset)
};

// Applies a reading to a raw value (null = unset). Pure; no caching.
int psx_env_reading_apply(PsxEnvReading reading, const char* value);

// Reads the switch from the environment and caches it.
int psx_env_switch_read(PsxEnvSwitch* sw);

// Reads the switch on first use and returns the cached 0 or 1 afterwards.
inline int psx_env_switch(PsxEnvSwitch* sw) { return sw->cached >= 0 ? sw->cached : psx_env_switch_read(sw); }

// Tests only: forget every cached switch so the next read sees the
// environment again.
void psx_env_reset_for_tests();
