// The GPU command front with widescreen: a stream of 10,000 primitives
// (flat triangles, textured quads and rectangles, with their guest source
// addresses) decoded and drawn by the software renderer with widescreen off,
// and in native-wide 16:9 with every primitive tagged (HUD anchors, world
// roles and sprite tags), so that each command runs the tag lookups.
//   ./bench/velk_bench_ws_gp0
#include <benchmark/benchmark.h>

#include <vector>

#include "core/memory.h"
#include "enhance/widescreen.h"
#include "enhance/ws_settings.h"
#include "gpu/gpu.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_internal.h"
#include "support/frame_count.h"

namespace {

constexpr int kPrims = 10000;
constexpr uint32_t kBase = 0x80100000;

struct Prim {
  uint32_t header;  // guest address of the packet's header word
  std::vector<uint32_t> words;
};

std::vector<Prim>& stream() {
  static std::vector<Prim> s;
  if (!s.empty()) return s;
  uint32_t a = kBase;
  for (int i = 0; i < kPrims; ++i) {
    const uint32_t x = static_cast<uint32_t>(i * 7 % 300), y = static_cast<uint32_t>(i * 13 % 220);
    Prim p{a, {}};
    switch (i % 3) {
      case 0:  // flat triangle
        p.words = {0x20406080u, x | y << 16, (x + 12) | y << 16, x | (y + 12) << 16};
        break;
      case 1:  // textured quad
        p.words = {0x2C808080u, x | y << 16,        0x7D000000u, (x + 16) | y << 16, 0x000A0010u,
                   x | (y + 16) << 16, 0x00001000u, (x + 16) | (y + 16) << 16, 0x00001010u};
        break;
      default:  // variable rectangle
        p.words = {0x60305070u, x | y << 16, 0x00100010u};
        break;
    }
    s.push_back(p);
    a += 4 * static_cast<uint32_t>(p.words.size() + 1);
  }
  return s;
}

void setup(bool wide) {
  memory_init("/dev/zero");
  frame_count_restore(10);
  gpu_init();
  gpu_write_gp1(0x08000001);
  gpu_write_gp1(0x03000000);
  gpu_write_gp1(0x05000000);
  gpu_write_gp0(0xE3000000);
  gpu_write_gp0(0xE4000000 | (239u << 10) | 319u);
  gpu_write_gp0(0xE1000000 | 0x20A);
  for (const Prim& p : stream()) {
    psx_write_word(p.header, 0x00FFFFFFu | static_cast<uint32_t>(p.words.size()) << 24);
    for (size_t k = 0; k < p.words.size(); ++k) psx_write_word(p.header + 4 + 4 * static_cast<uint32_t>(k), p.words[k]);
  }
  if (wide) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0x80001000, 0, 2);
  } else {
    gpu_ws_configure(4, 3, 0, 0, 0);
  }
}

void run_stream(benchmark::State& state, bool wide) {
  setup(wide);
  CPUState ctx{};
  ctx.read_word = psx_read_word;
  for (auto _ : state) {
    if (wide) {
      // The roles a game's hooks and mods would renew every frame.
      int i = 0;
      for (const Prim& p : stream()) {
        if (i % 3 == 1) gpu_ws_tag_hud_prim(p.header, (i & 1) ? 1 : -1);
        else if (i % 3 == 0) gpu_ws_tag_world_primitive(p.header + 4, 1);
        else {
          ctx.gpr[4] = p.header;
          psx_ws_sprite_tag(&ctx);
        }
        ++i;
      }
    }
    for (const Prim& p : stream()) {
      uint32_t a = p.header + 4;
      for (uint32_t w : p.words) {
        gpu_set_gp0_source(a);
        gpu_write_gp0(w);
        a += 4;
      }
    }
    frame_count_restore(frame_count() + 1);
  }
  state.counters["prims/s"] = benchmark::Counter(static_cast<double>(kPrims) * static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}

void BM_Gp0StreamWidescreenOff(benchmark::State& state) { run_stream(state, false); }
void BM_Gp0StreamNativeWideTagged(benchmark::State& state) { run_stream(state, true); }

BENCHMARK(BM_Gp0StreamWidescreenOff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gp0StreamNativeWideTagged)->Unit(benchmark::kMillisecond);

}  // namespace
