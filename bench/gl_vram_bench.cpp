// The OpenGL renderer against the software renderer on Mesa's llvmpipe
// (a CPU rasteriser: the figures weigh batching, uploads and syncs more than
// GPU work), under a private Xvfb server:
//   ./bench/velk_bench_gl_vram [repeat] [window]
// ("window" runs only the high-resolution window rows at the end).
// The same GP0 command streams go through the whole GPU emulation on the
// software renderer and on GL_BACKEND at internal scales 1, 2 and 4: fills
// (16x16, 320x240, 1024x511), flat and Gouraud triangles of about 64x64,
// lines, 64x64 VRAM copies, a 320x240 upload read back through GPUREAD,
// textured 16x16 sprites in the three colour modes and textured triangles of
// about 64x64 (raw, modulated, semi-transparent) over textures uploaded at
// start.
// Each is timed twice on GL: to the end of the GPU work (glFinish) and with
// the CPU copy of VRAM made current (gl_renderer_sync_cpu). Reported:
// primitives/s, Mpixels/s and the ratio to the software renderer.
// Then the time of a dynamic-resolution step 4x -> 2x -> 4x (ceiling 4,
// a 320x240 display and a drawing area beside it carried at full detail),
// each step finished on the GPU, with the step's own phase times.
// Last, a 320x240 display through the high-resolution window at 8x and 16x
// (VRAM at 1x, the displayed columns in a tile): per frame a fill, flat
// triangles and textured sprites inside the display, drawn (with the queue
// replayed into the tile) and presented, against the same frame at 1x
// without the window.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_gl_window.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "host/sdl/sdl_adapter.h"
#include "host/window_setup.h"
#include "render/gl/gl_dynres.h"
#include "render/gl/gl_hiw.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_present.h"
#include "render/gl/gl_renderer.h"
#include "tests/support/xvfb_display.h"

// Flush sites noted by this tool (see GL_SITE).
static constexpr int kGlSiteFile = 90;

namespace {

using Clock = std::chrono::steady_clock;

struct Work {
  const char* name;
  int count;      // primitives per run
  double pixels;  // pixels per primitive
  std::function<void(int)> emit;  // emits primitive i
};

void gp0(std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) gpu_write_gp0(w);
}

uint32_t yx(int x, int y) { return (static_cast<uint32_t>(y & 0x7FF) << 16) | static_cast<uint32_t>(x & 0x7FF); }

