// The mod texture banks as the OpenGL renderer reads them: a bank's pixels
// when a draw first selects it, whether a draw sampling a bank may join a
// batch, and whether the title's netplay profile needs the banks. The mod
// runtime registers the answers at start-up. Every slot may be null, and the
// renderer then draws as without mods: no bank has pixels, no bank draw is
// batched, netplay needs no banks. The batch check runs once per textured
// draw: one load and a branch.
#pragma once

#include <cstdint>

extern "C" {
struct GlTextureBankHooks {
  // The bank's pixels (16-bit VRAM format) and size; null and 0 x 0 while undefined.
  const uint16_t* (*pixels)(uint32_t bank, int* width, int* height);
  int (*batchable)(int bank_selected, int mask_check, uint32_t blending);
  int (*netplay_requires_banks)(void);
};

// The registered answers (all null until the mod runtime registers).
extern GlTextureBankHooks g_gl_texture_bank_hooks;
// Copies the answers in; null clears every slot.
void gl_renderer_set_texture_bank_hooks(const GlTextureBankHooks* hooks);

inline const uint16_t* gl_texture_bank_pixels(uint32_t bank, int* width, int* height) {
  if (g_gl_texture_bank_hooks.pixels != nullptr) return g_gl_texture_bank_hooks.pixels(bank, width, height);
  *width = 0;
  *height = 0;
  return nullptr;
}
inline int gl_texture_bank_batchable(int bank_selected, int mask_check, uint32_t blending) {
  return g_gl_texture_bank_hooks.batchable != nullptr
             ? g_gl_texture_bank_hooks.batchable(bank_selected, mask_check, blending)
             : 0;
}
inline int gl_texture_bank_netplay_required(void) {
  return g_gl_texture_bank_hooks.netplay_requires_banks != nullptr ? g_gl_texture_bank_hooks.netplay_requires_banks()
                                                                   : 0;
}
}  // extern "C"
