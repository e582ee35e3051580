// VSync-query acceleration during disc loads.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {
// Offered every compiled game entry before it runs: non-zero when the
// acceleration took the call over.
int psx_vsync_query_hle_try(CPUState* ctx, uint32_t addr);

// Registers one guest call site at which the emulation may skip ahead to the
// next pending event (0 and repeats are ignored; at most 48 are kept).
void psx_vsync_query_hle_add_event_horizon_site(uint32_t site);
// The same for the second list, with its own 48-site table.
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t site);
}
