#include "core/psx_cycle_scale.h"

#include <cstring>

#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "core/psx_cycles.h"
#include "core/psx_bios_registry.h"
#include "core/psx_dispatch.h"
#include "core/psx_env.h"
#include "core/psx_exceptions.h"
#include "core/psx_generated.h"
#include "core/run_mode.h"
#include "core/safe_point_hook.h"
#include "core/timers.h"
#include "devices/cdrom.h"
#include "devices/sio.h"
#include "interp/dirty_ram_interp.h"
#include "interp/overlay_loader.h"

namespace {

// ---------------------------------------------------------------------------
// Cycle scale
// ---------------------------------------------------------------------------

struct RamPredicate {
  uint32_t addr, size, mask, value;
};

uint32_t s_psx_gcs_cfg = 1;
uint32_t s_psx_gcs_live = 1;
int s_psx_gcs_gated = 0;
int s_psx_gcs_open = 0;
RamPredicate s_psx_gcs_ram[8];
uint32_t s_psx_gcs_ram_n = 0;
int s_psx_gcs_ram_open = 0;
PsxGcsRamReader s_psx_gcs_ram_read = nullptr;

void recompute_live() {
  uint32_t live;
  if (s_psx_gcs_gated && !s_psx_gcs_open) live = 1;
  else if (s_psx_gcs_ram_n != 0 && !s_psx_gcs_ram_open) live = 1;
  else live = s_psx_gcs_cfg;
  if (live == s_psx_gcs_live) return;
  s_psx_gcs_live = live;
  g_psx_gcs_recip_q16 = live == 1 ? 0x10000u : (0x10000u | (live >> 1)) / live;
  g_psx_gcs_frac = 0;
}

// ---------------------------------------------------------------------------
// Idle skip
// ---------------------------------------------------------------------------

constexpr uint32_t kMaxSkip = 1200000;
constexpr int kRegNone = -1;
constexpr int kNoPattern = -2;

PsxEnvSwitch s_idle_env = {"PSX_IDLE_SKIP", PSX_ENV_ONE};

uint32_t s_idle_pc = 0;
bool s_idle_have_snap = false;
uint32_t s_idle_gpr[32];
uint32_t s_idle_hi = 0, s_idle_lo = 0;
uint64_t s_idle_last_cycle = 0, s_idle_last_stores = 0, s_idle_last_mmio = 0;
uint32_t s_idle_quantum = 0;
int s_idle_progress_reg = kNoPattern;
int s_idle_progress_delta = 0;
uint32_t s_idle_streak = 0;
uint64_t s_idle_skips = 0, s_idle_cycles_skipped = 0;
uint32_t s_idle_last_skip_pc = 0, s_idle_last_skip_quantum = 0;

void reset_pattern() {
  s_idle_streak = 0;
  s_idle_quantum = 0;
  s_idle_progress_reg = kNoPattern;
  s_idle_progress_delta = 0;
}

void forget_candidate() {
  s_idle_pc = 0;
  s_idle_streak = 0;
  s_idle_have_snap = false;
}

void take_snapshot(const CPUState* ctx) {
  std::memcpy(s_idle_gpr, ctx->gpr, sizeof s_idle_gpr);
  s_idle_hi = ctx->hi;
  s_idle_lo = ctx->lo;
  s_idle_last_cycle = psx_cycle_count;
  s_idle_last_stores = g_guest_store_count;
  s_idle_last_mmio = g_mmio_access_count;
  s_idle_have_snap = true;
}

inline uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

}  // namespace

