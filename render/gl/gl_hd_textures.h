// The OpenGL renderer's side of HD texture replacement: its render-thread
// hand-over, its cache of replacement textures and its native VRAM
// authority, which it registers with the texture-pack front end.
#pragma once

#include <cstdint>

extern "C" {
// From another thread while the render thread runs: waits until it is idle
// and holds it for the caller (the tag names the reason); otherwise nothing.
void gl_renderer_render_thread_sync(const char* tag);
// Drops every cached replacement texture.
void gl_renderer_clear_hd_texture_cache(void);
// 1 with the size when a texture of that key and generation is cached.
int gl_renderer_hd_texture_cached(uint64_t key, uint64_t generation, uint32_t* width, uint32_t* height);
// The renderer's native VRAM authority for HD textures on or off.
void gl_renderer_set_hd_texture_mode(int on);
// Hands the four functions above to the texture-pack front end
// (gpu_hd_textures_set_gl_side). Done when this module is loaded, and again
// by start-up.
void gl_hd_textures_register(void);
}
