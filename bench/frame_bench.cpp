// The host frame's two hot paths:
// - the resampler's pull (SDL's audio thread): host time to produce one
//   second of 48 kHz output from 44.1 kHz input with the start-up settings;
//   "realtime" is that time as a fraction of one second;
// - one present of a 640 x 480 display at internal scale 2 through the SDL
//   software presenter on a window (a private Xvfb server when no display
//   is set); "of_pal_period" is the time per present as a fraction of the
//   20 ms PAL frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "host/audio_resampler.h"
#include "host/host_frame.h"
#include "host/host_objects.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "host/present_step.h"
#include "host/sdl/sdl_adapter.h"
#include "host/startup_state.h"
#include "host/window_setup.h"
#include "tests/support/xvfb_display.h"

namespace {

void BM_ResamplerPullOneSecond(benchmark::State& state) {
  RabConfig c;
  rab_config_defaults(&c);
  c.input_rate = 44100.0;
  c.output_rate = 48000.0;
  RabState st{};
  if (rab_init(&st, &c) != 0) {
    state.SkipWithError("rab_init failed");
    return;
  }
  std::vector<int16_t> in(2048 * 2);
  for (size_t i = 0; i < in.size() / 2; ++i) in[i * 2] = in[i * 2 + 1] = int16_t(8000 * std::sin(double(i) * 0.14));
  std::vector<int16_t> out(1024 * 2);
  double owed = 0.0;
  double seconds = 0.0;
  for (auto _ : state) {
    // 47 pulls of 1024 frames (about 1 s at 48 kHz), fed as the pump does.
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 47; ++i) {
      owed += 1024.0 * 44100.0 / 48000.0;
      const int n = int(owed);
      owed -= n;
      rab_push(&st, in.data(), n);
      rab_pull(&st, out.data(), 1024);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(out.data());
  }
  const double per_second_of_audio = seconds / double(state.iterations()) / (47.0 * 1024.0 / 48000.0);
  state.counters["realtime"] = per_second_of_audio;
  rab_free(&st);
}
BENCHMARK(BM_ResamplerPullOneSecond)->Unit(benchmark::kMillisecond);

void BM_SdlPresent640x480Scale2(benchmark::State& state) {
  std::unique_ptr<xvfb::XvfbDisplay> xvfb;
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || display[0] == '\0') {
    xvfb = std::make_unique<xvfb::XvfbDisplay>(1400, 1000);
    if (!xvfb->started()) {
      state.SkipWithError(xvfb->error().c_str());
      return;
    }
  }
  if (!sdl::Init(sdl::INIT_VIDEO)) {
    state.SkipWithError(sdl::GetError());
    return;
  }
  host_settings_reset();
  g_headless = false;
  g_video_scale = 2;
  sdl_window = sdl::CreateWindow("present bench", 1280, 960, 0);
  sdl_renderer = sdl_window != nullptr ? sdl::CreateRenderer(sdl_window, "software") : nullptr;
  if (sdl_renderer == nullptr) {
    state.SkipWithError(sdl::GetError());
    return;
  }
  sdl::SetRenderLogicalPresentation(sdl_renderer, 1280, 960, sdl::LOGICAL_PRESENTATION_LETTERBOX);
  g_logical_w = 1280;
  ensure_sdl_present_texture(1280, 1152);
  ensure_sdl_pixel_buf_capacity(size_t(640) * 576 * 4);
  gpu_init();
  gpu_write_gp1(0x05000000);
  gpu_write_gp1(0x06000000 | (0xC60u << 12) | 0x260u);
  gpu_write_gp1(0x07000000 | (256u << 10) | 16u);
  gpu_write_gp1(0x08000007);  // 640 wide, 480 interlaced lines, NTSC
  gpu_write_gp1(0x03000000);
  gpu_write_gp0(0x02336699);
  gpu_write_gp0(0);
  gpu_write_gp0((480u << 16) | 640u);
  host_osd_push("bench", 100000);
  double seconds = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    host_present_frame();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["of_pal_period"] = seconds / double(state.iterations()) / 0.020;
  sdl::DestroyTexture(sdl_texture);
  sdl_texture = nullptr;
  host_objects_forget_texture();
  sdl::DestroyRenderer(sdl_renderer);
  sdl_renderer = nullptr;
  sdl::DestroyWindow(sdl_window);
  sdl_window = nullptr;
  sdl::Quit();
}
BENCHMARK(BM_SdlPresent640x480Scale2)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
