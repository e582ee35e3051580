// Texture banks: pictures in the console's 16-bit VRAM pixel format that a
// mod supplies from the host, which the OpenGL renderer samples instead of
// VRAM, selected per triangle by the bank id carried in GP0 packets built
// in registered texture-packet arenas. A packet may carry a "1PTH"
// extension with perspective weights and sub-pixel vertex positions.
#pragma once

#include <cstdint>

extern "C" {

// For mods. A bank id selects by its low 16 bits (0 is never a bank); a
// defined bank never changes, and all banks together stay within 256 MiB.
int psx_mod_define_texture_bank(uint32_t bank, uint32_t width, uint32_t height, const uint16_t* pixels);
// Called on first use of an undefined bank so that it can define it.
void psx_mod_set_texture_bank_resolver(void (*resolver)(uint32_t bank, int* width, int* height));
void psx_mod_set_texture_bank_batching(int on);
// Guest memory for texture packets (at least 40 bytes, at most 16 arenas).
uint32_t psx_mod_alloc_texture_packet_memory(uint32_t length, uint32_t alignment);

// For the renderer: the bank's pixels and size (null and 0 x 0 while
// undefined), and whether a draw sampling a bank may be batched.
const uint16_t* mod_texture_bank_pixels(uint32_t bank, int* width, int* height);
int mod_texture_bank_batchable(int bank_selected, int mask_check, uint32_t blending);

}  // extern "C"
