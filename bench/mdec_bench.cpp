// Motion decoder throughput: macroblocks decoded per second for a 320 x 240
// frame (300 macroblocks) in 15-bit and 24-bit output, fed and drained the way
// DMA channels 0 and 1 do it. The console plays such a movie at 30 frames a
// second, 9,000 macroblocks a second; "x_realtime" is the ratio to that
// (Google Benchmark prints it with a "/s" suffix because it is a rate).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "devices/mdec.h"

namespace {

constexpr int kFrameMacroblocks = (320 / 16) * (240 / 16);
constexpr double kConsoleRate = kFrameMacroblocks * 30.0;

uint32_t pack(const std::vector<uint16_t>& h, size_t i) {
  return h[i] | (i + 1 < h.size() ? static_cast<uint32_t>(h[i + 1]) << 16 : 0xFE000000u);
}

// A frame of run-length coded macroblocks with the density of a typical
// movie: a DC term and a handful of low-frequency AC terms per block.
std::vector<uint32_t> make_frame() {
  std::mt19937 rng(2024);
  std::uniform_int_distribution<int> val(-40, 40), run(0, 4), count(2, 12);
  std::vector<uint16_t> h;
  for (int mb = 0; mb < kFrameMacroblocks; ++mb) {
    for (int b = 0; b < 6; ++b) {
      h.push_back(static_cast<uint16_t>((6 << 10) | (val(rng) * 4 & 0x3FF)));
      int n = count(rng) / (b < 2 ? 2 : 1), pos = 0;
      for (int i = 0; i < n; ++i) {
        int r = run(rng);
        if (pos + r + 1 > 63) break;
        pos += r + 1;
        h.push_back(static_cast<uint16_t>((r << 10) | (val(rng) & 0x3FF)));
      }
      h.push_back(0xFE00);
    }
  }
  std::vector<uint32_t> words;
  for (size_t i = 0; i < h.size(); i += 2) words.push_back(pack(h, i));
  return words;
}

void setup_tables() {
  mdec_init();
  // Standard DCT basis, row 0 scaled by 1/sqrt(2).
  std::vector<uint32_t> w = {0x60000000};
  std::vector<uint16_t> m(64);
  const double pi = std::acos(-1.0);
  for (int k = 0; k < 8; ++k)
    for (int n = 0; n < 8; ++n) {
      double s = (k == 0 ? std::sqrt(0.5) : 1.0) * std::cos((2 * n + 1) * k * pi / 16);
      m[k * 8 + n] = static_cast<uint16_t>(static_cast<int16_t>(std::lround(32767 * s)));
    }
  for (size_t i = 0; i < 64; i += 2) w.push_back(pack(m, i));
  std::vector<uint16_t> q(64);
  for (int i = 0; i < 64; ++i) q[i] = static_cast<uint16_t>((2 + i / 4) | ((2 + (i + 1) / 4) << 8));
  w.push_back(0x40000001);
  for (size_t i = 0; i < 64; i += 2) w.push_back(pack(q, i));
  for (uint32_t x : w) mdec_dma_write_word(x);
}

void BM_MdecFrame(benchmark::State& state) {
  setup_tables();
  const int depth = static_cast<int>(state.range(0));  // 15 or 24
  std::vector<uint32_t> frame = make_frame();
  uint32_t cmd = (depth == 24 ? 0x30000000u : 0x3A000000u) | static_cast<uint32_t>(frame.size());
  std::vector<uint32_t> out(kFrameMacroblocks * (depth == 24 ? 192 : 128));
  for (auto _ : state) {
    mdec_dma_write_word(cmd);
    uint32_t used = mdec_dma_write_words(frame.data(), static_cast<uint32_t>(frame.size()));
    uint32_t got = mdec_dma_read_words(out.data(), static_cast<uint32_t>(out.size()));
    if (used != frame.size() || got != out.size()) {
      state.SkipWithError("the frame did not decode whole");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  double mbs = static_cast<double>(state.iterations()) * kFrameMacroblocks;
  state.counters["mb_per_s"] = benchmark::Counter(mbs, benchmark::Counter::kIsRate);
  state.counters["x_realtime"] =
      benchmark::Counter(mbs / kConsoleRate, benchmark::Counter::kIsRate);
  state.SetItemsProcessed(static_cast<int64_t>(mbs));
}
BENCHMARK(BM_MdecFrame)->Arg(15)->Arg(24);

}  // namespace
