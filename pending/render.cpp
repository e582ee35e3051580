// Stand-ins for the parts of the OpenGL renderer not built yet: precise-vertex
// rendering and frame generation.
#include "render/gl/gl_backend.h"

int gl_renderer_pgxp_render_wanted(void) { return 0; }
int gl_renderer_frame_generation(void) { return 0; }
void gl_renderer_fg_source(const GteFgSource**, const int*, const int*) {}

// Presentation settings: without the OpenGL renderer there is nothing to
// configure.
#include "render/gl/gl_renderer.h"

extern "C" {
void gl_renderer_set_pgxp_depth(int) {}
void gl_renderer_set_pgxp_color_perspective(int) {}
void gl_renderer_set_pgxp_seam(int) {}
void gl_renderer_set_pgxp_depth_threshold(float) {}
// No precise depth buffer, so nothing is drawn or cleared through it.
int gl_renderer_get_pgxp_depth(void) { return 0; }
// No render thread and no frame generation: nothing to report.
int gl_renderer_render_thread_json(char* buf, int size) {
  if (buf != nullptr && size > 0) buf[0] = '\0';
  return 0;
}
int gl_renderer_frame_gen_json(char* buf, int size) {
  if (buf != nullptr && size > 0) buf[0] = '\0';
  return 0;
}
void gl_renderer_pgxp_render_stats(uint64_t* depth_tris, uint64_t* depth_clears, uint64_t* seam_tris) {
  if (depth_tris != nullptr) *depth_tris = 0;
  if (depth_clears != nullptr) *depth_clears = 0;
  if (seam_tris != nullptr) *seam_tris = 0;
}
void gl_renderer_pgxp_depth_clear_reasons(uint64_t out[5]) {
  for (int i = 0; i < 5; ++i) out[i] = 0;
}
}

// Dynamic resolution of the OpenGL renderer is not built yet; the setting is
// kept nowhere.
extern "C" {
void gl_renderer_set_dynamic_resolution(bool) {}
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

// The render thread's mode, the present thread and frame generation are not
// built yet: these refuse what can be refused and do nothing else.
#include "render/gl/gl_present.h"

extern "C" {
void gl_renderer_set_present_thread(int, int) {}
bool gl_renderer_render_thread_start(int) { return false; }
void gl_renderer_frame_gen_configure(double, double) {}
void gl_renderer_set_frame_generation(int, int) {}
void gl_renderer_render_thread_frame_boundary(void) {}
}

// The renderer's switches and diagnostics without a context: the switches
// are stored as the renderer stores them and read back; every ring, counter
// and aggregate is empty, and the raw VRAM surface cannot be read.
#include <cstring>

#include "render/gl/gl_debug.h"

namespace {
struct GlSwitches {
  int lod = 0;
  int aniso = 1;
  int accurate_blending = 0;
  int ws_ablate = 0;
  int wide_fast = 0;
  int texwin_batching = 0;
  int pass_dump_count = 0;
  char pass_dump_folder[400] = {};
  int pass_force_refuse = 0;
  int stereo_dump_count = 0;
  char stereo_dump_folder[400] = {};
};
GlSwitches s_gl;

void store_folder(char* dst, size_t cap, const char* folder) {
  std::strncpy(dst, folder, cap - 1);
  dst[cap - 1] = '\0';
}
}  // namespace

extern "C" {
void gl_renderer_set_texture_lod(int lod, int aniso) {
  s_gl.lod = lod != 0 ? 1 : 0;
  s_gl.aniso = aniso < 1 ? 1 : (aniso > 16 ? 16 : aniso);
}
int gl_renderer_texture_lod(void) { return s_gl.lod; }
int gl_renderer_anisotropy(void) { return s_gl.aniso; }
void gl_renderer_set_accurate_blending(int on) { s_gl.accurate_blending = on != 0 ? 1 : 0; }
int gl_renderer_accurate_blending(void) { return s_gl.accurate_blending; }
void gl_renderer_set_ws_ablate(int mode) { s_gl.ws_ablate = mode >= 4 || mode < 0 ? 0 : mode; }
int gl_renderer_get_ws_ablate(void) { return s_gl.ws_ablate; }
void gl_renderer_set_wide_fast(int on) { s_gl.wide_fast = on != 0 ? 1 : 0; }
int gl_renderer_get_wide_fast(void) { return s_gl.wide_fast; }

void gl_renderer_pass_diag(GlPassDiag* out) {
  if (out != nullptr) *out = GlPassDiag{};
}
void gl_renderer_pass_plan_diag(GlPassPlanDiag* out) {
  if (out != nullptr) *out = GlPassPlanDiag{};
}
uint64_t gl_renderer_pass_journaled(void) { return 0; }
uint64_t gl_renderer_pass_backups_reused(void) { return 0; }
uint32_t gl_renderer_pass_image_textures(uint64_t* bytes) {
  if (bytes != nullptr) *bytes = 0;
  return 0;
}
void gl_renderer_pass_dump_arm(const char* folder, int count) {
  if (folder != nullptr && folder[0] != '\0' && count > 0) {
    store_folder(s_gl.pass_dump_folder, sizeof s_gl.pass_dump_folder, folder);
    s_gl.pass_dump_count = count;
  } else {
    s_gl.pass_dump_count = 0;
  }
}
void gl_renderer_pass_force_refuse(int on) { s_gl.pass_force_refuse = on != 0 ? 1 : 0; }
void gl_renderer_stereo_diag(GlStereoDiag* out) {
  if (out != nullptr) *out = GlStereoDiag{};
}
int gl_renderer_stereo_capture_records(GlStereoCapture*, int) { return 0; }
void gl_renderer_stereo_dump_arm(const char* folder, int count) {
  if (folder != nullptr && folder[0] != '\0' && count > 0) {
    store_folder(s_gl.stereo_dump_folder, sizeof s_gl.stereo_dump_folder, folder);
    s_gl.stereo_dump_count = count > 100 ? 100 : count;
  } else {
    s_gl.stereo_dump_count = 0;
  }
}
}

// Mods reach OpenXR through the renderer, which refuses while a render pass
// runs or an OpenXR frame is open; neither happens without it.
#include "host/psx_openxr.h"

extern "C" {
int psx_mod_openxr_enable(int enable) { return psx_openxr_enable(enable); }
void psx_mod_openxr_recenter(void) { psx_openxr_recenter(); }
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
}