extern "C" {

uint32_t g_psx_gcs_recip_q16 = 0x10000;
uint32_t g_psx_gcs_frac = 0;
int g_idle_skip_enabled = -1;

uint32_t psx_guest_cycle_scale_set(uint32_t n) {
  if (n == 0) n = 1;
  if (n > 64) n = 64;
  s_psx_gcs_cfg = n;
  recompute_live();
  return s_psx_gcs_cfg;
}

void psx_guest_cycle_scale_set_gated(int gated) {
  s_psx_gcs_gated = gated != 0;
  recompute_live();
}

void psx_mod_set_guest_cycle_scale_gate(int open) {
  s_psx_gcs_open = open != 0;
  recompute_live();
}

void psx_guest_cycle_scale_gate_open(int open) { psx_mod_set_guest_cycle_scale_gate(open); }

void psx_guest_cycle_scale_set_ram_reader(PsxGcsRamReader reader) { s_psx_gcs_ram_read = reader; }

int psx_guest_cycle_scale_ram_gate_add(uint32_t addr, uint32_t size, uint32_t mask, uint32_t value) {
  if (s_psx_gcs_ram_n >= 8 || (size != 1 && size != 2 && size != 4)) return 0;
  const uint32_t phys = addr % 0x20000000u;
  if (phys % size != 0 || phys >= 0x800000u) return 0;
  if (size == 1) mask &= 0xFFu;
  if (size == 2) mask &= 0xFFFFu;
  s_psx_gcs_ram[s_psx_gcs_ram_n++] = RamPredicate{phys, size, mask, mask & value};
  s_psx_gcs_ram_open = 0;
  recompute_live();
  return 1;
}

void psx_guest_cycle_scale_ram_gate_clear(void) {
  s_psx_gcs_ram_n = 0;
  recompute_live();
}

void psx_guest_cycle_scale_vblank(void) {
  if (s_psx_gcs_ram_n == 0 || s_psx_gcs_ram_read == nullptr) return;
  int held = 1;
  for (uint32_t i = 0; i < s_psx_gcs_ram_n; ++i) {
    const RamPredicate& p = s_psx_gcs_ram[i];
    if ((s_psx_gcs_ram_read(p.addr, p.size) & p.mask) != p.value) {
      held = 0;
      break;
    }
  }
  if (held != s_psx_gcs_ram_open) {
    s_psx_gcs_ram_open = held;
    recompute_live();
  }
}

uint32_t psx_guest_cycle_scale(void) { return s_psx_gcs_live; }
uint32_t psx_mod_guest_cycle_scale(void) { return s_psx_gcs_live; }
uint32_t psx_guest_cycle_scale_config(void) { return s_psx_gcs_cfg; }

void psx_guest_cycle_scale_snapshot(uint32_t* frac, uint32_t* gate_open, uint32_t* ram_open) {
  if (frac != nullptr) *frac = g_psx_gcs_frac;
  if (gate_open != nullptr) *gate_open = uint32_t(s_psx_gcs_open);
  if (ram_open != nullptr) *ram_open = uint32_t(s_psx_gcs_ram_open);
}

void psx_guest_cycle_scale_restore(uint32_t frac, uint32_t gate_open, uint32_t ram_open) {
  s_psx_gcs_open = gate_open != 0;
  s_psx_gcs_ram_open = ram_open != 0;
  recompute_live();
  g_psx_gcs_frac = s_psx_gcs_live == 1 ? 0 : (frac & 0xFFFFu);
}

// ---------------------------------------------------------------------------
// Idle skip
// ---------------------------------------------------------------------------

bool psx_idle_skip_is_enabled(void) {
  if (g_idle_skip_enabled < 0) g_idle_skip_enabled = psx_env_switch(&s_idle_env);
  if (psx_run_mode_netplay_active() || psx_safe_point_selfcheck_enabled()) return false;
  return g_idle_skip_enabled == 1;
}

uint32_t psx_idle_cycles_to_next_observable_event(void) {
  psx_devices_settle();
  const uint32_t mask = i_mask;
  uint32_t e = 0xFFFFFFFFu;
  // Only events that can raise an enabled interrupt end the wait.
  if (mask & 1u) e = interrupts_cycles_to_vblank();
  e = min_u32(e, timers_cycles_to_irq(mask));
  e = min_u32(e, cdrom_cycles_to_irq(mask));
  e = min_u32(e, dma_cycles_to_deliverable_irq(mask));
  e = min_u32(e, sio_cycles_to_irq(mask));
  if (mask & 0x200u) e = min_u32(e, psx_spu_sample_event_cycles_to_next());
  return e == 0 ? 1 : e;
}

void psx_idle_reset(void) {
  forget_candidate();
  reset_pattern();
}

void psx_idle_skip_stats(uint64_t* skips, uint64_t* cycles, uint32_t* last_pc, uint32_t* last_quantum) {
  if (skips != nullptr) *skips = s_idle_skips;
  if (cycles != nullptr) *cycles = s_idle_cycles_skipped;
  if (last_pc != nullptr) *last_pc = s_idle_last_skip_pc;
  if (last_quantum != nullptr) *last_quantum = s_idle_last_skip_quantum;
}

void psx_idle_note_check(CPUState* ctx, uint32_t pc) {
  if (g_ls_replay_active || psx_run_mode_netplay_active() || psx_safe_point_selfcheck_enabled() || !psx_idle_skip_is_enabled() ||
      g_idle_note_suppress) {
    return;
  }
  if (pc == 0 || psx_get_in_exception() || g_psx_call_bail || g_psx_precise_slice || g_ls_mode != 0) {
    forget_candidate();
    return;
  }
  const uint64_t now = psx_cycle_count;
  const uint64_t stores = g_guest_store_count;
  const uint64_t mmio = g_mmio_access_count;
  const bool quiet = stores == s_idle_last_stores && mmio == s_idle_last_mmio;

  if (pc == s_idle_pc && s_idle_have_snap && quiet) {
    int changed = 0, reg = 0;
    for (int r = 1; r < 32; ++r) {
      if (ctx->gpr[r] != s_idle_gpr[r]) {
        ++changed;
        reg = r;
      }
    }
    const bool hilo = ctx->hi != s_idle_hi || ctx->lo != s_idle_lo;
    int p_reg, p_delta = 0;
    if (hilo || changed >= 2) {
      p_reg = kNoPattern;
    } else if (changed == 1) {
      p_reg = ctx->gpr[reg] == s_idle_gpr[reg] - 1u ? reg : kNoPattern;
      p_delta = p_reg == kNoPattern ? 0 : -1;
    } else {
      p_reg = kRegNone;
    }
    const uint32_t q = uint32_t(now - s_idle_last_cycle);
    bool skip = false;
    if (p_reg == kNoPattern || q < 1 || q > 0x8000u) {
      reset_pattern();
    } else if (q == s_idle_quantum && p_reg == s_idle_progress_reg && p_delta == s_idle_progress_delta) {
      if (s_idle_streak <= 999999u) {
        const uint32_t old = s_idle_streak++;
        skip = old >= 3;
      } else {
        skip = true;
      }
    } else {
      s_idle_quantum = q;
      s_idle_progress_reg = p_reg;
      s_idle_progress_delta = p_delta;
      s_idle_streak = 1;
    }
    take_snapshot(ctx);
    if (!skip) return;

    const uint32_t e = psx_idle_cycles_to_next_observable_event();
    if (e <= q) return;
    uint64_t k = (uint64_t(e) + q - 1) / q;
    if (p_reg >= 1) {
      // The counting register must stay above zero: with v <= 1 (as a signed
      // value) there is nothing left to skip.
      const int32_t v = int32_t(ctx->gpr[p_reg]);
      if (v <= 1) return;
      if (k > uint64_t(v - 1)) k = uint64_t(v - 1);
    }
    if (k == 0) return;
    const uint64_t cycles = uint64_t(q) * k;
    if (cycles > kMaxSkip) return;
    if (p_reg >= 1) ctx->gpr[p_reg] -= uint32_t(k);
    ++s_idle_skips;
    s_idle_cycles_skipped += cycles;
    s_idle_last_skip_pc = pc;
    s_idle_last_skip_quantum = q;
    psx_advance_cycles(uint32_t(cycles));
    s_idle_streak = 0;
    take_snapshot(ctx);
    return;
  }
  if (pc == s_idle_pc && quiet) {
    take_snapshot(ctx);
    reset_pattern();
  } else {
    s_idle_pc = pc;
    reset_pattern();
    s_idle_have_snap = false;
  }
  s_idle_last_cycle = now;
  s_idle_last_stores = stores;
  s_idle_last_mmio = mmio;
}

}  // extern "C"
