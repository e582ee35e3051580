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

// Advanced whenever a tag or the switch changes, and whenever bits of the
// execution bitmap (core/dirty_ram.h) are cleared; never 0. While it stays
// the same, a word found cached (or the cache off) and marked executed is
// still so: the interpreter's decoded step keeps the generation at which it
// saw that per word instead of looking again. Only this module writes the
// tags and the switch, and only dirty_ram clears the bitmap.
extern uint64_t g_psx_fetch_state_gen;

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
