// Stand-ins for the parts of the OpenGL renderer not built yet: the
// pillarbox background, precise-vertex rendering and frame generation.
#include "render/gl/gl_backend.h"

int gl_renderer_pillarbox_bg_mode(void) { return 0; }
void gl_renderer_bg_snapshot(int, int, int, int) {}
int gl_renderer_bg_rect_fresh(void) { return 0; }
void gl_renderer_bg_from_rgba(const uint32_t*, int, int, uint32_t) {}
int gl_renderer_pgxp_render_wanted(void) { return 0; }
int gl_renderer_frame_generation(void) { return 0; }
void gl_renderer_fg_source(const GteFgSource**, const int*, const int*) {}

// Presentation settings: without the OpenGL renderer there is nothing to
// configure.
#include "render/gl/gl_renderer.h"

extern "C" {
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

// Presentation settings of the OpenGL renderer not built yet; they are kept
// nowhere.
#include <cstdio>

extern "C" {
void gl_renderer_invalidate_present(void) {}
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
void gl_renderer_clear_hd_texture_cache(void) {}
int gl_renderer_hd_texture_cached(uint64_t, uint64_t, uint32_t*, uint32_t*) { return 0; }
}

// Without the OpenGL renderer there is no scaled target to read.
int gl_renderer_read_display_hires(int, int, int, int, uint32_t*, int, int* out_w, int* out_h) {
  if (out_w != nullptr) *out_w = 0;
  if (out_h != nullptr) *out_h = 0;
  return 0;
}

// Presentation through the OpenGL renderer is not built yet: these show
// nothing and refuse what can be refused.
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
int gl_renderer_interpolation_owns_cadence(void) { return 0; }
void gl_renderer_set_present_thread(int, int) {}
bool gl_renderer_render_thread_start(int) { return false; }
void gl_renderer_frame_gen_configure(double, double) {}
void gl_renderer_set_frame_generation(int, int) {}
void gl_renderer_render_thread_frame_boundary(void) {}
}
