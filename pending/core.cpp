// Stand-ins for guest execution core services not built yet.
//
// They behave as the console does without the feature: no exception handler
// is ever running and no interrupt is delivered, an address without code
// ends the flow, DMA moves nothing and has no events, the instruction cache
// is not modelled, no BIOS call is emulated, the VSync-query acceleration
// never takes over and the guest cycle scale is 1.
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/psx_bios_hle.h"
#include "core/psx_cycles.h"
#include "core/psx_exceptions.h"
#include "core/psx_generated.h"
#include "core/psx_icache.h"
#include "core/psx_vsync_query.h"

extern "C" {

// Interrupt delivery.
bool psx_get_in_exception(void) { return false; }
void psx_check_interrupts(CPUState*) {}
void psx_check_interrupts_at(CPUState*, uint32_t) {}
void psx_check_interrupts_dispatch_entry(CPUState*, uint32_t) {}
void psx_rfe_escape_check(CPUState*) {}

// Traps.
void psx_unknown_dispatch(CPUState* ctx, uint32_t, uint32_t) { ctx->pc = 0; }

// BIOS call emulation and the VSync-query acceleration.
void psx_bios_hle_configure(int, int) { g_psx_bios_hle_hook = nullptr; }
int psx_vsync_query_hle_try(CPUState*, uint32_t) { return 0; }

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
uint32_t dma_cycles_to_deliverable_irq(uint32_t) { return 0xFFFFFFFFu; }

// Instruction-cache model.
void psx_icache_isc_store(uint32_t, uint32_t, uint32_t) {}
void psx_icache_fetch(CPUState*, uint32_t) {}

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
