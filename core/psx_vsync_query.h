// VSync-query acceleration during disc loads: the game's frame-counter
// query, served in the host with its exact effect on registers, memory and
// guest time, and, at listed call sites while a disc load runs, a jump of
// guest time to the next event that can raise an enabled interrupt.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu_state.h"

extern "C" {
enum { PSX_VSYNC_QUERY_MAX_SITES = 48 };

// Installs the routine's address and the four addresses it reads (0 for
// the routine: the acceleration never engages).
void psx_vsync_query_hle_configure(uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                                   uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr);
// Offered every compiled game entry before it runs: non-zero when the
// acceleration took the call over (pc is then the return address).
int psx_vsync_query_hle_try(CPUState* ctx, uint32_t addr);
// The service for a routine at func with the given addresses.
int psx_vsync_query_hle_enter(CPUState* ctx, uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                              uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr);

// The four switches (non-zero = on): the acceleration, skipping at the
// listed sites, at the extra sites, and at any site.
void psx_vsync_query_hle_set_enabled(int on);
void psx_vsync_query_hle_set_horizon_enabled(int on);
void psx_vsync_query_hle_set_extra_horizon_enabled(int on);
void psx_vsync_query_hle_set_horizon_any(int on);

// Registers one guest call site (a return address) at which the emulation
// may skip ahead to the next pending event (0 and repeats are ignored; at
// most 48 are kept).
void psx_vsync_query_hle_add_event_horizon_site(uint32_t site);
// The same for the second list, with its own 48-site table.
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t site);

// The cycles a skip would jump given the next enabled event e and the
// CD-ROM's own distance (0: no skip).
uint32_t psx_vsync_query_horizon_cycles(uint32_t next_event, uint32_t cdrom_distance);

// The counters and switches as JSON members (no braces); returns the length
// written.
size_t psx_vsync_query_hle_stats_json(char* buf, size_t size);
// Hits and skipped cycles summed over both site lists (either may be null).
void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles);
}
