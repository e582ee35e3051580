// The instruction-cache timing model: 256 lines of 16 bytes, tags per word.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {
// Tag per instruction word of the cache, indexed by (address & 0xFFC) / 4:
// the cached word's address when valid, that address | 2 when the line is
// filled but the word is not, 1 after reset.
extern uint32_t g_psx_icache_tv[1024];
extern int g_psx_icache_active;  // -1 until first read

// Fetch timing at a block start or line boundary (psx_icache_fetch is
// declared with the generated-code services).
void psx_icache_fetch_fn(CPUState* ctx, uint32_t pc);
void psx_icache_fetch_miss(CPUState* ctx, uint32_t pc);
// A store made while SR.IsC isolates the cache.
void psx_icache_isc_store(uint32_t cache_ctrl, uint32_t addr, uint32_t value);
void psx_icache_reset(void);
bool psx_icache_enabled(void);
// Table copies around the native overlays' shadow runs.
int psx_icache_shadow_record_begin(void);
int psx_icache_shadow_replay_begin(void);
void psx_icache_shadow_replay_end(void);
void psx_icache_shadow_abort(void);
}
