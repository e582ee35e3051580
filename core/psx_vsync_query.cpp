#include "core/psx_vsync_query.h"

#include <cstdio>

#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_exceptions.h"
#include "core/psx_generated.h"
#include "devices/cdrom.h"
#include "interp/precise_slice.h"

namespace {

// The register addresses the routine's pointer words must hold: the GPU
// status register and root counter 1's count register.
constexpr uint32_t kGpuStat = 0x1F801814u;
constexpr uint32_t kTimer1Count = 0x1F801110u;
// The upper half of the routine's pointer variables (this title's layout).
constexpr uint32_t kVarsHi = 0x80090000u;

constexpr uint32_t kMinSkip = 65;
constexpr uint32_t kMaxSkip = 1200000;

enum : uint32_t { V0 = 2, V1 = 3, A0 = 4, S0 = 16, S1 = 17, SP = 29, RA = 31 };
constexpr uint32_t bit(uint32_t r) { return 1u << r; }

uint32_t s_cfg_func = 0;
uint32_t s_cfg_counter = 0;
uint32_t s_cfg_gpustat_ptr = 0;
uint32_t s_cfg_timer1_ptr = 0;
uint32_t s_cfg_timer1_cache = 0;

int s_enabled = 1;
int s_horizon_enabled = 1;
int s_extra_horizon_enabled = 1;
int s_horizon_any = 0;

struct Sites {
  uint32_t at[PSX_VSYNC_QUERY_MAX_SITES];
  uint32_t count;
  uint64_t hits;
  uint64_t cycles;
};
Sites s_horizon_sites = {};
Sites s_extra_horizon_sites = {};

uint64_t s_calls = 0;
uint64_t s_handled = 0;
uint64_t s_fallback_mode = 0;
uint64_t s_fallback_diagnostic = 0;
uint64_t s_fallback_layout = 0;

bool listed(const Sites& s, uint32_t ra) {
  for (uint32_t i = 0; i < s.count; ++i) {
    if (s.at[i] == ra) return true;
  }
  return false;
}

void add_site(Sites* s, uint32_t site) {
  if (site == 0 || listed(*s, site) || s->count >= PSX_VSYNC_QUERY_MAX_SITES) return;
  s->at[s->count++] = site;
}

// While a disc load runs and the call comes from a site that may skip:
// guest time jumps to the next event that can raise an enabled interrupt.
void skip_to_horizon(uint32_t ra) {
  if (!s_horizon_enabled || !cdrom_load_in_progress()) return;
  Sites* sites = nullptr;
  if (listed(s_horizon_sites, ra) || s_horizon_any) sites = &s_horizon_sites;
  else if (s_extra_horizon_enabled && listed(s_extra_horizon_sites, ra)) sites = &s_extra_horizon_sites;
  if (sites == nullptr) return;
  const uint32_t e = cycles_to_next_event();
  const uint32_t skip = psx_vsync_query_horizon_cycles(e, e <= 64 ? cdrom_cycles_to_irq(0xFFFFFFFFu) : 0);
  if (skip == 0) return;
  psx_advance_cycles(skip);
  ++sites->hits;
  sites->cycles += skip;
}

// One instruction of the routine that neither loads nor stores.
void step(CPUState* ctx, uint32_t mask) { psx_cyc_step(ctx, mask); }

uint32_t load(CPUState* ctx, uint32_t addr, uint32_t dest, uint32_t mask) {
  return psx_cyc_load_word(ctx, addr, dest, mask);
}

void store(CPUState* ctx, uint32_t pc, uint32_t addr, uint32_t value, uint32_t mask) {
  step(ctx, mask);
  g_debug_last_store_pc = pc;
  ctx->write_word(addr, value);
}

}  // namespace

