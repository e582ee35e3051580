// Stand-ins for guest execution core services not built yet.
//
// They behave as the console does without the feature: no dispatcher runs
// guest code, no exception handler is ever running and no interrupt is
// delivered, traps stop the program with their report, the instruction
// cache is not modelled, code-change tracking trusts no compiled code in RAM
// (every store advances its page's generation), no BIOS backend is active
// and the guest cycle scale is 1.
#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/psx_bios_registry.h"
#include "core/psx_cycles.h"
#include "core/psx_generated.h"
#include "core/psx_icache.h"
#include "core/psx_bios_hle.h"
#include "core/psx_dispatch.h"
#include "core/psx_exceptions.h"
#include "core/psx_traps.h"
#include "core/memory.h"
#include "diag/fatal.h"

#include <cstdio>
#include "core/vsync_query_hle.h"

extern "C" {

void OpenBIOS_psx_dispatch(CPUState*, uint32_t) {}
void OpenBIOS_psx_dispatch_call(CPUState*, uint32_t, uint32_t) {}

// Interrupt delivery: no exception handler runs and no check has been made.
int psx_get_in_exception(void) { return 0; }
uint32_t psx_compiled_irq_resume_pc(void) { return 0; }
uint32_t psx_last_irq_check_pc(void) { return 0; }

// Instruction-cache model.
void psx_icache_isc_store(uint32_t, uint32_t, uint32_t) {}
int g_psx_icache_active = 0;
uint32_t g_psx_icache_tv[1024] = {};
void psx_icache_fetch(CPUState*, uint32_t) {}
void psx_icache_fetch_miss(CPUState*, uint32_t) {}

// Guest dispatch: no compiled game code, no dispatcher loop.
int g_psx_dispatch_depth = 0;
int g_psx_call_bail = 0;
uint64_t g_psx_bail_first = 0;
uint64_t g_psx_bail_resolved = 0;
uint64_t g_psx_bail_flattened = 0;
PsxBiosHleHook g_psx_bios_hle_hook = nullptr;
void psx_dispatch(CPUState*, uint32_t) {}
void psx_dispatch_call(CPUState*, uint32_t, uint32_t) {}
int psx_game_address_in_text(uint32_t a) {
  return ((a & 0x1FFFF000u) - k_psx_game_text_lo) < (k_psx_game_text_hi - k_psx_game_text_lo) ? 1 : 0;
}
int psx_game_text_native_ok(uint32_t) { return 0; }
int psx_game_text_native_ok_full(uint32_t) { return 0; }
int psx_dispatch_game_compiled(CPUState*, uint32_t) { return 0; }
int psx_game_is_function_entry(uint32_t) { return 0; }

// Traps.
int psx_syscall(CPUState* ctx, uint32_t) {
  ctx->pc = 0;
  return 0;
}
void psx_break(CPUState*, uint32_t code, uint32_t pc) {
  char text[64];
  std::snprintf(text, sizeof text, "BREAK @ PC=0x%08X, code=0x%05X", pc, code);
  psx_fatal_halt(text);
}
void psx_arith_overflow(CPUState* ctx) {
  char text[48];
  std::snprintf(text, sizeof text, "OVERFLOW @ PC=0x%08X", ctx->pc);
  psx_fatal_halt(text);
}
void psx_unaligned_access(CPUState* ctx, uint32_t addr, uint32_t pc) {
  char text[96];
  std::snprintf(text, sizeof text, "ADEL: addr=0x%08X PC=0x%08X ra=0x%08X", addr, pc, ctx->gpr[PSX_REG_RA]);
  psx_fatal_halt(text);
}
void psx_unknown_dispatch(CPUState* ctx, uint32_t, uint32_t) { ctx->pc = 0; }
void psx_bail_record(uint32_t, uint32_t, uint32_t, uint32_t) {}

// Interrupt delivery: nothing is delivered.
int g_rfe_escape_pending = 0;
void psx_check_interrupts(CPUState*) {}
void psx_check_interrupts_at(CPUState*, uint32_t) {}
void psx_check_interrupts_dispatch_entry(CPUState*, uint32_t) {}
bool psx_interrupts_checked_at_current_cycle(uint32_t) { return false; }
void psx_rfe_mark_escape(void) {}
void psx_rfe_escape_check(CPUState*) {}
void psx_exception_longjmp(void) { psx_fatal_halt("exception escape without a running handler"); }

// Code-change tracking.
void dirty_ram_mark_kernel_write(uint32_t) {}
void text_guard_note_write(uint32_t, uint32_t, uint32_t) {}
static uint32_t s_page_gen[2048];
void overlay_watch_note_write(uint32_t offset, uint32_t) { ++s_page_gen[(offset >> 12) & 2047]; }
void dirty_ram_reset_for_boot(void) {}
uint32_t g_overlay_region_floor = 0x98000;
uint32_t g_text_image_lo = 0x10000;
int dirty_ram_is_dirty(uint32_t addr) {
  const uint32_t phys = addr & 0x1FFFFFFFu;
  return phys < 0x800000u && (phys & g_psx_ram_mask) < g_psx_ram_size ? 1 : 0;
}
void dirty_ram_mark_executable_range(uint32_t, uint32_t) {}
void dirty_ram_clear_image_baseline(void) {}
int dirty_ram_text_image_registered(void) { return 0; }
int dirty_ram_text_native_ok(uint32_t) { return 0; }
int psx_kernel_bless_dispatchable(uint32_t) { return 0; }
int psx_kernel_patch_range_ends_at(uint32_t) { return 0; }
void overlay_watch_set_range(uint32_t, uint32_t) {}
uint32_t overlay_watch_pagegen_sum(uint32_t offset, uint32_t length) {
  if (length == 0 || offset >= g_psx_ram_size) return 0;
  const uint32_t end = length > g_psx_ram_size - offset ? g_psx_ram_size : offset + length;
  uint32_t sum = 0;
  for (uint32_t p = offset >> 12; p <= (end - 1) >> 12; ++p) sum += s_page_gen[p];
  return sum;
}
uint32_t g_dirty_ram_exec_pc_bitmap[65536];
uint32_t g_dirty_ram_exec_page_bitmap[64];
uint32_t g_dirty_ram_dispatch_pc_bitmap[65536];
uint32_t g_dirty_ram_dispatch_seg_bitmap[3][65536];
void psx_kernel_bless_reset_for_boot(void) {}

// BIOS backend registry.
PsxBiosImage psx_bios_image = {};

// Guest cycle scale.
uint32_t g_psx_gcs_recip_q16 = 0x10000;
uint32_t g_psx_gcs_frac = 0;
void psx_guest_cycle_scale_vblank(void) {}
void psx_guest_cycle_scale_snapshot(uint32_t* frac, uint32_t* gate_open, uint32_t* ram_open) {
  if (frac != nullptr) *frac = g_psx_gcs_frac;
  if (gate_open != nullptr) *gate_open = 0;
  if (ram_open != nullptr) *ram_open = 0;
}
void psx_guest_cycle_scale_restore(uint32_t frac, uint32_t, uint32_t) {
  g_psx_gcs_frac = g_psx_gcs_recip_q16 != 0x10000u ? frac : 0;
}

// Savestate loader flag.
int g_boot_state_cpu_timing_restored = 0;

}  // extern "C"

// Without the vsync-query service no event-horizon site is registered.
extern "C" {
void psx_vsync_query_hle_add_event_horizon_site(uint32_t) {}
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t) {}
}
