// The GPU emulation: its two ports, status words and the per-VBlank step.
#pragma once

#include <cstdint>

extern "C" {
// Next GPUREAD word (32-bit read of 0x1F801810).
uint32_t gpu_read_gpuread(void);
// GPUSTAT (32-bit read of 0x1F801814).
uint32_t gpu_read_gpustat(void);
// Remembers the guest address the next GP0 word comes from.
void gpu_set_gp0_source(uint32_t address);
// One GP0 command or data word.
void gpu_write_gp0(uint32_t word);
// One GP1 control word.
void gpu_write_gp1(uint32_t word);
// The per-frame GPU step, run once for every VBlank raised.
void gpu_vblank_tick(void);
// Runs a pending deferred host present; drops one (after a restore).
void gpu_vblank_flush_present(void);
void gpu_vblank_clear_deferred_present(void);
}
