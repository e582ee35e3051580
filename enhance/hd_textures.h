// HD texture replacement: the texture-pack front end. One session at most
// binds a pack root to both pack layouts; the GPU's renderer wrappers feed it
// VRAM events and the OpenGL renderer asks it for a replacement per draw.
#pragma once

#include <cstddef>
#include <cstdint>

#include "enhance/hd_texture_types.h"

struct HdTextureDiag {
  const char* root;  // "" without a session
  uint32_t active;
  uint32_t replacements;
  uint32_t dump;    // dumps on and no failed dump
  uint32_t format;  // 1 "Hashes.ini" layout open, else 2
  uint64_t draw_queries;
  uint64_t matched_draws;
  uint64_t ready_draws;
  uint64_t applied_draws;
  uint64_t dumped_textures;
  uint64_t replacement_count;
  const char* diagnostic;
  uint64_t pending_dump_sources;
  uint64_t composition_hits;
  uint64_t composition_builds;
  uint64_t composition_pixels;
  uint64_t gl_uploads;
  uint64_t gl_evictions;
  uint64_t decoded_images;
  uint64_t decode_evictions;
  uint64_t decoded_bytes;
};

// The OpenGL renderer's services the front end calls: its render-thread
// hold, its cache of replacement textures and its native VRAM authority.
// The renderer registers them at start-up, whichever renderer is current
// (the authority and the cache outlive a change of renderer); tests put
// their own in to watch the calls. A null slot is a renderer that is not
// there: nothing to hold, nothing cached, no authority to set.
struct HdTexturesGlSide {
  void (*render_thread_sync)(const char* tag);
  void (*clear_cache)(void);
  int (*cached)(uint64_t key, uint64_t generation, uint32_t* width, uint32_t* height);
  void (*set_mode)(int on);
};

extern "C" {

// Session and switching.
int gpu_hd_textures_configure(const char* root, int replacements, int dumps, char* error, size_t error_size);
int gpu_hd_textures_configure_async(const char* root, int replacements, int dumps);
void gpu_hd_textures_poll_async(void);
int gpu_hd_textures_reload(char* error, size_t error_size);
void gpu_hd_textures_shutdown(void);
void gpu_hd_textures_set_dump_enabled(int on);
void gpu_hd_textures_reset_tracking(void);
int gpu_hd_textures_replacements_enabled(void);
// Dumping of guest textures is on.
int gpu_hd_textures_dump_enabled(void);
// Replacements or dumps are on.
int gpu_hd_textures_active(void);
void gpu_hd_textures_get_diag(HdTextureDiag* diag);
void gpu_hd_textures_note_applied(void);
void gpu_hd_textures_note_gl_cache(int evicted);

// VRAM events and the residency block.
// Binds the VRAM mirror and resets upload tracking.
void gpu_hd_textures_set_vram(uint16_t* vram);
void gpu_hd_textures_bind_vram(uint16_t* vram);
void gpu_hd_textures_suppress_dumps(int on);
void gpu_hd_textures_begin_upload(int x, int y, int w, int h);
void gpu_hd_textures_invalidate(int x, int y, int w, int h);
void gpu_hd_textures_track_upload(int x, int y, int w, int h, const uint16_t* pixels);
void gpu_hd_textures_begin_copy(int sx, int sy, int dx, int dy, int w, int h);
void gpu_hd_textures_end_copy(void);
void gpu_hd_textures_restage(void);
int gpu_hd_textures_residency_save(uint8_t** block, size_t* length);
int gpu_hd_textures_residency_load(const uint8_t* block, size_t length);

// Per-draw lookup. texel_box is {u_min, v_min, u_max, v_max}, inclusive.
bool gpu_hd_textures_acquire_gl_draw(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const int texel_box[4],
                                     uint32_t texture_window, int semi, GpuHdTextureImage* image);
bool gpu_hd_textures_acquire_draw(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const int texel_box[4],
                                  uint32_t texture_window, int semi, GpuHdTextureImage* image);
void gpu_hd_textures_release_image(GpuHdTextureImage* image);
// A textured draw, for dumping.
void gpu_hd_textures_observe_draw(int texpage, int clut_x, int clut_y, const int texel_box[4],
                                  uint32_t texture_window, int semi);
int gpu_hd_textures_describe(int texpage, int clut_x, int clut_y, const int texel_box[4], uint32_t texture_window,
                             int semi, char* text, size_t size);
int gpu_hd_textures_tracking_summary(char* text, size_t size);

}  // extern "C"

// Replaces the OpenGL side; null clears every slot.
void gpu_hd_textures_set_gl_side(const HdTexturesGlSide* side);
// Tests: called on a live-switch builder thread with its request number, at
// stage 0 once the session is built and before the result is published, at
// stage 1 after the publication step (null: none).
void gpu_hd_textures_set_builder_hook(void (*hook)(uint64_t request, int stage));
// Tests: the clock of the synchronous-decode allowance, in nanoseconds (null:
// the support clock).
void gpu_hd_textures_set_clock(uint64_t (*clock_ns)(void));
