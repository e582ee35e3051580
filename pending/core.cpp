// Stand-ins for guest execution core services not built yet.
//
// They behave as the console does without the feature: no dispatcher runs
// guest code, no exception handler is ever running, the instruction cache
// is not modelled, code-change tracking keeps nothing, no BIOS backend is
// active and the guest cycle scale is 1.
#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/psx_bios_registry.h"
#include "core/psx_cycles.h"
#include "core/psx_generated.h"
#include "core/psx_icache.h"
#include "core/vsync_query_hle.h"

extern "C" {

void OpenBIOS_psx_dispatch(CPUState*, uint32_t) {}
void OpenBIOS_psx_dispatch_call(CPUState*, uint32_t, uint32_t) {}

// Interrupt delivery: no exception handler runs and no check has been made.
int psx_get_in_exception(void) { return 0; }
uint32_t psx_compiled_irq_resume_pc(void) { return 0; }
uint32_t psx_last_irq_check_pc(void) { return 0; }
volatile int g_exec_phase = 0;

// Instruction-cache model.
void psx_icache_isc_store(uint32_t, uint32_t, uint32_t) {}

// Code-change tracking.
void dirty_ram_mark_kernel_write(uint32_t) {}
void text_guard_note_write(uint32_t, uint32_t, uint32_t) {}
void overlay_watch_note_write(uint32_t, uint32_t) {}
void dirty_ram_reset_for_boot(void) {}
void dirty_ram_mark_executable_range(uint32_t, uint32_t) {}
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
