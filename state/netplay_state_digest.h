// State digests: CRC-32 values over parts of the emulated machine, cheap to
// compare frame by frame between two runs. Each device digest reads the
// same bytes the savestate container stores (the devices' snapshot
// writers), so a digest changes exactly when the saved state would.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

struct NetplayCoreDigestParts {
  uint32_t cpu;    // registers (pc as the caller leaves it), SR, Cause, EPC, GTE
  uint32_t clk;    // cycle count, I_STAT, I_MASK, cycles since VBlank, icache tags
  uint32_t tim;    // root counters
  uint32_t ram;    // main RAM
  uint32_t dirty;  // dirty-RAM bitmap
  uint32_t mod;    // the mod layer's own digest, 0 without one
  uint32_t core;   // digest of the above
};
static_assert(sizeof(NetplayCoreDigestParts) == 28);

extern "C" {
void netplay_core_digest_parts(const CPUState* ctx, NetplayCoreDigestParts* out);
uint32_t netplay_core_digest(const CPUState* ctx);
uint32_t netplay_av_digest(void);
uint32_t netplay_cdrom_digest(void);
uint32_t netplay_spu_regs_digest(void);
uint32_t netplay_spu_digest(void);
uint32_t netplay_mdec_digest(void);
uint32_t netplay_aux_digest(void);
uint32_t netplay_spad_digest(void);
uint32_t netplay_dma_digest(void);
uint32_t netplay_sio_digest(void);
// R (port registers), P (pads), M (memory cards), T (protocol and pacing)
// and the tail (pending interrupt); all zero when the part ends are unusable.
void netplay_sio_digest_parts(uint32_t out[5]);
uint32_t netplay_baseline_ext_digest(void);
uint32_t netplay_master_digest(const CPUState* ctx);
}
