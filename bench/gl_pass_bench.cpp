// Render-pass transactions on Mesa's llvmpipe under a private Xvfb server:
//   ./bench/velk_bench_gl_pass [repeat]
// The time of one render pass's begin and end (gl_renderer_pass_begin and
// gl_renderer_pass_end: the backup, a fill inside the rectangle and one
// outside it, so one region is journaled, the capture of the picture into
// the generation and the rollback), with a fresh backup each time and with
// the backup reused as the passes of one plan do, for a 320 x 240 and a
// 640 x 480 picture at internal scales 1 and 4; beside them the same for a
// stereo eye (gl_renderer_stereo_begin and _end). Passes need temporal
// interpolation with its flip-aware source and a presented frame; each
// round of eight passes follows a pass that opens a generation (not
// timed). Each figure is the mean over the runs with the GPU work finished
// (glFinish), set against 85 % of a 60 Hz frame (14.17 ms). llvmpipe
// rasterises on the CPU, and the machine is shared: the figures are an
// upper bound for real GPUs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench/bench_gl_window.h"
#include "gpu/gpu_render.h"
#include "host/sdl/sdl_adapter.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_debug.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_pass.h"
#include "render/gl/gl_present.h"
#include "render/gl/gl_renderer.h"
#include "tests/support/xvfb_display.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kBudgetMs = 0.85 * 1000.0 / 60.0;
constexpr int kPassesPerPlan = 8;

// The guest's drawing: inside the rectangle, and once outside it.
void draw(GpuBackend* b, int w, int i) {
  b->fill_rect(8, 8, 32, 32, uint16_t(0x7C00 | i));
  b->fill_rect(w + 4, 4, 16, 16, 0x001F);
}

// Mean milliseconds of a pass's begin and end over `count` passes.
double run_passes(GpuBackend* b, int w, int h, int reuse, int count) {
  double total = 0;
  int timed = 0;
  // The first three plans fill the three generation slots' textures.
  for (int plan = 0; timed < count; ++plan) {
    if (gl_renderer_pass_begin(0, 0, w, h, 1, 1, 0) == 0) return -1;
    gl_renderer_pass_end(0, 1);
    for (int k = 0; k < kPassesPerPlan && timed < count; ++k) {
      glFinish();
      const auto t0 = Clock::now();
      if (gl_renderer_pass_begin(0, 0, w, h, 0, 1, reuse) == 0) return -1;
      draw(b, w, k);
      gl_renderer_pass_end(uint32_t((k + 1) * 65536 / (kPassesPerPlan + 2)), 1);
      glFinish();
      if (plan >= 3) {
        total += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        ++timed;
      }
    }
  }
  return total / count;
}

// The same for a stereo eye (transaction 0 is a warm-up).
double run_eyes(GpuBackend* b, int w, int h, int reuse, int count) {
  double total = 0;
  for (int i = 0; i <= count; ++i) {
    glFinish();
    const auto t0 = Clock::now();
    if (gl_renderer_stereo_begin(0, 0, w, h, reuse) == 0) return -1;
    draw(b, w, i);
    gl_renderer_stereo_end(0, 1);
    glFinish();
    if (i > 0) total += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }
  return total / count;
}

void report(const char* kind, int w, int h, int scale, int reuse, double ms) {
  char rect[16];
  std::snprintf(rect, sizeof rect, "%dx%d", w, h);
  if (ms < 0) {
    std::printf("%-6s %-9s %5dx %8s %14s\n", kind, rect, scale, reuse != 0 ? "reused" : "fresh", "refused");
    return;
  }
  std::printf("%-6s %-9s %5dx %8s %14.3f %11.1f%%\n", kind, rect, scale, reuse != 0 ? "reused" : "fresh", ms,
              100.0 * ms / kBudgetMs);
}

}  // namespace

int main(int argc, char** argv) {
  const int repeat = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  xvfb::XvfbDisplay display(1024, 768);
  sdl::Window* window = bench_gl_window(display, "velk_bench_gl_pass", "gl pass bench", 640, 480);
  if (window == nullptr) return 1;
  std::printf("%-6s %-9s %6s %8s %14s %12s\n", "kind", "rect", "scale", "backup", "begin+end ms", "of 85% frame");
  for (int scale : {1, 4}) {
    for (const int* r : {(const int[]){320, 240}, (const int[]){640, 480}}) {
      const int w = r[0], h = r[1];
      bench_gl_start("velk_bench_gl_pass", scale, window);
      GpuBackend* b = gl_backend_get();
      gl_renderer_set_interpolation(true, 0, 60.0, 240.0, 60.0);
      gl_renderer_set_interpolation_source(1);
      // A real frame for interpolation to hold: passes capture its size.
      b->fill_rect(0, 0, w, h, 0x4210);
      gl_renderer_present_vram(0, 0, w, h, 0, 0);
      if (gl_renderer_pass_unavailable() != 0) {
        std::fprintf(stderr, "velk_bench_gl_pass: render passes unavailable (%d)\n", gl_renderer_pass_unavailable());
        return 1;
      }
      for (int reuse : {0, 1}) report("pass", w, h, scale, reuse, run_passes(b, w, h, reuse, 16 * repeat));
      gl_renderer_set_interpolation(false, 0, 60.0, 0.0, 60.0);
      gl_renderer_set_interpolation_source(0);
      for (int reuse : {0, 1}) report("eye", w, h, scale, reuse, run_eyes(b, w, h, reuse, 16 * repeat));
      std::printf("       backups reused so far: %llu, journaled writes: %llu\n",
                  static_cast<unsigned long long>(gl_renderer_pass_backups_reused()),
                  static_cast<unsigned long long>(gl_renderer_pass_journaled()));
    }
  }
  gl_renderer_shutdown();
  sdl::DestroyWindow(window);
  sdl::Quit();
  return 0;
}
