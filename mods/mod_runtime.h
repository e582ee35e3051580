// Mod runtime: the services the GPU calls.
#pragma once

#include <cstdint>

extern "C" {
// After a CPU upload, applies translated-text VRAM patches inside the rectangle.
void text_xlate_vram_upload(int x, int y, int w, int h);
// Per VBlank: the mod VBlank counter and each plan plugin's VBlank callback.
void mod_runtime_on_vblank(void);
// Texture bank id carried by a GPU packet (0 none).
int mod_texture_packet_bank(uint32_t source, const uint32_t* words, int count);
// Non-zero with the float vertices (x, y pairs) and w values of a texture packet.
int mod_texture_packet_precision(uint32_t source, float xy[6], float w[3]);
}
