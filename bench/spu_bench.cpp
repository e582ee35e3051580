// Host time to render one second of SPU output (44,100 frames) with all 24
// voices keyed on and reverb on. The "realtime" counter is that time as a
// fraction of one second of real time (lower is better).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/psx_cycles.h"
#include "devices/spu.h"
#include "devices/spu_shadow.h"

namespace {

void W(uint32_t off, uint16_t v) { spu_write(0x1F801C00 + off, v); }

// Filter-0 ADPCM encoding of a looping tone of `period` samples.
void put_tone(uint32_t addr, int period, int blocks) {
  uint8_t* ram = spu_get_ram_ptr();
  for (int b = 0; b < blocks; ++b) {
    uint8_t* blk = ram + addr + b * 16;
    std::memset(blk, 0, 16);
    blk[0] = 0;  // shift 12 - 12: steps of 4096
    blk[1] = static_cast<uint8_t>((b == 0 ? 0x04 : 0) | (b + 1 == blocks ? 0x03 : 0));
    for (int i = 0; i < 28; ++i) {
      const double s = std::sin(2 * M_PI * (b * 28 + i) / period);
      const int nib = static_cast<int>(std::lround(s * 7));
      blk[2 + i / 2] |= static_cast<uint8_t>((nib & 0xF) << ((i & 1) * 4));
    }
  }
}

void setup_scene() {
  psx_cycle_count = 0;
  spu_init();
  spu_catch_up();
  W(0x1AA, 0x8000 | 0x80 | 0x05);  // SPU on, reverb writes, CD audio into reverb
  W(0x180, 0x3FFF);
  W(0x182, 0x3FFF);
  W(0x184, 0x3000);
  W(0x186, 0x3000);
  W(0x1A2, 0xFB28);  // reverb work area of the preset's size, 0x26C0 bytes
  // The "room" preset.
  const uint16_t cfg[32] = {0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80,
                            0x5800, 0x5300, 0x04D6, 0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF,
                            0x0334, 0x01B5, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
                            0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C, 0x8000, 0x8000};
  for (int i = 0; i < 32; ++i) W(0x1C0 + i * 2, cfg[i]);
  for (int v = 0; v < 24; ++v) {
    const uint32_t addr = 0x1000 + v * 0x400;
    put_tone(addr, 28 + v * 7, 8);
    const uint32_t o = v * 16;
    W(o + 0, 0x0800);
    W(o + 2, 0x0800);
    W(o + 4, static_cast<uint16_t>(0x0400 + v * 0x180));
    W(o + 6, static_cast<uint16_t>(addr / 8));
    W(o + 8, 0x00FF);
    W(o + 10, 0x0000);
  }
  W(0x198, 0xFFFF);
  W(0x19A, 0x00FF);
  W(0x188, 0xFFFF);
  W(0x18A, 0x00FF);
}

void render_one_second(benchmark::State& state, bool shadow) {
  setenv("PSX_AUDIO_SHADOW", shadow ? "1" : "0", 1);
  spu_shadow_set_enabled(shadow ? 1 : 0);
  setup_scene();
  std::vector<int16_t> sink(44100 * 2);
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // As the host pulls it: one catch-up and pop per 1/60 s.
    for (int i = 0; i < 60; ++i) {
      psx_cycle_count += 33868800 / 60;
      spu_catch_up();
      spu_output_pop(sink.data(), spu_output_available());
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["realtime"] = seconds / static_cast<double>(state.iterations());
  SpuDebugInfo info;
  spu_debug_info(&info);
  state.counters["active_voices"] = __builtin_popcount(info.active_mask);

}

// The frame benchmark's sound (bench/guest/frame_spu.c): a looping
// triangle of 32 filter-0 blocks at 0x1000, 24 voices through the "room"
// reverb at the end of sound RAM, each guest frame a pitch write per voice
// (every write catches the SPU up) and every eighth frame three voices keyed
// on again.
constexpr int kFrameVoices = 24;
uint16_t s_frame_pitch[kFrameVoices];

void setup_frame_scene() {
  psx_cycle_count = 0;
  spu_init();
  spu_catch_up();
  uint8_t* ram = spu_get_ram_ptr();
  uint32_t t = 0;
  for (int blk = 0; blk < 32; ++blk) {
    uint8_t* b = ram + 0x1000 + 16 * blk;
    b[0] = 4;
    b[1] = blk == 0 ? 0x04 : (blk == 31 ? 0x03 : 0x00);
    for (int i = 0; i < 28; i += 2) {
      uint32_t pair = 0;
      for (int k = 0; k < 2; ++k, ++t) {
        const uint32_t phase = t & 31;
        const int32_t level = phase < 16 ? int32_t(phase) - 8 : 23 - int32_t(phase);
        pair |= (uint32_t(level) & 15) << (4 * k);
      }
      b[2 + i / 2] = static_cast<uint8_t>(pair);
    }
  }
  W(0x180, 0x3FFF);
  W(0x182, 0x3FFF);
  W(0x1A2, (0x80000 - 0x26C0) / 8);
  const uint16_t cfg[32] = {0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80,
                            0x5800, 0x5300, 0x04D6, 0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF,
                            0x0334, 0x01B5, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
                            0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C, 0x8000, 0x8000};
  for (int i = 0; i < 32; ++i) W(0x1C0 + i * 2, cfg[i]);
  W(0x184, 0x2000);
  W(0x186, 0x2000);
  W(0x198, 0xFFFF);
  W(0x19A, 0x00FF);
  for (int v = 0; v < kFrameVoices; ++v) {
    const uint32_t o = v * 16;
    s_frame_pitch[v] = static_cast<uint16_t>(0x0600 + 0x60 * v);
    W(o + 0, static_cast<uint16_t>(0x0800 + 0x80 * v));
    W(o + 2, static_cast<uint16_t>(0x1800 - 0x80 * v));
    W(o + 4, s_frame_pitch[v]);
    W(o + 6, 0x1000 / 8);
    W(o + 14, 0x1000 / 8);
    W(o + 8, 0x288F);
    W(o + 10, 0x1F0A);
  }
  W(0x1AA, 0x8000 | 0x4000 | 0x80);
  W(0x188, 0xFFFF);
  W(0x18A, 0x00FF);
}

void BM_SpuFrameBenchScene(benchmark::State& state) {
  setenv("PSX_AUDIO_SHADOW", "0", 1);
  spu_shadow_set_enabled(0);
  setup_frame_scene();
  std::vector<int16_t> sink(44100 * 2);
  uint32_t frame = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // One second of 50 guest frames; the writes of a frame a short loop's
    // few cycles apart.
    for (int i = 0; i < 50; ++i, ++frame) {
      psx_cycle_count += 33868800 / 50 - kFrameVoices * 24;
      for (int v = 0; v < kFrameVoices; ++v) {
        psx_cycle_count += 24;
        const uint32_t phase = (frame + 3u * uint32_t(v)) & 31;
        const int32_t wobble = (phase < 16 ? int32_t(phase) - 8 : 23 - int32_t(phase)) * 8;
        W(v * 16 + 4, static_cast<uint16_t>(s_frame_pitch[v] + wobble));
      }
      if ((frame & 7) == 0) {
        const uint32_t keys = 7u << ((frame >> 3) % (kFrameVoices - 2));
        W(0x188, static_cast<uint16_t>(keys & 0xFFFF));
        W(0x18A, static_cast<uint16_t>(keys >> 16));
      }
      spu_output_pop(sink.data(), spu_output_available());
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["realtime"] = seconds / static_cast<double>(state.iterations());
}

void BM_SpuOneSecond24VoicesReverb(benchmark::State& state) { render_one_second(state, false); }
void BM_SpuOneSecond24VoicesReverbShadow(benchmark::State& state) { render_one_second(state, true); }

BENCHMARK(BM_SpuOneSecond24VoicesReverb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpuOneSecond24VoicesReverbShadow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpuFrameBenchScene)->Unit(benchmark::kMillisecond);

}  // namespace
