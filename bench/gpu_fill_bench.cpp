// Software rasteriser fill rate at 1x, against the console GPU's rate of
// roughly one pixel per 53.69 MHz GPU clock.
//   ./bench/velk_bench_gpu_fill
// The counter "Mpix/s" is the rasteriser's rate, "x_console" the same rate
// divided by 53.69 Mpixels/s.
//
// The plain lines (BM_FlatTriangle64 ...) draw on the calling thread alone,
// with the 1x bands off (sw_bands_set_1x): the cost of the kernels and their
// row set-up, timed by the thread's processor time.
//
// The Bands lines draw the same 1x primitives with the 1x bands on, split
// across "threads" threads (the argument: 1, 2, 4 or 8 threads, 0 the
// renderer's default, every hardware thread), timed by the wall clock: what
// the split gains (or costs, below kSwBands1xPixels a primitive is not split
// and the line shows the hand-off's absence) on this machine as it is
// loaded. The 128-pixel triangle covers four times the pixels of the
// 64-pixel ones; the 320 x 240 rectangle is a screen's clear drawn as a
// primitive (its plain line on one thread beside it).
//
// The Scale4 lines draw the same primitives with an internal scale of 4: the
// 1x image plus a high-resolution buffer with 16 pixels per VRAM pixel, the
// latter split across "threads" threads (the same argument; the rows
// between show how the split scales). Their "Mpix/s" and "x_console" count
// console (1x) pixels, so x_console says how many times the console's fill
// rate the renderer keeps up with at that scale; "hr_Mpix/s" counts the
// pixels written into the high-resolution buffer. The renderer hands the
// high-resolution rows of triangles to its band workers and goes on, so
// these lines are timed by the wall clock, and the last call waits for every
// queued row. Gouraud and 8-bit textured triangles are measured on 1, 2, 4,
// 8 and every thread; 4-bit and 15-bit ones on one and on every thread.
//
// The BandsBySize lines measure where the 1x bands start to pay: triangles
// of 64 to 448 pixels a side (the first argument) on 1, 4 and every thread
// (the second), timed by the wall clock (see kSwBands1xPixels).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "bench/bench_machine.h"
#include "gpu/gpu_sw_bands.h"
#include "gpu/gpu_sw_renderer.h"

namespace {

constexpr double kConsoleMpix = 53.69;

std::vector<uint16_t>& vram() {
  static std::vector<uint16_t> v(1024 * 512, 0);
  return v;
}

int g_scale = 1;

void setup() {
  sw_renderer_init(vram().data());
  sw_renderer_set_scale(g_scale);
  uint16_t* v = vram().data();
  // 8-bit texture page at x 640 (128 VRAM pixels = 256 texels per row) and a CLUT at (0, 500).
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 128; ++x) v[y * 1024 + 640 + x] = static_cast<uint16_t>((x * 2 + y) | ((x * 2 + y + 1) & 255) << 8);
  for (int i = 0; i < 256; ++i) v[500 * 1024 + i] = static_cast<uint16_t>(i | 0x0400);
}

template <typename Draw>
int64_t covered_pixels(Draw draw) {
  setup();
  std::fill(vram().begin(), vram().end(), 0);
  setup();
  std::vector<uint16_t> before = vram();
  draw(0, 0);
  int64_t n = 0;
  for (size_t i = 0; i < before.size(); ++i) n += vram()[i] != before[i];
  return n;
}

// How a line draws: on one thread (1x, bands off), in 1x bands, or at
// scale 4.
enum class Mode { kOneThread, kBands, kScale4 };

