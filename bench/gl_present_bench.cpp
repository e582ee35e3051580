// The OpenGL presentation on Mesa's llvmpipe under a private Xvfb server:
//   ./bench/velk_bench_gl_present [presents]
// gl_renderer_present_vram of a 320 x 240 picture into a 1280 x 960 window
// at internal scales 1 and 4 (nearest and smoothed), each present forced by
// a dirty cell so none is skipped; the CPU-picture present of the same size;
// and the render thread's command ring alone: 2,000 records of 64 bytes and
// a frame end per frame through a thread that executes nothing, as records
// and bytes per second. Reported: presents per second and milliseconds per
// present (to the end of the GPU work: every swap waits on llvmpipe).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/bench_gl_window.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "host/sdl/sdl_adapter.h"
#include "host/window_setup.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_present.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_rt_ring.h"
#include "tests/support/xvfb_display.h"

namespace {

void start(int scale, sdl::Window* window) { bench_gl_start("velk_bench_gl_present", scale, window); }

void exec_nothing(void*, const RtRecordHeader*, const void*) {}
int context_nothing(void*, int) { return 1; }

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  xvfb::XvfbDisplay display(1280, 960);
  sdl::Window* window = bench_gl_window(display, "velk_bench_gl_present", "gl present bench", 1280, 960);
  if (window == nullptr) return 1;
  std::printf("%-34s %12s %12s\n", "present (1280x960 window)", "presents/s", "ms/present");
  for (int scale : {1, 4}) {
    for (int smooth : {0, 1}) {
      start(scale, window);
      GpuBackend* b = gl_backend_get();
      const auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < n; ++i) {
        b->fill_rect((i * 16) & 255, 0, 16, 16, static_cast<uint16_t>(i));
        gl_renderer_present_vram(0, 0, 320, 240, smooth, 0);
      }
      glFinish();
      const double s = seconds_since(t0);
      char name[64];
      std::snprintf(name, sizeof name, "vram 320x240 S=%d %s", scale, smooth != 0 ? "smooth" : "nearest");
      std::printf("%-34s %12.1f %12.3f\n", name, n / s, s * 1000.0 / n);
    }
  }
  {
    start(1, window);
    std::vector<uint32_t> px(320 * 240, 0xFF336699u);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
      px[static_cast<size_t>(i) % px.size()] = static_cast<uint32_t>(i);
      gl_renderer_present(px.data(), 320, 240, 0, 0, 0);
    }
    glFinish();
    const double s = seconds_since(t0);
    std::printf("%-34s %12.1f %12.3f\n", "cpu picture 320x240", n / s, s * 1000.0 / n);
  }
  gl_renderer_shutdown();
  sdl::DestroyWindow(window);
  sdl::Quit();

  // The ring alone.
  RtConfig c{1u << 22, 2, exec_nothing, context_nothing, nullptr, nullptr};
  if (rt_start(&c) != 1) return 1;
  const int frames = 500;
  const auto t0 = std::chrono::steady_clock::now();
  for (int f = 0; f < frames; ++f) {
    for (int i = 0; i < 2000; ++i) {
      void* p = rt_cmd_begin(1, 0, 64);
      if (p != nullptr) static_cast<uint32_t*>(p)[0] = static_cast<uint32_t>(i);
      rt_cmd_commit();
    }
    rt_frame_end();
  }
  rt_drain();
  const double s = seconds_since(t0);
  RtStats st{};
  rt_get_stats(&st);
  rt_stop();
  std::printf("ring: %.2f M records/s, %.1f MB/s, %.3f ms main-thread time per 2,000-record frame\n",
              static_cast<double>(st.records) / s / 1e6, static_cast<double>(st.bytes) / s / 1e6, s * 1000.0 / frames);
  return 0;
}
