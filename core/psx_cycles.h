// Guest time: one 64-bit count of guest CPU cycles (33,868,800 per second).
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {
// Cycles already given to the devices' time line (excludes the open batch).
extern uint64_t psx_cycle_count;
// The current guest time as every reader must see it: psx_cycle_count plus
// the cycles charged but not yet flushed.
uint64_t psx_get_cycle_count(void);

// GTE timing: the latency of a command word, and the start of a command
// (waits for the one still running, then marks the GTE busy for latency).
uint32_t psx_gte_cmd_latency(uint32_t command);
void psx_gte_set(CPUState* ctx, uint32_t latency);
}
