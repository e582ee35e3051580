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
