#include "core/psx_icache.h"

#include <cstring>

#include "core/psx_cycles.h"
#include "core/psx_env.h"
#include "core/psx_generated.h"
#include "interp/dirty_ram_interp.h"

namespace {

PsxEnvSwitch s_icache_env = {"PSX_ICACHE", PSX_ENV_ON_UNLESS_ZERO};
int s_shadow_state = 0;  // 0 idle, 1 recorded, 2 replaying
uint32_t s_shadow_recorded[1024];
uint32_t s_shadow_live[1024];

// Every tag starts as 1, which matches no word-aligned address.
struct TagReset {
  TagReset() {
    for (uint32_t& t : g_psx_icache_tv) t = 1;
    ++g_psx_fetch_state_gen;
  }
} s_tag_reset;

inline bool replay_blocks() { return g_ls_replay_active && s_shadow_state != 2; }

inline bool active() {
  if (g_psx_icache_active < 0) {
    g_psx_icache_active = psx_icache_enabled() ? 1 : 0;
    ++g_psx_fetch_state_gen;
  }
  return g_psx_icache_active == 1;
}

// The fetch outside the uncached fast path: replay, the cache off or not
// yet read, a cached word (the line filled on a miss) and the uncached word
// in the modes the fast path leaves out.
__attribute__((noinline)) void fetch_general(CPUState* ctx, uint32_t pc) {
  const uint32_t idx = (pc & 0xFFCu) >> 2;
  if (replay_blocks() || !active()) return;
  if (g_psx_icache_tv[idx] == pc) return;
  ctx->load_countdown[ctx->absorb_index] = 0;
  ctx->absorb_index = 0;
  uint32_t cost;
  if (pc >= 0xA0000000u) {
    cost = 4;
  } else {
    const uint32_t line = pc & ~0xFu;
    const uint32_t base = idx & ~3u;
    const uint32_t word = (pc >> 2) & 3u;
    for (uint32_t k = 0; k < 4; ++k) g_psx_icache_tv[base + k] = (line + 4 * k) | 2u;
    for (uint32_t k = word; k < 4; ++k) g_psx_icache_tv[base + k] = line + 4 * k;
    ++g_psx_fetch_state_gen;
    cost = 7 - word;
  }
  psx_cpu_charge(cost);
}

}  // namespace

extern "C" {

uint32_t g_psx_icache_tv[1024];
int g_psx_icache_active = -1;
uint64_t g_psx_fetch_state_gen = 1;

void psx_icache_fetch_miss(CPUState* ctx, uint32_t pc) {
  if (pc >= 0xA0000000u && g_ls_replay_active == 0 && g_psx_icache_active == 1) {
    // An uncached word (ROM, KSEG1): 4 cycles each, charged with the
    // charge's common case inline; the code in ROM fetches every word
    // through here. Everything else is left to fetch_general, so that this
    // path keeps no registers of its own and ends in tail calls.
    if (g_psx_icache_tv[(pc & 0xFFCu) >> 2] == pc) return;
    ctx->load_countdown[ctx->absorb_index] = 0;
    ctx->absorb_index = 0;
    if (!psx_cpu_charge_plain(4)) psx_cpu_charge(4);
    return;
  }
  fetch_general(ctx, pc);
}

void psx_icache_fetch(CPUState* ctx, uint32_t pc) { psx_icache_fetch_miss(ctx, pc); }
void psx_icache_fetch_fn(CPUState* ctx, uint32_t pc) { psx_icache_fetch_miss(ctx, pc); }

void psx_icache_isc_store(uint32_t control, uint32_t addr, uint32_t value) {
  if (replay_blocks()) return;
  if ((control & 7u) == 0 || (control & 0x800u) == 0 || !active()) return;
  const uint32_t v = (control & 4u) ? value << ((addr & 3u) * 8) : 0;
  const uint32_t line = addr & ~0xFu;
  const uint32_t base = (addr & 0xFF0u) >> 2;
  for (uint32_t k = 0; k < 4; ++k) {
    g_psx_icache_tv[base + k] = (line + 4 * k) | (((v >> k) & 1u) ? 0u : 2u);
  }
  ++g_psx_fetch_state_gen;
}

bool psx_icache_enabled(void) { return psx_env_switch(&s_icache_env) != 0; }

void psx_icache_reset(void) {
  g_psx_icache_active = psx_icache_enabled() ? 1 : 0;
  for (uint32_t& t : g_psx_icache_tv) t = 1;
  ++g_psx_fetch_state_gen;
}

int psx_icache_shadow_record_begin(void) {
  if (s_shadow_state != 0) return 0;
  std::memcpy(s_shadow_recorded, g_psx_icache_tv, sizeof g_psx_icache_tv);
  s_shadow_state = 1;
  return 1;
}

int psx_icache_shadow_replay_begin(void) {
  if (s_shadow_state != 1) return 0;
  std::memcpy(s_shadow_live, g_psx_icache_tv, sizeof g_psx_icache_tv);
  std::memcpy(g_psx_icache_tv, s_shadow_recorded, sizeof g_psx_icache_tv);
  ++g_psx_fetch_state_gen;
  s_shadow_state = 2;
  return 1;
}

void psx_icache_shadow_replay_end(void) {
  if (s_shadow_state != 2) return;
  std::memcpy(g_psx_icache_tv, s_shadow_live, sizeof g_psx_icache_tv);
  ++g_psx_fetch_state_gen;
  s_shadow_state = 0;
}

void psx_icache_shadow_abort(void) {
  if (s_shadow_state == 2) {
    std::memcpy(g_psx_icache_tv, s_shadow_live, sizeof g_psx_icache_tv);
    ++g_psx_fetch_state_gen;
  }
  s_shadow_state = 0;
}

}  // extern "C"
