// Stand-ins for the parts of the OpenGL renderer not built yet: the render
// thread and the pass API.
#include "render/gl/gl_renderer.h"

extern "C" {
// No render thread and no frame generation: nothing to report.
int gl_renderer_render_thread_json(char* buf, int size) {
  if (buf != nullptr && size > 0) buf[0] = '\0';
  return 0;
}
}

// HD textures: without a render thread there is nothing to wait for.
#include "render/gl/gl_hd_textures.h"

extern "C" {
void gl_renderer_render_thread_sync(const char*) {}
}

// Without the OpenGL renderer there is no scaled target to read.
int gl_renderer_read_display_hires(int, int, int, int, uint32_t*, int, int* out_w, int* out_h) {
  if (out_w != nullptr) *out_w = 0;
  if (out_h != nullptr) *out_h = 0;
  return 0;
}

// The render thread's mode and the present thread are not built yet: these
// refuse what can be refused and do nothing else.
#include "render/gl/gl_present.h"

extern "C" {
void gl_renderer_set_present_thread(int, int) {}
bool gl_renderer_render_thread_start(int) { return false; }
void gl_renderer_render_thread_frame_boundary(void) {}
}

// The renderer's switches and diagnostics without a context: the switches
// are stored as the renderer stores them and read back; every ring, counter
// and aggregate is empty, and the raw VRAM surface cannot be read.
#include <cstring>

#include "render/gl/gl_debug.h"

namespace {
struct GlSwitches {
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

// The render thread's costs: no render thread runs.
#include "render/gl/gl_dynres.h"

extern "C" {
void gl_renderer_render_thread_costs(uint64_t out[6]) {
  if (out == nullptr) return;
  for (int i = 0; i < 6; ++i) out[i] = 0;
}
int gl_renderer_render_thread_active(void) { return 0; }
void gl_renderer_render_thread_measure(int) {}
}

// Mod render transactions: without the renderer's pass images nothing can
// be captured, so every kind answers "not ready" and refuses to begin.
#include <chrono>

#include "render/gl/gl_pass.h"

extern "C" {
int gl_renderer_pass_unavailable(void) { return 1; }
int gl_renderer_stereo_unavailable(void) { return 1; }
int gl_renderer_local_view_unavailable(void) { return 1; }
int gl_renderer_pass_plan(uint32_t, uint32_t, uint32_t*, uint32_t, uint32_t* dropped) {
  if (dropped != nullptr) *dropped = 0;
  return 0;
}
int gl_renderer_pass_begin(int, int, int, int, int, uint32_t, int) { return 0; }
void gl_renderer_pass_begin_diag(GlPassBeginDiag* out) {
  if (out == nullptr) return;
  *out = GlPassBeginDiag{};
  out->reason = "not_ready";
  out->status = 1;
}
void gl_renderer_pass_end(uint32_t, int) {}
uint32_t gl_renderer_pass_leaks(void) { return 0; }
void gl_renderer_pass_note_cost(uint64_t) {}
void gl_renderer_pass_service_presents(void) {}
void gl_renderer_pass_set_flip_shown(int) {}
int gl_renderer_pass_verify_vram(void) { return 1; }
int gl_renderer_stereo_begin(int, int, int, int, int) { return 0; }
int gl_renderer_stereo_end(int, int) { return 0; }
int gl_renderer_stereo_publish(uint64_t, uint64_t, const int32_t[2][3]) { return 0; }
int gl_renderer_stereo_set_presentation(int) { return 0; }
void gl_renderer_stereo_stage_reset(void) {}
void gl_renderer_stereo_reset(void) {}
int gl_renderer_local_view_begin(int, int, int, int) { return 0; }
int gl_renderer_local_view_end(int) { return 0; }
uint64_t gl_renderer_perf_ticks(void) {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}
uint64_t gl_renderer_perf_frequency(void) { return 1000000000ull; }
}
