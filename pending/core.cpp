// Stand-ins for guest execution core services not built yet.
//
// They behave as the console does without the feature: no dispatcher runs
// guest code, no exception handler is ever running, DMA moves nothing and
// has no events, the instruction cache is not modelled, code-change
// tracking keeps nothing, no BIOS backend is active and the guest cycle
// scale is 1.
#include "core/dirty_ram.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/psx_bios_registry.h"
#include "core/psx_cycles.h"
#include "core/psx_generated.h"
#include "core/psx_icache.h"

extern "C" {

void OpenBIOS_psx_dispatch(CPUState*, uint32_t) {}
void OpenBIOS_psx_dispatch_call(CPUState*, uint32_t, uint32_t) {}

// Interrupt delivery.
int psx_get_in_exception(void) { return 0; }

// DMA controller.
int32_t g_dma_exec_depth = 0;
int32_t g_dma_cur_ch = -1;
uint32_t g_dma_cur_madr = 0;
uint32_t g_dma_cur_bcr = 0;
uint32_t g_dma_initiator_pc = 0;
void dma_advance(uint32_t) {}
uint32_t dma_cycles_to_internal_event(void) { return 0xFFFFFFFFu; }
uint32_t dma_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
uint32_t dma_read(uint32_t) { return 0; }
void dma_write(uint32_t, uint32_t) {}
void dma_write_masked(uint32_t, uint32_t, uint32_t) {}
int dma_cdrom_transfer_active(void) { return 0; }

// Instruction-cache model.
void psx_icache_isc_store(uint32_t, uint32_t, uint32_t) {}

// Code-change tracking.
void dirty_ram_mark_kernel_write(uint32_t) {}
void text_guard_note_write(uint32_t, uint32_t, uint32_t) {}
void overlay_watch_note_write(uint32_t, uint32_t) {}
void dirty_ram_reset_for_boot(void) {}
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
