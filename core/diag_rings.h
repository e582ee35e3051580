// Diagnostic rings and counters the guest execution core keeps for the
// debug server: the watched word at RAM offset 0x79D44, exception
// deliveries with their per-source counters, the async-RFE and nested-gate
// state, and the CD-ROM interrupt delivery count.
#pragma once

#include <cstdint>

extern "C" {

struct PsxD44Record {
  uint64_t seq;
  uint32_t new_value, old_value, store_pc;
  int32_t dma_depth, dma_ch;
  uint32_t dma_madr, dma_bcr, frame;
};
extern uint64_t g_d44_seq;
extern PsxD44Record g_d44_ring[32];

struct PsxIrqCtxRecord {
  uint64_t seq, cycle;
  uint32_t frame, istat, imask, sr, d44, cdrom_active, vblank;
  int32_t dma_depth;
  uint32_t take_pc, real_epc, exit_pc, exit_reason, same_thread, restored, v0_exit, v0_saved, v1_exit, v1_saved, ra_exit,
      ra_saved, redirects, entry_sp, pump_site;
  uint64_t exit_cycle;
};
extern uint64_t g_irqctx_seq;
extern PsxIrqCtxRecord g_irqctx_ring[4096];

// Per source (vblank, gpu, cdrom, dma, tmr0..2, sio0, sio1, spu, lightpen,
// sw): deliveries and cycles spent.
extern uint64_t g_exc_src_deliveries[12];
extern uint64_t g_exc_src_cycles[12];
extern uint64_t g_exc_exits_total, g_exc_cycles_total;

extern uint32_t g_async_rfe_resume_pc;
extern uint64_t g_async_rfe_set_count;
extern uint32_t g_sentinel_reach_async;
extern uint32_t g_pczero_async_rfe;
extern uint64_t g_nestgate_depth, g_nestgate_rfepend, g_nestgate_escreason, g_nestgate_iec;
extern uint64_t g_cdrom_deliver_count;
}
