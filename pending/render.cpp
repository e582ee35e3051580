// Stand-in for the part of the OpenGL renderer not built yet: the
// performance counter of render-pass transactions, the steady clock in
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