extern "C" {

void psx_vsync_query_hle_configure(uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                                   uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr) {
  s_cfg_func = func;
  s_cfg_counter = counter_addr;
  s_cfg_gpustat_ptr = gpustat_ptr_addr;
  s_cfg_timer1_ptr = timer1_ptr_addr;
  s_cfg_timer1_cache = timer1_cache_addr;
}

int psx_vsync_query_hle_try(CPUState* ctx, uint32_t addr) {
  if (s_cfg_func == 0 || addr != s_cfg_func) return 0;
  return psx_vsync_query_hle_enter(ctx, s_cfg_func, s_cfg_counter, s_cfg_gpustat_ptr, s_cfg_timer1_ptr,
                                   s_cfg_timer1_cache);
}

uint32_t psx_vsync_query_horizon_cycles(uint32_t next_event, uint32_t cdrom_distance) {
  uint32_t e = next_event;
  if (e <= 64 && cdrom_distance >= kMinSkip && cdrom_distance <= 0xFFFFFFFEu) e = cdrom_distance;
  return e >= kMinSkip && e <= kMaxSkip ? e : 0;
}

// Replays the routine's path for an argument of -1, instruction by
// instruction, with the timing compiled code would have.
int psx_vsync_query_hle_enter(CPUState* ctx, uint32_t h, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                              uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr) {
  ++s_calls;
  if (!s_enabled || ctx->gpr[A0] != 0xFFFFFFFFu) {
    ++s_fallback_mode;
    return 0;
  }
  if (g_precise_mode) {
    ++s_fallback_diagnostic;
    return 0;
  }
  if (ctx->read_word(gpustat_ptr_addr) != kGpuStat || ctx->read_word(timer1_ptr_addr) != kTimer1Count) {
    ++s_fallback_layout;
    return 0;
  }
  ++s_handled;
  uint32_t* r = ctx->gpr;
  skip_to_horizon(r[RA]);

  // H .. H+12: the two pointer words.
  psx_icache_fetch(ctx, h);
  step(ctx, bit(V0));
  r[V0] = kVarsHi;
  r[V0] = load(ctx, gpustat_ptr_addr, V0, bit(V0));
  step(ctx, bit(V1));
  r[V1] = kVarsHi;
  r[V1] = load(ctx, timer1_ptr_addr, V1, bit(V1));
  // H+16 .. H+28: the stack frame.
  psx_icache_fetch(ctx, h + 16);
  step(ctx, bit(SP));
  r[SP] -= 32;
  store(ctx, h + 20, r[SP] + 24, r[RA], bit(SP) | bit(RA));
  store(ctx, h + 24, r[SP] + 20, r[S1], bit(SP) | bit(S1));
  store(ctx, h + 28, r[SP] + 16, r[S0], bit(SP) | bit(S0));
  // H+32, H+36: GPUSTAT and counter 1, timed only.
  psx_icache_fetch(ctx, h + 32);
  psx_cyc_load_word_timing_only(ctx, kGpuStat, S0, bit(V0));
  r[S0] = 0;
  psx_cyc_load_word_timing_only(ctx, kTimer1Count, V0, bit(V1));
  r[V0] = 0;
  // H+40, H+44: the cached counter-1 value.
  step(ctx, bit(V1));
  r[V1] = kVarsHi;
  r[V1] = load(ctx, timer1_cache_addr, V1, bit(V1));
  // H+48 .. H+60: the difference, then the branch on a0 and its slot.
  psx_icache_fetch(ctx, h + 48);
  step(ctx, 0);
  step(ctx, bit(V0) | bit(V1));
  r[V0] -= r[V1];
  step(ctx, bit(A0));
  step(ctx, bit(V0) | bit(S1));
  r[S1] = r[V0] & 0xFFFFu;
  psx_check_interrupts_at(ctx, h + 64);
  // H+64 .. H+76: the frame counter, then the jump to the epilogue.
  psx_icache_fetch(ctx, h + 64);
  step(ctx, bit(V0));
  r[V0] = kVarsHi;
  r[V0] = load(ctx, counter_addr, V0, bit(V0));
  step(ctx, 0);
  step(ctx, 0);
  psx_check_interrupts_at(ctx, h + 304);
  // H+304 .. H+316: the saved registers back, the frame released.
  psx_icache_fetch(ctx, h + 304);
  r[RA] = load(ctx, r[SP] + 24, RA, bit(SP));
  r[S1] = load(ctx, r[SP] + 20, S1, bit(SP));
  r[S0] = load(ctx, r[SP] + 16, S0, bit(SP));
  step(ctx, bit(SP));
  r[SP] += 32;
  // H+320, H+324: the return and its delay slot.
  psx_icache_fetch(ctx, h + 320);
  step(ctx, bit(RA));
  step(ctx, 0);
  psx_check_interrupts_at(ctx, r[RA]);
  ctx->pc = r[RA];
  return 1;
}

void psx_vsync_query_hle_set_enabled(int on) { s_enabled = on != 0 ? 1 : 0; }
void psx_vsync_query_hle_set_horizon_enabled(int on) { s_horizon_enabled = on != 0 ? 1 : 0; }
void psx_vsync_query_hle_set_extra_horizon_enabled(int on) { s_extra_horizon_enabled = on != 0 ? 1 : 0; }
void psx_vsync_query_hle_set_horizon_any(int on) { s_horizon_any = on != 0 ? 1 : 0; }

void psx_vsync_query_hle_add_event_horizon_site(uint32_t site) { add_site(&s_horizon_sites, site); }
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t site) { add_site(&s_extra_horizon_sites, site); }

size_t psx_vsync_query_hle_stats_json(char* buf, size_t size) {
  if (buf == nullptr || size == 0) return 0;
  const int n = std::snprintf(
      buf, size,
      "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"horizon_any\":%d,\"calls\":%llu,"
      "\"handled\":%llu,\"fallback_mode\":%llu,\"fallback_diagnostic\":%llu,\"fallback_layout\":%llu,"
      "\"horizon_sites\":%u,\"horizon_hits\":%llu,\"horizon_cycles\":%llu,\"extra_horizon_sites\":%u,"
      "\"extra_horizon_hits\":%llu,\"extra_horizon_cycles\":%llu",
      s_enabled, s_horizon_enabled, s_extra_horizon_enabled, s_horizon_any, (unsigned long long)s_calls,
      (unsigned long long)s_handled, (unsigned long long)s_fallback_mode, (unsigned long long)s_fallback_diagnostic,
      (unsigned long long)s_fallback_layout, s_horizon_sites.count, (unsigned long long)s_horizon_sites.hits,
      (unsigned long long)s_horizon_sites.cycles, s_extra_horizon_sites.count,
      (unsigned long long)s_extra_horizon_sites.hits, (unsigned long long)s_extra_horizon_sites.cycles);
  if (n < 0) {
    buf[0] = '\0';
    return 0;
  }
  return size_t(n) < size ? size_t(n) : size - 1;
}

void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles) {
  if (hits != nullptr) *hits = s_horizon_sites.hits + s_extra_horizon_sites.hits;
  if (cycles != nullptr) *cycles = s_horizon_sites.cycles + s_extra_horizon_sites.cycles;
}

}  // extern "C"
