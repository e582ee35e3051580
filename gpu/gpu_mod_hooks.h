// What the GPU asks of the mod runtime, as a record of hooks it registers:
// the per-VBlank work, the texture bank a packet selects and its precise
// vertices, and the translated-text patches laid over a CPU upload. Every
// slot may be null, and the GPU then draws as without mods: no VBlank work,
// no bank, no patch.
#pragma once

#include <cstdint>

extern "C" {
struct GpuModHooks {
  // Per VBlank: the mod VBlank counter and each plan plugin's VBlank callback.
  void (*on_vblank)(void);
  // Texture bank id carried by a GPU packet (0 none).
  int (*texture_packet_bank)(uint32_t source, const uint32_t* words, int count);
  // Non-zero with the float vertices (x, y pairs) and w values of a texture packet.
  int (*texture_packet_precision)(uint32_t source, float xy[6], float w[3]);
  // After a CPU upload, applies translated-text VRAM patches inside the rectangle.
  void (*vram_upload)(int x, int y, int w, int h);
};

// Copies the hooks in; null clears every slot.
void gpu_set_mod_hooks(const GpuModHooks* hooks);
}  // extern "C"
