// The OpenGL renderer's backend tables.
#pragma once

#include <cstdint>

struct GpuBackend;
struct GteFgSource;

// The recording table while the render thread runs, else the direct table;
// null when the OpenGL renderer is not available.
GpuBackend* gl_backend_get(void);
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
