// Mod services that act on the emulated console from a hook: guest calls
// (charged or in an uncharged window), block writes into guest RAM, the
// SPU's private voices and sample banks, sound RAM upload and a VRAM image
// upload done the way the console library's image loader does it. All
// refuse bad ranges with 0 and never throw.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {

// Runs the guest function at fn with a0..a3 and ra = ret; every register,
// pc, hi and lo are put back afterwards and the function's v0 returned.
uint32_t psx_mod_call_guest(CPUState* cpu, uint32_t fn, uint32_t ret, uint32_t a0, uint32_t a1, uint32_t a2,
                            uint32_t a3);
// The same inside an uncharged window: guest time stays frozen unless the
// call runs past limit cycles (0: no limit). charged is 1 when time thawed;
// cycles is what the window counted (0 when it could not open, inside
// another window).
uint32_t psx_mod_call_guest_uncharged_counted(CPUState* cpu, uint32_t fn, uint32_t ret, uint32_t a0, uint32_t a1,
                                              uint32_t a2, uint32_t a3, uint32_t limit, int* charged,
                                              uint64_t* cycles);
uint32_t psx_mod_call_guest_uncharged(CPUState* cpu, uint32_t fn, uint32_t ret, uint32_t a0, uint32_t a1,
                                      uint32_t a2, uint32_t a3, uint32_t limit, int* charged);

// length bytes into RAM as host stores (bytes, then words, then bytes).
int psx_mod_host_write_ram(uint32_t address, const void* data, uint32_t length);
// Words into RAM as CD-ROM DMA would load them; tag >= 0 is logged.
int psx_mod_dma_write_ram(uint32_t address, const void* data, uint32_t length, int tag);

int psx_mod_spu_sample_bank(int bank, const void* data, uint32_t length);
int psx_mod_spu_bind_voice_bank(int voice, int bank);
int psx_mod_spu_private_voice_play(int voice, int bank, const uint16_t* regs, int mode);
void psx_mod_spu_private_voice_stop(uint32_t mask);
int psx_mod_spu_private_voice_volume(int voice, uint16_t left, uint16_t right);
uint32_t psx_mod_spu_private_voice_active(void);

// Guest words into sound RAM by manual transfer; stop_after ends the
// transfer mode afterwards.
int psx_mod_spu_upload(uint32_t spu_address, uint32_t guest_address, uint32_t bytes, int stop_after);
// A width x height 16-bit image at a guest address into VRAM at (x, y).
int psx_mod_psyq_load_image(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t guest_address);

}  // extern "C"