std::vector<Work> workloads(int repeat) {
  std::vector<Work> w;
  w.push_back({"fill 16x16", 20000 * repeat, 256.0, [](int i) {
                 gp0({0x02203040u, yx((i * 16) & 1023, (i * 7) & 495), (16u << 16) | 16u});
               }});
  w.push_back({"fill 320x240", 2000 * repeat, 76800.0, [](int i) {
                 gp0({0x02000000u | static_cast<uint32_t>(i & 0xFF), yx((i * 32) & 511, (i * 16) & 255),
                      (240u << 16) | 320u});
               }});
  // The GP0 fill takes widths up to 1023 (rounded up to 1024) and heights up
  // to 511.
  w.push_back({"fill 1024x511", 200 * repeat, 1024.0 * 511.0, [](int i) {
                 gp0({0x02000000u | static_cast<uint32_t>(i & 0xFF), 0u, (511u << 16) | 1023u});
               }});
  w.push_back({"flat triangle 64x64", 20000 * repeat, 2048.0, [](int i) {
                 const int x = (i * 37) & 511, y = (i * 13) & 255;
                 gp0({0x20000000u | static_cast<uint32_t>(i & 0xFFFFFF), yx(x, y), yx(x + 64, y), yx(x, y + 64)});
               }});
  w.push_back({"Gouraud triangle 64x64", 20000 * repeat, 2048.0, [](int i) {
                 const int x = (i * 37) & 511, y = (i * 13) & 255;
                 gp0({0x300000F8u, yx(x, y), 0x0000F800u, yx(x + 64, y), 0x00F80000u, yx(x, y + 64)});
               }});
  w.push_back({"line 64", 20000 * repeat, 64.0, [](int i) {
                 const int x = (i * 37) & 511, y = (i * 13) & 255;
                 gp0({0x40F8F8F8u, yx(x, y), yx(x + 64, y + 20)});
               }});
  w.push_back({"copy 64x64", 5000 * repeat, 4096.0, [](int i) {
                 gp0({0x80000000u, yx((i * 64) & 511, (i * 8) & 255), yx(512 + ((i * 32) & 255), 256 + ((i * 4) & 127)),
                      (64u << 16) | 64u});
               }});
  // Textured: pages at (640, 0) 4-bit, (768, 0) 8-bit, (896, 0) 15-bit; CLUTs
  // at (0, 480) and (0, 481).
  struct Sprite {
    const char* name;
    uint32_t page;
    uint32_t clut;
  };
  static const Sprite kSprites[3] = {{"sprite 16x16 4-bit", 10u, 480u << 6},
                                     {"sprite 16x16 8-bit", 12u | (1u << 7), 481u << 6},
                                     {"sprite 16x16 15-bit", 14u | (2u << 7), 0}};
  for (const Sprite& sp : kSprites) {
    w.push_back({sp.name, 20000 * repeat, 256.0, [sp](int i) {
                   if (i == 0) gp0({0xE1000000u | sp.page});
                   const int x = (i * 16) & 511, y = (i * 7) & 255;
                   gp0({0x7C808080u, yx(x, y), sp.clut << 16 | static_cast<uint32_t>((i * 3) & 0xFF)});
                 }});
  }
  struct Tri {
    const char* name;
    uint32_t cmd;
    uint32_t page;
  };
  static const Tri kTris[3] = {{"tex triangle 64x64 raw", 0x25808080u, 10u},
                               {"tex triangle 64x64 mod", 0x24406080u, 12u | (1u << 7)},
                               {"tex triangle 64x64 semi", 0x26808080u, 14u | (2u << 7) | (1u << 5)}};
  for (const Tri& t : kTris) {
    w.push_back({t.name, 20000 * repeat, 2048.0, [t](int i) {
                   const int x = (i * 37) & 511, y = (i * 13) & 255;
                   const uint32_t clut = t.page & (1u << 7) ? 481u << 6 : 480u << 6;
                   gp0({t.cmd, yx(x, y), clut << 16, yx(x + 64, y), t.page << 16 | 63u, yx(x, y + 64), 63u << 8});
                 }});
  }
  w.push_back({"upload 320x240 + readback", 50 * repeat, 76800.0, [](int i) {
                 gp0({0xA0000000u, yx(0, 256), (240u << 16) | 320u});
                 for (int k = 0; k < 320 * 240 / 2; ++k) gpu_write_gp0(static_cast<uint32_t>(k * 2654435761u + i));
                 gp0({0xC0000000u, yx(0, 256), (240u << 16) | 320u});
                 for (int k = 0; k < 320 * 240 / 2; ++k) (void)gpu_read_gpuread();
               }});
  return w;
}

void start(int backend, int scale, sdl::Window* window) {
  gl_renderer_shutdown();
  gr_set_backend(backend);
  gpu_init();
  gr_set_scale(scale);
  if (backend == 1 && !gl_renderer_init_context(window)) {
    std::fprintf(stderr, "velk_bench_gl_vram: no OpenGL context\n");
    std::exit(1);
  }
  gp0({0xE1000000u, 0xE3000000u, 0xE407FFFFu, 0xE5000000u, 0xE6000000u});
  // Texture pages and CLUTs for the textured workloads.
  auto upload = [](int x, int y, int w, int h, uint32_t seed) {
    gp0({0xA0000000u, yx(x, y), static_cast<uint32_t>(h) << 16 | static_cast<uint32_t>(w)});
    for (int k = 0; k < w * h / 2; ++k) gpu_write_gp0((static_cast<uint32_t>(k) * 2654435761u + seed) & 0x7FFF7FFFu);
  };
  upload(640, 0, 64, 256, 1);
  upload(768, 0, 128, 256, 2);
  upload(896, 0, 128, 256, 3);
  upload(0, 480, 16, 1, 4);
  upload(0, 481, 256, 1, 5);
}

