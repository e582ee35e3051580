// The instruction-cache timing model.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {
// A store made while SR.IsC isolates the cache.
void psx_icache_isc_store(uint32_t cache_ctrl, uint32_t addr, uint32_t value);
// The model is on (-1 until first read) and its tag table (one entry per
// cached word, indexed by (address & 0xFFC) / 4).
extern int g_psx_icache_active;
extern uint32_t g_psx_icache_tv[1024];
void psx_icache_fetch(CPUState* ctx, uint32_t pc);
void psx_icache_fetch_miss(CPUState* ctx, uint32_t pc);
}
