// The OpenGL renderer's render-thread mode against the direct table on
// Mesa's llvmpipe under a private Xvfb server:
//   ./bench/velk_bench_gl_rth [frames]
// One guest frame is about 2,000 primitives (flat and Gouraud triangles,
// rectangles, lines, small transfers) and a present of VRAM 320 x 240 into a
// 1280 x 960 window, at internal scales 1 and 4. Reported per mode: the main
// thread's time per guest frame (what the guest loses to rendering), the
// wall time per frame to the end of the GPU work, and for the render
// thread the main thread's time without its waits for the render thread
// (frames in flight, full ring), the ring's records and bytes per second
// and its hand-overs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench/bench_clock.h"
#include "bench/bench_gl_window.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "host/sdl/sdl_adapter.h"
#include "host/window_setup.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_present.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_rt_ring.h"
#include "tests/support/xvfb_display.h"

namespace {

void start(int scale, sdl::Window* window) { bench_gl_start("velk_bench_gl_rth", scale, window); }

// One guest frame: 2,000 primitives and a present.
void guest_frame(int f) {
  uint16_t px[64];
  for (int i = 0; i < 64; ++i) px[i] = static_cast<uint16_t>(i * 997 + f);
  for (int i = 0; i < 500; ++i) {
    const int x = (i * 37 + f * 3) % 300, y = (i * 53) % 220;
    const uint16_t c = static_cast<uint16_t>((i * 131 + f) & 0x7FFF);
    gr_draw_flat_triangle(x, y, x + 20, y + 3, x + 5, y + 18, c);
    gr_draw_gouraud_triangle(x, y, c, x + 16, y, static_cast<uint16_t>(c ^ 0x1F), x, y + 16,
                             static_cast<uint16_t>(c ^ 0x3E0));
    gr_draw_flat_rect(x, y, 12, 9, c);
    if ((i & 7) == 0)
      gr_vram_transfer_in(512 + (i & 63), 256 + (i & 31), 8, 8, px);
    else
      gr_draw_line(x, y, x + 30, y + 11, c);
  }
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  gl_renderer_render_thread_frame_boundary();
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(4, std::atoi(argv[1])) : 60;
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  xvfb::XvfbDisplay display(1280, 960);
  sdl::Window* window = bench_gl_window(display, "velk_bench_gl_rth", "gl rth bench", 1280, 960);
  if (window == nullptr) return 1;
  std::printf("%-28s %14s %14s %16s %12s %8s %9s\n", "mode (2,000 prims + present)", "main ms/frame",
              "wall ms/frame", "no-wait ms/frame", "M records/s", "MB/s", "acquires");
  for (int scale : {1, 4}) {
    for (int in_flight : {0, 2}) {
      start(scale, window);
      if (in_flight > 0 && !gl_renderer_render_thread_start(in_flight)) {
        std::fprintf(stderr, "velk_bench_gl_rth: render thread refused\n");
        return 1;
      }
      guest_frame(0);  // warm-up: programs, surfaces, first uploads
      double main_s = 0.0;
      const auto t0 = std::chrono::steady_clock::now();
      for (int f = 1; f <= frames; ++f) {
        const auto a = std::chrono::steady_clock::now();
        guest_frame(f);
        main_s += seconds_since(a);
      }
      RtStats st{};
      rt_get_stats(&st);
      gl_renderer_render_thread_stop();
      glFinish();
      const double wall = seconds_since(t0);
      char name[64];
      std::snprintf(name, sizeof name, "S=%d %s", scale, in_flight > 0 ? "render thread (2)" : "direct");
      const double waits = static_cast<double>(st.frame_wait_ns + st.ring_full_wait_ns) * 1e-9;
      if (in_flight > 0)
        std::printf("%-28s %14.3f %14.3f %16.3f %12.3f %8.1f %9llu\n", name, main_s * 1000.0 / frames,
                    wall * 1000.0 / frames, (main_s - waits) * 1000.0 / frames,
                    static_cast<double>(st.records) / wall / 1e6, static_cast<double>(st.bytes) / wall / 1e6,
                    static_cast<unsigned long long>(st.acquires));
      else
        std::printf("%-28s %14.3f %14.3f %16.3f %12s %8s %9s\n", name, main_s * 1000.0 / frames,
                    wall * 1000.0 / frames, main_s * 1000.0 / frames, "-", "-", "-");
    }
  }
  gl_renderer_shutdown();
  sdl::DestroyWindow(window);
  sdl::Quit();
  return 0;
}
