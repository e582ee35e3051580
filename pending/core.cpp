// Stand-ins for guest execution core services not built yet.
//
// They behave as the console does without the feature: DMA moves nothing and
// has no events, no BIOS call is emulated and the VSync-query acceleration
// never takes over.
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/psx_bios_hle.h"
#include "core/psx_cycles.h"
#include "core/psx_vsync_query.h"

extern "C" {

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

// Savestate loader flag.
int g_boot_state_cpu_timing_restored = 0;

}  // extern "C"
