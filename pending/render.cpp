// Stand-ins for the parts of the OpenGL renderer not built yet: frame
// generation, the render thread and the pass API.
#include "render/gl/gl_backend.h"

int gl_renderer_frame_generation(void) { return 0; }
void gl_renderer_fg_source(const GteFgSource**, const int*, const int*) {}

#include "render/gl/gl_renderer.h"

extern "C" {
// No render thread and no frame generation: nothing to report.
int gl_renderer_render_thread_json(char* buf, int size) {
  if (buf != nullptr && size > 0) buf[0] = '\0';
  return 0;
}
int gl_renderer_frame_gen_json(char* buf, int size) {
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

// The render thread's costs and frame generation: no render thread runs.
#include "render/gl/gl_dynres.h"

extern "C" {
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

// The performance counter of render-pass transactions: the steady clock in
// nanoseconds until the renderer's own counter is built.
#include <chrono>

#include "render/gl/gl_pass.h"

extern "C" {
uint64_t gl_renderer_perf_ticks(void) {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}
uint64_t gl_renderer_perf_frequency(void) { return 1000000000ull; }
}