template <typename Draw>
void run(benchmark::State& state, Draw draw, Mode mode = Mode::kOneThread, int thread_arg = 0) {
  const int scale = mode == Mode::kScale4 ? 4 : 1;
  g_scale = scale;
  // Band and scale-4 lines take the thread count as their argument (the
  // first, or the one thread_arg names), 0 for the default.
  const int default_threads = sw_bands_threads();
  if (mode != Mode::kOneThread && state.range(thread_arg) > 0)
    sw_bands_set_threads(static_cast<int>(state.range(thread_arg)));
  sw_bands_set_1x(mode == Mode::kBands);
  const int64_t per_call = covered_pixels(draw);
  setup();
  int k = 0;
  for (auto _ : state) {
    // Walk positions across VRAM so the caches see a realistic spread.
    const int ox = (k * 67) % 896, oy = (k * 37) % 384;
    draw(ox, oy);
    ++k;
    if (scale > 1 && k == state.max_iterations) sw_hires_buffer(nullptr, nullptr);
  }
  const double pixels = static_cast<double>(per_call) * static_cast<double>(state.iterations());
  state.counters["pix/call"] = static_cast<double>(per_call);
  state.counters["Mpix/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsRate);
  state.counters["x_console"] = benchmark::Counter(pixels / 1e6 / kConsoleMpix, benchmark::Counter::kIsRate);
  if (mode != Mode::kOneThread) state.counters["threads"] = sw_bands_threads();
  if (scale > 1) {
    state.counters["hr_Mpix/s"] =
        benchmark::Counter(pixels * scale * scale / 1e6, benchmark::Counter::kIsRate);
  }
  g_scale = 1;
  sw_renderer_set_scale(1);
  sw_bands_set_threads(default_threads);
  sw_bands_set_1x(1);
}

void flat64(int x, int y) { sw_draw_flat_triangle(x, y, x + 64, y, x, y + 64, 0x1234); }
void gouraud64(int x, int y) { sw_draw_gouraud_triangle(x, y, 0x001F, x + 64, y, 0x03E0, x, y + 64, 0x7C00); }
void gouraud128(int x, int y) { sw_draw_gouraud_triangle(x, y, 0x001F, x + 128, y, 0x03E0, x, y + 128, 0x7C00); }
void textured64_8bit(int x, int y) {
  sw_draw_textured_triangle(x, y, 0, 0, x + 64, y, 63, 0, x, y + 64, 0, 63, 0, 500, 10 | 1 << 7);
}
void textured128_8bit(int x, int y) {
  sw_draw_textured_triangle(x, y, 0, 0, x + 128, y, 127, 0, x, y + 128, 0, 127, 0, 500, 10 | 1 << 7);
}

void flat_rect320(int x, int y) { sw_draw_flat_rect(x, y, 320, 240, 0x1234); }

void BM_FlatTriangle64(benchmark::State& state) { run(state, flat64); }
void BM_FlatRect320x240(benchmark::State& state) { run(state, flat_rect320); }
void BM_FlatRect320x240_Bands(benchmark::State& state) { run(state, flat_rect320, Mode::kBands); }
void BM_GouraudTriangle64(benchmark::State& state) { run(state, gouraud64); }
void BM_FlatTriangle64_Bands(benchmark::State& state) { run(state, flat64, Mode::kBands); }
void BM_GouraudTriangle64_Bands(benchmark::State& state) { run(state, gouraud64, Mode::kBands); }
void BM_GouraudTriangle128_Bands(benchmark::State& state) { run(state, gouraud128, Mode::kBands); }
void BM_TexturedTriangle64_8bit_Bands(benchmark::State& state) {
  sw_set_color_modulation(128, 128, 128, 0);
  run(state, textured64_8bit, Mode::kBands);
}
void BM_TexturedTriangle128_8bit_Bands(benchmark::State& state) {
  sw_set_color_modulation(128, 128, 128, 0);
  run(state, textured128_8bit, Mode::kBands);
}

void BM_TexturedTriangle64_8bit(benchmark::State& state) {
  sw_set_color_modulation(128, 128, 128, 0);
  run(state, [](int x, int y) {
    sw_draw_textured_triangle(x, y, 0, 0, x + 64, y, 63, 0, x, y + 64, 0, 63, 0, 500, 10 | 1 << 7);
  });
}

// The 8-bit triangle with its texture turned by about 30 degrees: the
// texel row advances half a row per pixel, so the sixteen texels of a group
// lie on eight or nine texel rows and are not within one 64-byte window of
// the page.
void BM_TexturedTriangle64_8bit_Turned(benchmark::State& state) {
  sw_set_color_modulation(128, 128, 128, 0);
  run(state, [](int x, int y) {
    sw_draw_textured_triangle(x, y, 32, 0, x + 64, y, 87, 32, x, y + 64, 0, 55, 0, 500, 10 | 1 << 7);
  });
}

// The same triangle on a 4-bit page (CLUT of 16 entries at (0, 500)) and
// on a 15-bit page.
void BM_TexturedTriangle64_4bit(benchmark::State& state) {
  sw_set_color_modulation(128, 128, 128, 0);
  run(state, [](int x, int y) {
    sw_draw_textured_triangle(x, y, 0, 0, x + 64, y, 63, 0, x, y + 64, 0, 63, 0, 500, 10);
  });
}

void BM_TexturedTriangle64_15bit(benchmark::State& state) {
  sw_set_color_modulation(128, 128, 128, 0);
  run(state, [](int x, int y) {
    sw_draw_textured_triangle(x, y, 0, 0, x + 64, y, 63, 0, x, y + 64, 0, 63, 0, 500, 10 | 2 << 7);
  });
}

void BM_GouraudTriangle64_Scale4(benchmark::State& state) {
  run(
      state,
      [](int x, int y) { sw_draw_gouraud_triangle(x, y, 0x001F, x + 64, y, 0x03E0, x, y + 64, 0x7C00); },
      Mode::kScale4);
}

void BM_TexturedTriangle64_8bit_Scale4(benchmark::State& state) {
  sw_set_color_modulation(128, 128, 128, 0);
  run(
      state,
      [](int x, int y) {
        sw_draw_textured_triangle(x, y, 0, 0, x + 64, y, 63, 0, x, y + 64, 0, 63, 0, 500, 10 | 1 << 7);
      },
      Mode::kScale4);
}

// The same triangles at scale 4 on 4-bit and 15-bit pages.
void BM_TexturedTriangle64_4bit_Scale4(benchmark::State& state) {
  sw_set_color_modulation(128, 128, 128, 0);
  run(
      state,
      [](int x, int y) { sw_draw_textured_triangle(x, y, 0, 0, x + 64, y, 63, 0, x, y + 64, 0, 63, 0, 500, 10); },
      Mode::kScale4);
}

void BM_TexturedTriangle64_15bit_Scale4(benchmark::State& state) {
  sw_set_color_modulation(128, 128, 128, 0);
  run(
      state,
      [](int x, int y) {
        sw_draw_textured_triangle(x, y, 0, 0, x + 64, y, 63, 0, x, y + 64, 0, 63, 0, 500, 10 | 2 << 7);
      },
      Mode::kScale4);
}

// The 1x band threshold: triangles of side n (the first argument; n * n / 2
// pixels), drawn in 1x bands over the thread count of the second argument
// (1 the calling thread alone, 0 every hardware thread). Where the lines
// with every thread run faster than the ones with one, splitting pays: the
// smallest such size is what kSwBands1xPixels (gpu/gpu_sw_bands.h) holds.
// Sizes are walked across a window of VRAM that fits them (the positions
// the other lines use would clip the large ones).
template <bool kTextured>
void bands_sweep(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  sw_set_color_modulation(128, 128, 128, 0);
  run(
      state,
      [n](int x, int y) {
        x = x % (1024 - n);
        y = y % (512 - n);
        if constexpr (kTextured) {
          // The 8-bit page at x 640 and the CLUT at row 500 read from a
          // triangle kept left of the page and above the CLUT.
          x = x % std::max(1, 640 - 8 - n);
          y = y % std::max(1, 500 - n);
          const int t = std::min(n - 1, 255);
          sw_draw_textured_triangle(x, y, 0, 0, x + n, y, t, 0, x, y + n, 0, t, 0, 500, 10 | 1 << 7);
        } else {
          sw_draw_gouraud_triangle(x, y, 0x001F, x + n, y, 0x03E0, x, y + n, 0x7C00);
        }
      },
      Mode::kBands, 1);
}
void BM_GouraudTriangle_BandsBySize(benchmark::State& state) { bands_sweep<false>(state); }
void BM_TexturedTriangle_8bit_BandsBySize(benchmark::State& state) { bands_sweep<true>(state); }

void BM_Sprite16_8bit(benchmark::State& state) {
  sw_set_color_modulation(128, 128, 128, 0);
  run(state, [](int x, int y) { sw_draw_textured_rect(x, y, 16, 16, 8, 8, 0, 500, 10 | 1 << 7); });
}

}  // namespace

