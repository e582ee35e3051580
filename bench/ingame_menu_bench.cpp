// The in-game menu's image: one full redraw of hook_image at 1920 x 1080
// (the kit's font and menu picture), per page kind, in "ms" and as
// "of_60hz_frame", the share of one 60 Hz frame (16.67 ms) that the redraw
// takes from the frame it happens in. Only changes redraw; an unchanged
// menu returns the same pixels ("cached").
#include <benchmark/benchmark.h>

#include <chrono>

#include "launcher/kr_ingame.h"
#include "tests/support/launcher_kit.h"

namespace {

namespace ig = kr::ingame;
constexpr double kFrameMs = 1000.0 / 60.0;

void setup(bool options, int page) {
  static bool once = false;
  if (!once) {
    once = true;
    ig::Host h = ig::runtime_host();
    h.window_size = [](int* w, int* hh) {
      *w = 1920;
      *hh = 1080;
    };
    h.get_volume = [] { return 70; };
    h.get_fullscreen = [] { return 0; };
    ig::host() = h;
    ig::m.ctx.store.path = "/nonexistent/launcher.ini";
    ig::m.ctx.store.load();
    ig::m.ctx.store.values["language"] = "en";
    kr::build_font(launcher_kit::hud_strip("SCES-04471"), ig::m.font, nullptr, "SCES-04471");
    ig::m.plaster =
        kr::decode_fullscreen(launcher_kit::fullscreen_file({launcher_kit::menu_picture()})).at(0);
  }
  ig::m.open = true;
  ig::m.in_options = options;
  ig::m.page = page;
  ig::m.row = 1;
}

void redraw(benchmark::State& state, bool options, int page, bool dirty) {
  setup(options, page);
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  ig::m.dirty = true;
  ig::hook_image(&px, &w, &h);
  double ms = 0.0;
  for (auto _ : state) {
    ig::m.dirty = dirty;
    const auto t0 = std::chrono::steady_clock::now();
    ig::hook_image(&px, &w, &h);
    ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(px);
  }
  const double per = ms / double(state.iterations());
  state.counters["ms"] = per;
  state.counters["of_60hz_frame"] = per / kFrameMs;
}

void BM_MenuImagePause(benchmark::State& state) { redraw(state, false, 0, true); }
void BM_MenuImageOptions(benchmark::State& state) { redraw(state, true, 1, true); }
void BM_MenuImageKeys(benchmark::State& state) { redraw(state, true, 3, true); }
void BM_MenuImageCached(benchmark::State& state) { redraw(state, false, 0, false); }

}  // namespace

BENCHMARK(BM_MenuImagePause)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MenuImageOptions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MenuImageKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MenuImageCached)->Unit(benchmark::kMicrosecond);
