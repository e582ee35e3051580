// The OpenGL renderer's backend tables.
#pragma once

#include <cstdint>

struct GpuBackend;
struct GteFgSource;

// The recording table while the render thread runs, else the direct table;
// null when the OpenGL renderer is not available. Both tables fill the
// feature and presentation slots with the functions below and those of
// gl_present.h.
GpuBackend* gl_backend_get(void);
// The presentation slots whose renderer functions have other signatures.
int gl_backend_present_wide(int x, int y, int h, int aa);
void gl_backend_present_cpu(const uint32_t* pixels, int w, int h, int aa, int flag43, int fmv_filter,
                            int depth24);
// The pillarbox fill mode is the background snapshot.
int gl_renderer_pillarbox_bg_mode(void);
// The pillarbox background: a VRAM snapshot, its freshness, or a CPU picture.
void gl_renderer_bg_snapshot(int x, int y, int width, int height);
int gl_renderer_bg_rect_fresh(void);
void gl_renderer_bg_from_rgba(const uint32_t* rgba, int width, int height, uint32_t key);
// Mod texture banks for the following textured draws (0 none); 0 when it cannot.
int gl_renderer_select_texture_bank(int bank);
int gl_renderer_select_texture_bank_live_clut(int bank);
int gl_renderer_texture_banks_supported(void);
// Precise-vertex render features and frame generation.
int gl_renderer_pgxp_render_wanted(void);
void gl_renderer_note_wide_triangle_recovery(int flag);
int gl_renderer_frame_generation(void);
void gl_renderer_fg_source(const GteFgSource* sources[3], const int* x, const int* y);

// The last slots of both tables, from refresh on: the same functions, since
// drawing through the render thread's records or directly changes neither
// the renderer's features nor how it presents (the render-thread hold and
// the VRAM peek deal with the render thread themselves).
#define GL_BACKEND_SHARED_SLOTS \
  gl_backend_get, \
  gl_renderer_pillarbox_bg_mode, \
  gl_renderer_bg_snapshot, \
  gl_renderer_bg_rect_fresh, \
  gl_renderer_bg_from_rgba, \
  gl_renderer_select_texture_bank, \
  gl_renderer_select_texture_bank_live_clut, \
  gl_renderer_texture_banks_supported, \
  gl_renderer_pgxp_render_wanted, \
  gl_renderer_note_wide_triangle_recovery, \
  gl_renderer_frame_generation, \
  gl_renderer_fg_source, \
  gl_renderer_present_blank, \
  gl_renderer_present_vram, \
  gl_backend_present_wide, \
  gl_backend_present_cpu, \
  gl_renderer_flush_cpu_uploads, \
  gl_renderer_sync_cpu, \
  gl_renderer_set_interpolation_suspended, \
  gl_renderer_render_thread_sync, \
  gl_renderer_fbo_peek_deferred,