// Seconds for one workload; mode 0 software, 1 GL to glFinish, 2 GL with the
// CPU copy made current.
double time_work(const Work& w, int mode) {
  const Clock::time_point t0 = Clock::now();
  for (int i = 0; i < w.count; ++i) w.emit(i);
  if (mode == 1) {
    gl_renderer_flush_cpu_uploads();
    GL_FLUSH_BATCHES();
    glFinish();
  } else if (mode == 2) {
    gl_renderer_sync_cpu();
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A 320x240 display through the high-resolution window at 8x and 16x, and
// the same frames at 1x on the full surface.
void bench_window(sdl::Window* window, int repeat) {
  std::printf("\n%-26s %10s %10s %10s %10s %8s %12s\n", "320x240 display", "ms/frame", "draw ms", "present ms",
              "frames/s", "tiles", "tile pixels");
  const int frames = 20 * repeat;
  auto frame = [](int f) {
    gp0({0x02101010u, yx(0, 0), (240u << 16) | 320u});
    for (int i = 0; i < 100; ++i) {
      const int x = (i * 37 + f) % 256, y = (i * 53) % 176;
      gp0({0x20000000u | ((static_cast<uint32_t>(i) * 2654435761u) & 0xFFFFFFu), yx(x, y), yx(x + 64, y + 8),
           yx(x + 12, y + 64)});
    }
    gp0({0xE1000000u | 10u | (2u << 7)});
    for (int i = 0; i < 100; ++i) {
      const int x = (i * 29 + f) % 304, y = (i * 41) % 224;
      gp0({0x65000000u, yx(x, y), static_cast<uint32_t>((i * 16) & 255), (16u << 16) | 16u});
    }
  };
  for (int w : {1, 8, 16}) {
    if (w > 1) setenv("PSX_GL_HIRES_WINDOW", "1", 1);
    start(1, w, window);
    unsetenv("PSX_GL_HIRES_WINDOW");
    if (w > 1 && s_gl.hiw == 0) {
      std::fprintf(stderr, "velk_bench_gl_vram: no high-resolution window at %dx\n", w);
      continue;
    }
    gpu_write_gp1(0x03000000u);
    gpu_write_gp1(0x05000000u);
    double draw = 0, present = 0;
    for (int f = -2; f < frames; ++f) {  // two frames of warm-up (the tile is allocated there)
      const Clock::time_point t0 = Clock::now();
      frame(f);
      gl_renderer_flush_cpu_uploads();
      GL_FLUSH_BATCHES();
      hiw_flush_queue();
      glFinish();
      const Clock::time_point t1 = Clock::now();
      gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
      glFinish();
      const Clock::time_point t2 = Clock::now();
      if (f < 0) continue;
      draw += std::chrono::duration<double>(t1 - t0).count();
      present += std::chrono::duration<double>(t2 - t1).count();
    }
    char name[32];
    std::snprintf(name, sizeof name, "%s %dx", w > 1 ? "window" : "full surface", w);
    const HiwTile* t = hiw_tile_at(0);
    char px[32] = "-";
    if (t != nullptr) std::snprintf(px, sizeof px, "%dx%d", (t->x1 - t->x0) * w, 512 * w);
    std::printf("%-26s %10.2f %10.2f %10.2f %10.1f %8d %12s\n", name, (draw + present) * 1000.0 / frames,
                draw * 1000.0 / frames, present * 1000.0 / frames, frames / (draw + present), hiw_tile_count(), px);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int repeat = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  xvfb::XvfbDisplay display(1024, 768);
  sdl::Window* window = bench_gl_window(display, "velk_bench_gl_vram", "gl bench", 640, 480);
  if (window == nullptr) return 1;
  const std::vector<Work> works = workloads(repeat);
  std::vector<double> sw(works.size());
  if (argc > 2 && std::string(argv[2]) == "window") {
    bench_window(window, repeat);
    gl_renderer_shutdown();
    sdl::DestroyWindow(window);
    sdl::Quit();
    return 0;
  }
  start(0, 1, window);
  for (size_t k = 0; k < works.size(); ++k) sw[k] = time_work(works[k], 0);
  std::printf("%-26s %6s %12s %10s %12s %10s %8s\n", "workload", "scale", "prims/s", "Mpix/s", "prims/s+sync",
              "Mpix/s+sync", "x_sw");
  for (size_t k = 0; k < works.size(); ++k)
    std::printf("%-26s %6s %12.0f %10.1f %12s %10s %8s\n", works[k].name, "sw", works[k].count / sw[k],
                works[k].count * works[k].pixels / sw[k] / 1e6, "-", "-", "1.00");
  for (int scale : {1, 2, 4}) {
    for (size_t k = 0; k < works.size(); ++k) {
      start(1, scale, window);
      const double gpu = time_work(works[k], 1);
      start(1, scale, window);
      const double sync = time_work(works[k], 2);
      const Work& w = works[k];
      char s[8];
      std::snprintf(s, sizeof s, "gl %dx", scale);
      std::printf("%-26s %6s %12.0f %10.1f %12.0f %10.1f %8.2f\n", w.name, s, w.count / gpu,
                  w.count * w.pixels * scale * scale / gpu / 1e6, w.count / sync,
                  w.count * w.pixels * scale * scale / sync / 1e6, sw[k] / sync);
    }
  }
  // Dynamic-resolution steps 4 -> 2 -> 4 with the scene of the fills drawn.
  gl_renderer_set_dynamic_resolution(true);
  start(1, 4, window);
  gpu_write_gp1(0x03000000u);  // display on at (0, 0)
  gpu_write_gp1(0x05000000u);
  gp0({0xE3000000u | (0u << 10) | 320u, 0xE4000000u | (479u << 10) | 1023u});  // drawing area [320, 1023] x [0, 479]
  for (int i = 0; i < 64; ++i) works[0].emit(i);
  const int rounds = 10 * repeat;
  double down = 0, up = 0;
  GlDynresStats st{};
  double phase[2][5] = {};
  for (int r = 0; r < rounds; ++r) {
    for (int dir = 0; dir < 2; ++dir) {
      const Clock::time_point t0 = Clock::now();
      if (gl_renderer_step_internal_scale_now(dir == 0 ? 2 : 4) != 1) {
        std::fprintf(stderr, "velk_bench_gl_vram: dynamic-resolution step refused\n");
        return 1;
      }
      glFinish();
      (dir == 0 ? down : up) += std::chrono::duration<double>(Clock::now() - t0).count();
      gl_renderer_dynres_stats(&st);
      const double p[5] = {st.last_ms, st.prep_ms, st.seed_ms, st.rects_ms, st.wide_ms};
      for (int k = 0; k < 5; ++k) phase[dir][k] += p[k];
    }
  }
  std::printf("\n%-26s %10s %10s %10s %10s %10s %10s %6s\n", "dynamic resolution", "ms/step", "step ms", "drain",
              "copy+seed", "rects", "wide", "rects");
  for (int dir = 0; dir < 2; ++dir)
    std::printf("%-26s %10.2f %10.2f %10.2f %10.2f %10.2f %10.2f %6d\n", dir == 0 ? "step 4x -> 2x" : "step 2x -> 4x",
                (dir == 0 ? down : up) * 1000.0 / rounds, phase[dir][0] / rounds, phase[dir][1] / rounds,
                phase[dir][2] / rounds, phase[dir][3] / rounds, phase[dir][4] / rounds, st.rectangles);
  gl_renderer_set_dynamic_resolution(false);
  bench_window(window, repeat);
  gl_renderer_shutdown();
  sdl::DestroyWindow(window);
  sdl::Quit();
  return 0;
}
