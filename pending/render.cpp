// Stand-ins for the OpenGL renderer until it is built: it is not available,
// so renderer selection falls back to software.
#include "render/gl/gl_backend.h"

GpuBackend* gl_backend_get(void) { return nullptr; }
int gl_renderer_pillarbox_bg_mode(void) { return 0; }
void gl_renderer_bg_snapshot(int, int, int, int) {}
int gl_renderer_bg_rect_fresh(void) { return 0; }
void gl_renderer_bg_from_rgba(const uint32_t*, int, int, uint32_t) {}
int gl_renderer_select_texture_bank(int) { return 0; }
int gl_renderer_select_texture_bank_live_clut(int) { return 0; }
int gl_renderer_texture_banks_supported(void) { return 0; }
int gl_renderer_pgxp_render_wanted(void) { return 0; }
void gl_renderer_note_wide_triangle_recovery(int) {}
int gl_renderer_frame_generation(void) { return 0; }
void gl_renderer_fg_source(const GteFgSource**, const int*, const int*) {}

// Presentation settings: without the OpenGL renderer there is nothing to
// configure.
#include "render/gl/gl_renderer.h"

extern "C" {
void gl_renderer_set_texture_window_batching(int) {}
void gl_renderer_set_wide_fast(int) {}
void gl_renderer_set_pgxp_depth(int) {}
void gl_renderer_set_fmv_chroma_smoothing(int) {}
void gl_renderer_set_texture_lod(int, int) {}
void gl_renderer_set_accurate_blending(int) {}
void gl_renderer_set_pgxp_color_perspective(int) {}
void gl_renderer_set_pgxp_seam(int) {}
void gl_renderer_set_pgxp_depth_threshold(float) {}
void gl_renderer_set_scanlines(int, float) {}
void gl_renderer_set_crt(int, float, float) {}
void gl_renderer_set_display_aspect(int, int) {}
}

// The OpenGL renderer cannot bring up a context, so the host presents
// through SDL's software presenter; its settings are kept nowhere.
#include <cstdio>

// The dual-mode switch is stored as the renderer stores it, context or not.
static int s_gl_cpu_auth_dual = 0;

extern "C" {
bool gl_renderer_init_context(sdl::Window*) { return false; }
void gl_renderer_shutdown(void) {}
void gl_renderer_set_cpu_auth_dual(bool on) { s_gl_cpu_auth_dual = on ? 1 : 0; }
int gl_renderer_cpu_auth_dual(void) { return s_gl_cpu_auth_dual; }
void gl_renderer_restage_vram_after_savestate(void) {}
void gl_renderer_invalidate_present(void) {}
void gl_renderer_set_swap_interval(int) {}
void gl_renderer_set_dynamic_resolution(bool) {}
void gl_renderer_set_interpolation(bool, int, double, double, double) {}
void gl_renderer_set_interpolation_source(int) {}
void gl_renderer_set_bezel(const uint8_t*, int, int) {}
void gl_renderer_set_post_aa(int) {}
}

// HD textures: without the OpenGL renderer there is no render thread to wait
// for and no replacement texture cache.
#include "render/gl/gl_hd_textures.h"

extern "C" {
void gl_renderer_render_thread_sync(const char*) {}
int gl_renderer_fbo_peek_deferred(int, int, int, int, uint16_t*) { return 0; }
void gl_renderer_clear_hd_texture_cache(void) {}
int gl_renderer_hd_texture_cached(uint64_t, uint64_t, uint32_t*, uint32_t*) { return 0; }
void gl_renderer_set_hd_texture_mode(int) {}
}

// Without the OpenGL renderer the CPU copy of VRAM is the only copy, so it
// is always current.
void gl_renderer_sync_cpu(void) {}

// Without the OpenGL renderer there is no scaled target to read.
int gl_renderer_read_display_hires(int, int, int, int, uint32_t*, int, int* out_w, int* out_h) {
  if (out_w != nullptr) *out_w = 0;
  if (out_h != nullptr) *out_h = 0;
  return 0;
}

// Presentation through the OpenGL renderer: it brings up no context in this
// build, so the host frame never reaches these; they show nothing and refuse
// what can be refused.
#include "render/gl/gl_present.h"

extern "C" {
void gl_renderer_present_blank(void) {}
void gl_renderer_present_vram(int, int, int, int, int, int) {}
bool gl_renderer_present_wide_fbo(int, int, int, int) { return false; }
void gl_renderer_present(const uint32_t*, int, int, int, int, int) {}
void gl_renderer_set_fmv_filter(int) {}
void gl_renderer_note_present_depth24(int) {}
void gl_renderer_set_interpolation_suspended(int) {}
void gl_renderer_present_hold_last(void) {}
void gl_renderer_flush_cpu_uploads(void) {}
int gl_renderer_interpolation_owns_cadence(void) { return 0; }
void gl_renderer_set_present_thread(int, int) {}
bool gl_renderer_render_thread_start(int) { return false; }
void gl_renderer_frame_gen_configure(double, double) {}
void gl_renderer_set_frame_generation(int, int) {}
void gl_renderer_render_thread_frame_boundary(void) {}
void gl_renderer_fit_wide_aspect(int, int*, int*) {}
}

// Dynamic resolution: without the OpenGL renderer the scale never changes,
// no time is booked and no render thread runs.
#include "render/gl/gl_dynres.h"

extern "C" {
int gl_renderer_dynamic_resolution_ceiling(void) { return 0; }
void gl_renderer_dynres_stats(GlDynresStats* out) {
  if (out != nullptr) *out = GlDynresStats{};
}
int gl_renderer_step_internal_scale_now(int) { return 0; }
void gl_renderer_host_ledger(uint64_t out[6]) {
  for (int i = 0; i < 6; ++i) out[i] = 0;
}
void gl_renderer_render_thread_costs(uint64_t out[6]) {
  if (out == nullptr) return;
  for (int i = 0; i < 6; ++i) out[i] = 0;
}
int gl_renderer_render_thread_active(void) { return 0; }
void gl_renderer_render_thread_measure(int) {}
void gl_renderer_frame_gen_costs(uint64_t* generated, uint64_t* measured, uint64_t* cost_ns) {
  if (generated != nullptr) *generated = 0;
  if (measured != nullptr) *measured = 0;
  if (cost_ns != nullptr) *cost_ns = 0;
}
void gl_renderer_frame_gen_hold(int, double) {}
void rt_get_stats(RtStats* out) {
  if (out != nullptr) *out = RtStats{};
}
}

// The post-load probe's present counters: without the OpenGL renderer
// nothing is presented through it and the CPU copy of VRAM is the only one.
#include "render/gl/gl_probe.h"

extern "C" {
void gl_renderer_present_probe_reset(void) {}
void gl_renderer_present_probe_take(uint64_t* skips, uint64_t* swaps, uint64_t* dirty_marks, int32_t* forced) {
  if (skips != nullptr) *skips = 0;
  if (swaps != nullptr) *swaps = 0;
  if (dirty_marks != nullptr) *dirty_marks = 0;
  if (forced != nullptr) *forced = 0;
}
int gl_renderer_present_rect_dirty(int, int, int, int) { return 0; }
}
