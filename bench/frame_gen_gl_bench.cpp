// A generated frame by replay against the real frame, on Mesa's llvmpipe
// under a private Xvfb server:
//   ./bench/velk_bench_frame_gen_gl [frames]
// A guest frame of 2,000 flat triangles with geometry sources (a mesh seen by
// a moving camera) is drawn into a 320 x 240 display buffer and presented
// into a 640 x 480 window (the real frame: drawing plus present); after the
// plan, one generated frame (camera fit at the plan, then placement, replay
// of every record into the private surface, composition and swap) is timed
// the same way, by replay and by reprojection (the depth pass once per real
// frame, then the warp and resolve), at internal scales 1 and 2. Reported in
// milliseconds per frame (to the end of the GPU work) and as a share of 85 %
// of a 60 Hz frame.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/bench_gl_window.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "host/sdl/sdl_adapter.h"
#include "host/window_setup.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_present.h"
#include "render/gl/gl_renderer.h"
#include "tests/framegen/fg_scene.h"
#include "tests/support/xvfb_display.h"

namespace {

constexpr double kBudgetMs = 0.85 * 1000.0 / 60.0;

GpuBackend* s_b = nullptr;
uint64_t s_now = 1000000000ull;

void start(int scale, int method, sdl::Window* window) {
  bench_gl_start("velk_bench_frame_gen_gl", scale, window);
  s_b = gl_backend_get();
  gl_renderer_set_frame_generation_method(method);
  gl_renderer_set_frame_generation(1);
  gl_renderer_frame_gen_configure(144.0, 59.94);
}

// One guest frame of about 2,000 triangles at camera shift `shift`.
void frame(int y, double shift) {
  s_b->set_draw_area(0, y, 319, y + 239);
  const int32_t area[4] = {0, y, 319, y + 239};
  fg_capture_record(20, 0, area, sizeof area);
  s_b->fill_rect(0, y, 320, 240, 0);
  const int32_t fill[5] = {0, y, 320, 240, 0};
  fg_capture_record(7, 0, fill, sizeof fill);
  const int cols = 40, rows = 25;
  std::vector<fgscene::Pt> g;
  for (int r = 0; r <= rows; ++r)
    for (int c = 0; c <= cols; ++c)
      g.push_back(fgscene::Pt{-400.0 + 20.0 * c + shift, -300.0 + 24.0 * r, 1000.0 + 30.0 * std::sin(0.4 * c)});
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      for (int half = 0; half < 2; ++half) {
        const int i0 = r * (cols + 1) + c, i1 = i0 + 1, i2 = i0 + cols + 1, i3 = i2 + 1;
        const int idx[3] = {half == 0 ? i0 : i1, half == 0 ? i1 : i3, i2};
        FgSource s{};
        int32_t sx[3], sy[3];
        for (int v = 0; v < 3; ++v) {
          const fgscene::Pt& p = g[idx[v]];
          sx[v] = static_cast<int32_t>(std::lround(fgscene::sx_of(p)));
          sy[v] = static_cast<int32_t>(std::lround(fgscene::sy_of(p))) + y;
          s.keys[v] = 1u + idx[v];
          s.screen[2 * v] = sx[v];
          s.screen[2 * v + 1] = sy[v];
          s.camera[3 * v] = static_cast<int32_t>(std::lround(p.x));
          s.camera[3 * v + 1] = static_cast<int32_t>(std::lround(p.y));
          s.camera[3 * v + 2] = static_cast<int32_t>(std::lround(p.z));
          s.dist[v] = static_cast<int32_t>(fgscene::kH);
        }
        fg_capture_record(38, 0, &s, sizeof s);
        const uint16_t colour = static_cast<uint16_t>((r * 37 + c * 11 + half) & 0x7FFF);
        s_b->draw_flat_triangle(sx[0], sy[0], sx[1], sy[1], sx[2], sy[2], colour);
        const int32_t rec[7] = {sx[0], sy[0], sx[1], sy[1], sx[2], sy[2], colour};
        fg_capture_record(9, 0, rec, sizeof rec);
      }
}

void present(int y) {
  std::vector<uint8_t> p(92, 0);
  const int32_t args[6] = {0, y, 320, 240, 0, 0};
  std::memcpy(p.data() + 52, args, sizeof args);
  s_now += 16683333ull;
  if (fg_on_present(31, p.data(), static_cast<uint32_t>(p.size()), s_now, 0) == 0)
    gl_renderer_present_vram(0, y, 320, 240, 0, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  xvfb::XvfbDisplay display(640, 480);
  sdl::Window* window = bench_gl_window(display, "velk_bench_frame_gen_gl", "frame gen bench", 640, 480);
  if (window == nullptr) return 1;
  std::printf("%-40s %10s %14s\n", "2,000 triangles, 640x480 window", "ms/frame", "share of 85%");
  for (int scale : {1, 2})
  for (int method : {0, 1}) {
    start(scale, method, window);
    const double step = 3.0 * 1000.0 / fgscene::kH;
    // The real frame alone: frame generation off.
    gl_renderer_set_frame_generation(0);
    glFinish();
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
      frame(240 * (i % 2), step * i);
      present(240 * (i % 2));
    }
    glFinish();
    const double real_ms = seconds_since(t0) * 1000.0 / n;
    // Forced plans, so that a slow rasteriser's cost estimate does not stop them.
    setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    gl_renderer_set_frame_generation(1);
    unsetenv("PSX_FRAME_GEN_FORCE");
    for (int i = 0; i < 4; ++i) {
      frame(240 * (i % 2), step * i);
      present(240 * (i % 2));
    }
    if (fg_last_plan() < 1) {
      std::fprintf(stderr, "velk_bench_frame_gen_gl: no plan (%s / %s)\n", fg_noplan_why(), fg_reject_why());
      return 1;
    }
    glFinish();
    t0 = std::chrono::steady_clock::now();
    int shown = 0;
    for (int i = 0; i < n; ++i) shown += fg_generate_frame(0.5);
    glFinish();
    const double gen_ms = seconds_since(t0) * 1000.0 / n;
    char name[64];
    std::snprintf(name, sizeof name, "real frame (draw + present) S=%d", scale);
    std::printf("%-40s %10.3f %13.1f%%\n", name, real_ms, 100.0 * real_ms / kBudgetMs);
    std::snprintf(name, sizeof name, "generated by %s S=%d (%d shown)", method != 0 ? "reprojection" : "replay", scale,
                  shown);
    std::printf("%-40s %10.3f %13.1f%%\n", name, gen_ms, 100.0 * gen_ms / kBudgetMs);
    char js[4096];
    gl_renderer_frame_gen_json(js, sizeof js);
    const char* m = std::strstr(js, "\"match_ms\":");
    std::printf("%-40s %10.3f\n", "camera fit of the last plan", m != nullptr ? std::atof(m + 11) : -1.0);
  }
  gl_renderer_shutdown();
  sdl::DestroyWindow(window);
  sdl::Quit();
  return 0;
}