BENCHMARK(BM_FlatTriangle64);
BENCHMARK(BM_GouraudTriangle64);
BENCHMARK(BM_TexturedTriangle64_8bit);
BENCHMARK(BM_TexturedTriangle64_8bit_Turned);
BENCHMARK(BM_TexturedTriangle64_4bit);
BENCHMARK(BM_TexturedTriangle64_15bit);
BENCHMARK(BM_Sprite16_8bit);
BENCHMARK(BM_FlatRect320x240);
BENCHMARK(BM_FlatRect320x240_Bands)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->UseRealTime();
BENCHMARK(BM_FlatTriangle64_Bands)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->UseRealTime();
BENCHMARK(BM_GouraudTriangle64_Bands)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->UseRealTime();
BENCHMARK(BM_GouraudTriangle128_Bands)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->UseRealTime();
BENCHMARK(BM_TexturedTriangle64_8bit_Bands)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->UseRealTime();
BENCHMARK(BM_TexturedTriangle128_8bit_Bands)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->UseRealTime();
BENCHMARK(BM_GouraudTriangle64_Scale4)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->UseRealTime();
BENCHMARK(BM_TexturedTriangle64_8bit_Scale4)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->UseRealTime();
BENCHMARK(BM_TexturedTriangle64_4bit_Scale4)->Arg(1)->Arg(0)->UseRealTime();
BENCHMARK(BM_TexturedTriangle64_15bit_Scale4)->Arg(1)->Arg(0)->UseRealTime();
BENCHMARK(BM_GouraudTriangle_BandsBySize)
    ->ArgsProduct({{64, 128, 192, 256, 320, 448}, {1, 4, 0}})
    ->UseRealTime();
BENCHMARK(BM_TexturedTriangle_8bit_BandsBySize)
    ->ArgsProduct({{64, 128, 192, 256, 320, 448}, {1, 4, 0}})
    ->UseRealTime();

// The processor's model and the kernel set join the benchmark's context
// lines (Google Benchmark prints the load average and the processor count
// itself); main is the library's own otherwise.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("machine", bench_machine_line());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
