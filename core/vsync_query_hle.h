// High-level service of the game's vsync-query routine for load acceleration.
#pragma once

#include <cstdint>

extern "C" {

// Registers one guest call site at which the emulation may skip ahead to the
// next pending event (0 and repeats are ignored; at most 48 are kept).
void psx_vsync_query_hle_add_event_horizon_site(uint32_t site);
// The same for the second list, with its own 48-site table.
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t site);

}
