// Render-pass transactions on Mesa's llvmpipe under a private Xvfb server:
//   ./bench/velk_bench_gl_pass [repeat]
// The time of one transaction's begin and end (an eye pass that fills
// inside its rectangle and once outside it, so one region is journaled),
// with a fresh backup each time and with the backup reused, for a 320 x 240
// and a 640 x 480 rectangle at internal scales 1 and 4. Each figure is the
// mean over the runs with the GPU work finished (glFinish), set against 85 %
// of a 60 Hz frame (14.17 ms). llvmpipe rasterises on the CPU, and the
// machine is shared: the figures are an upper bound for real GPUs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_gl_window.h"
#include "gpu/gpu_render.h"
#include "host/sdl_adapter.h"
#include "host/window_setup.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_debug.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_pass.h"
#include "render/gl/gl_renderer.h"
#include "tests/support/xvfb_display.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kBudgetMs = 0.85 * 1000.0 / 60.0;

double run(GpuBackend* b, int w, int h, int reuse, int count) {
  double total = 0;
  // Transaction 0 is a warm-up that creates the surfaces.
  for (int i = 0; i <= count; ++i) {
    glFinish();
    const auto t0 = Clock::now();
    if (gl_renderer_stereo_begin(0, 0, w, h, reuse) == 0) return -1;
    b->fill_rect(8, 8, 32, 32, uint16_t(0x7C00 | i));
    b->fill_rect(w + 4, 4, 16, 16, 0x001F);
    gl_renderer_stereo_end(0, 1);
    glFinish();
    if (i > 0) total += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }
  return total / count;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeat = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  xvfb::XvfbDisplay display(1024, 768);
  sdl::Window* window = bench_gl_window(display, "velk_bench_gl_pass", "gl pass bench", 640, 480);
  if (window == nullptr) return 1;
  std::vector<uint16_t> vram(1024 * 512, 0);
  std::printf("%-10s %6s %10s %14s %12s\n", "rect", "scale", "backup", "begin+end ms", "of 85% frame");
  for (int scale : {1, 4}) {
    GpuBackend* b = gl_backend_get();
    b->init(vram.data());
    b->set_scale(scale);
    if (!gl_renderer_init_context(window)) return 1;
    for (const int* r : {(const int[]){320, 240}, (const int[]){640, 480}}) {
      for (int reuse : {0, 1}) {
        const double ms = run(b, r[0], r[1], reuse, 20 * repeat);
        char rect[16];
        std::snprintf(rect, sizeof rect, "%dx%d", r[0], r[1]);
        std::printf("%-10s %5dx %10s %14.3f %11.1f%%\n", rect, scale, reuse != 0 ? "reused" : "fresh", ms,
                    100.0 * ms / kBudgetMs);
      }
    }
    std::printf("backups reused: %llu, journaled writes: %llu\n",
                static_cast<unsigned long long>(gl_renderer_pass_backups_reused()),
                static_cast<unsigned long long>(gl_renderer_pass_journaled()));
    gl_renderer_shutdown();
  }
  sdl::DestroyWindow(window);
  sdl::Quit();
  return 0;
}
