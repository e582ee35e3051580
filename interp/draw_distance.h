// Draw-distance clamps: guest instructions at which a register is held at a
// maximum while guest code runs.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct PsxDrawDistanceClamp {
  uint32_t address;   // guest instruction address
  uint32_t expected;  // instruction word expected there
  uint32_t reg;       // register read by the instruction, 1..31
  int32_t max;        // the value is held at or below this
};
static_assert(sizeof(PsxDrawDistanceClamp) == 16);
static_assert(offsetof(PsxDrawDistanceClamp, expected) == 4);
static_assert(offsetof(PsxDrawDistanceClamp, reg) == 8);
static_assert(offsetof(PsxDrawDistanceClamp, max) == 12);

// The mod switch of the clamp (its only caller passes 0) and whether the
// clamp is live (on and at least one site installed).
extern int g_psx_draw_distance_clamp;

// Replaces the installed clamp sites: addresses are stored physical and
// sorted; over 256 prints a message and keeps the first 256; a count of 0
// or less, or no array, clears them. Returns the number installed.
int psx_draw_distance_set_clamp_sites(const PsxDrawDistanceClamp* sites, int count);
// The mod switch of the clamp: it is live while this is on and at least one
// site is installed.
void psx_mod_set_draw_distance_clamp(int on);
int psx_mod_draw_distance_clamp_enabled(void);
int psx_draw_distance_clamp_site_count(void);

}
