// Stand-ins for the parts of the OpenGL renderer not built yet: frame
// generation and the performance counter.
#include "render/gl/gl_backend.h"

int gl_renderer_frame_generation(void) { return 0; }
void gl_renderer_fg_source(const GteFgSource**, const int*, const int*) {}

#include "render/gl/gl_renderer.h"

extern "C" {
// No frame generation: nothing to report.
int gl_renderer_frame_gen_json(char* buf, int size) {
  if (buf != nullptr && size > 0) buf[0] = '\0';
  return 0;
}
}

// Frame generation is not built yet: its switches do nothing.
#include "render/gl/gl_present.h"

extern "C" {
void gl_renderer_frame_gen_configure(double, double) {}
void gl_renderer_set_frame_generation(int, int) {}
}

// Frame generation's costs: it does not run.
#include "render/gl/gl_dynres.h"

extern "C" {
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
