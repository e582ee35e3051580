// The OpenGL renderer's VRAM side as tools, tests and the debug server see
// it: scale report, coherency queries, batch statistics, the entry-point
// loader and the internal-scale choice. No GL header is needed here.
#pragma once

#include <cstdint>

// An inclusive VRAM rectangle; valid 0 means empty.
struct VramRect {
  int32_t x0, y0, x1, y1;
  int32_t valid;
};
static_assert(sizeof(VramRect) == 20, "five 32-bit integers");

// Clamps the rectangle to VRAM and merges it (bounding box); empty ones are ignored.
void rect_add(VramRect* r, int x0, int y0, int x1, int y1);

// The scale report, in this order (21 integers).
struct GlScaleInfo {
  int32_t requested_scale;
  int32_t effective_scale;
  int32_t gl_max_scale;
  int32_t gl_max_dim;
  int32_t gl_clamp_reason;
  int32_t gl_alloc_retries;
  int32_t gl_budget_mib;
  int32_t fbo_w, fbo_h;
  int32_t window_pixel_w, window_pixel_h;
  int32_t hr_scale;
  int32_t windowed;
  int32_t hires_window_x, hires_window_w;
  int32_t hires_fbo_w, hires_fbo_h;
  int32_t hires_window_grows;
  int32_t hires_window_tiles;
  int32_t hires_window_mib;
  int32_t alloc_scale;
};
static_assert(sizeof(GlScaleInfo) == 21 * 4, "21 consecutive integers");

// The outcome of the internal-scale choice for a request, GPU limit and budget.
struct GlScaleChoice {
  int surface_scale;  // S
  int out_scale;      // the displayed picture's scale
  int window;         // the high-resolution window replaces the full surface
  int window_scale;   // W (0 when no window level fits)
  int clamp_reason;   // 1 texture limit, 2 memory budget, 4 ceiling
};
// hires_env: PSX_GL_HIRES_WINDOW's value (null when unset).
GlScaleChoice gl_scale_choose(int requested, int max_dim, uint64_t budget_bytes, const char* hires_env);
// The GPU maximum from the four limits and PSX_GL_MAX_DIM's value (null when unset).
int gl_scale_max_dim(int max_tex, int max_rb, int max_vp_w, int max_vp_h, const char* max_dim_env);
// The budget in bytes from PSX_GL_VRAM_BUDGET_MB's value (null when unset).
uint64_t gl_scale_budget(const char* budget_env);
// The highest scale the GPU could reach (the report's gl_max_scale).
int gl_scale_max_reach(int max_dim, uint64_t budget_bytes);
// The scratch size chosen at initialisation for a surface scale.
void gl_scale_scratch_size(int scale, int* w, int* h);

// The entry-point loader (the render platform's by default); tests replace
// it to hide entry points. Null restores the default.
using GlProcLoader = void* (*)(const char* name);
void gl_renderer_set_proc_loader(GlProcLoader loader);

extern "C" {
int gl_renderer_get_swap_interval(void);
int gl_renderer_scale_info(GlScaleInfo* out);

// Batching.
int gl_renderer_get_texture_window_batching(void);
void gl_renderer_batch_diag(uint64_t out[9]);
int gl_renderer_batch_sites(int flat, uint32_t* ids, uint64_t* counts, int max);
// Low 32 bits: the batch-key semi value; high 32 bits: flush right after.
uint64_t gl_batch_classify(int semi, int mask_check, int batchable);
const char* gl_batch_policy_name(void);

// Coherency.
uint64_t gl_renderer_coh_total(void);
int gl_renderer_coh_get(uint64_t n, void* record16);
int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* out);
int gl_renderer_vram_diff(uint32_t* mismatches, int box[4], int sample_xy[16], uint16_t sample_words[16]);
void gl_renderer_diag(int* gpu_dirty, int upload[5], int pack[5]);
double gl_renderer_perf_prim_split(void);
int gl_renderer_perf_aggregate(int selector, void* record144);
// The runtime upload counters (counted while PSX_RUNTIME_PERF_DIAG is on):
// flushes, rectangles, pixels, conversion, upload and blit ticks of the
// performance counter. No guard: the host's report reads them on the main
// thread while the render thread uploads.
void gl_renderer_runtime_diag(uint64_t out[6]);
uint64_t gl_renderer_wide_triangle_recovery_count(void);

// The internal scale in force and the surface scale (0 when not ready).
int gl_renderer_output_scale(void);
int gl_renderer_surface_scale(void);
}
