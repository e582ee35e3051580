// Guest time: one 64-bit count of guest CPU cycles (33,868,800 per second).
#pragma once

#include <cstdint>

extern "C" {
// Cycles already given to the devices' time line (excludes the open batch).
extern uint64_t psx_cycle_count;
// The current guest time as every reader must see it: psx_cycle_count plus
// the cycles charged but not yet flushed.
uint64_t psx_get_cycle_count(void);
}
