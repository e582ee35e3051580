// The mixer's per-chunk passes and the audio trace's tap statistics work
// on several frames at once. For sums and volumes at their extremes (the
// one product that saturates, -32768 samples, sums past 16 bits) and for
// every count around the lane widths, they must give what the frame-by-frame
// arithmetic written out here gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "devices/audio_trace.h"
#include "devices/spu_internal.h"

namespace {

int16_t clamp16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

// Sums that reach past 16 bits both ways, the 16-bit edges and 0, mixed with
// ordinary values.
std::vector<int32_t> sums(size_t n, uint32_t seed) {
  const int32_t edges[] = {0, 0, -32768, 32767, -32769, 32768, -1, 1, -200000, 200000, 0x3FFF, -0x4000};
  std::mt19937 rng(seed);
  std::vector<int32_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t r = rng();
    v[i] = (r & 3) == 0 ? static_cast<int32_t>(r >> 8) % 70000 - 35000 : edges[(r >> 2) % std::size(edges)];
  }
  return v;
}

TEST(SpuMixLanes, OutputWithFixedMainVolumesIsTheFrameRule) {
  const int32_t volumes[][2] = {{-32768, -32768}, {32767, -32768}, {-32768, 32767}, {0, 0}, {-1, 1}, {0x3FFE, -0x2000}};
  for (const auto& vol : volumes) {
    for (int n : {0, 1, 3, 4, 5, 7, 8, 9, 63, 441, 2048}) {
      SCOPED_TRACE(testing::Message() << "volumes " << vol[0] << " " << vol[1] << ", " << n << " frames");
      const size_t u = static_cast<size_t>(n) + 1;
      const std::vector<int32_t> wl = sums(u, 1 + n), wr = sums(u, 2 + n), dl = sums(u, 3 + n), dr = sums(u, 4 + n);
      std::vector<int16_t> out(2 * u, 0x5555), want(2 * u, 0x5555);
      uint64_t want_nonzero = 0;
      for (int f = 0; f < n; ++f) {
        const int32_t pl = clamp16(int64_t(wl[f]) + dl[f]) * vol[0];
        const int32_t pr = clamp16(int64_t(wr[f]) + dr[f]) * vol[1];
        want[2 * f] = static_cast<int16_t>(pl > 0x3FFF7FFF ? 0x7FFF : pl >> 15);
        want[2 * f + 1] = static_cast<int16_t>(pr > 0x3FFF7FFF ? 0x7FFF : pr >> 15);
        want_nonzero += want[2 * f] != 0 || want[2 * f + 1] != 0;
      }
      const uint64_t nonzero =
          spu_detail::mix_output_fixed(wl.data(), wr.data(), dl.data(), dr.data(), n, vol[0], vol[1], out.data());
      EXPECT_EQ(out, want);  // the frame past n untouched too
      EXPECT_EQ(nonzero, want_nonzero);
    }
  }
}

TEST(SpuMixLanes, PairsAndPeakAreTheFrameRule) {
  for (int n : {0, 1, 3, 4, 5, 8, 11, 2048}) {
    SCOPED_TRACE(testing::Message() << n << " frames");
    const size_t u = static_cast<size_t>(n) + 1;
    const std::vector<int32_t> l = sums(u, 10 + n), r = sums(u, 20 + n);
    std::vector<int16_t> out(2 * u, 0x5555), want(2 * u, 0x5555);
    for (int f = 0; f < n; ++f) {
      want[2 * f] = clamp16(l[f]);
      want[2 * f + 1] = clamp16(r[f]);
    }
    spu_detail::mix_pack_pairs(l.data(), r.data(), n, out.data());
    EXPECT_EQ(out, want);
  }
  // The peak: the larger of the top and minus the bottom, wherever in the
  // samples (lane or tail) they lie.
  struct Peak {
    std::vector<int16_t> samples;
    uint32_t want;
  };
  const std::vector<Peak> peaks = {
      {{}, 0},
      {{-5}, 5},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
      {{1, 2, 3, 4, 5, 6, 7, -32768, 9}, 32768},
      {{1, 2, 3, 4, 5, 6, 7, 8, -32768}, 32768},
      {{-3, -9, -2, -1, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4}, 9},
      {{-3, 9, -2, -1, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -10}, 10},
      {{100, 32767, -32767, 0, 0, 0, 0, 0}, 32767},
  };
  for (const Peak& p : peaks) EXPECT_EQ(spu_detail::mix_peak(p.samples.data(), int(p.samples.size())), p.want);
}

TEST(AudioTraceTaps, StatisticsOfRunsAreTheFrameRule) {
  // Frames around the thresholds (0, 256 not loud, 257 loud, one side
  // alone) and a peak sample placed in the lanes or in the tail.
  struct Run {
    int count;
    int peak_at;  // sample index of peak_value, or -1
    int16_t peak_value;
  };
  const Run runs[] = {{1, -1, 0}, {7, 3, -32768}, {8, 15, -32768}, {9, 16, -32768}, {9, 17, 32767},
                      {16, 2, -1000}, {31, 60, 999}, {441, 100, -32768}, {2048, 4095, 31000}};
  const int16_t edges[] = {0, 0, 0, 256, -256, 257, -257, 1, -1};
  std::mt19937 rng(7);
  for (const Run& run : runs) {
    SCOPED_TRACE(testing::Message() << run.count << " frames, peak at " << run.peak_at);
    std::vector<int16_t> pcm(2 * static_cast<size_t>(run.count));
    for (int16_t& s : pcm)
      s = (rng() & 3) == 0 ? static_cast<int16_t>(int(rng() % 601) - 300) : edges[rng() % std::size(edges)];
    if (run.peak_at >= 0) pcm[static_cast<size_t>(run.peak_at)] = run.peak_value;
    uint64_t nonzero = 0, loud = 0;
    uint32_t peak = 0;
    for (int i = 0; i < run.count; ++i) {
      const uint32_t m = std::max(std::abs(int32_t(pcm[2 * i])), std::abs(int32_t(pcm[2 * i + 1])));
      nonzero += m != 0;
      loud += m > 256;
      peak = std::max(peak, m);
    }
    audio_trace_init();
    audio_trace_pcm(1, pcm.data(), run.count);
    AudioTraceStats st;
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.taps[1].frames, static_cast<uint64_t>(run.count));
    EXPECT_EQ(st.taps[1].nonzero_frames, nonzero);
    EXPECT_EQ(st.taps[1].loud_frames, loud);
    EXPECT_EQ(st.taps[1].peak, peak);
    // A second run adds to the counts and keeps the larger peak.
    audio_trace_pcm(1, pcm.data(), run.count);
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.taps[1].nonzero_frames, 2 * nonzero);
    EXPECT_EQ(st.taps[1].loud_frames, 2 * loud);
    EXPECT_EQ(st.taps[1].peak, peak);
  }
  audio_trace_init();
}

TEST(SpuMixLanes, NoiseTicksInARowAreSingleTicks) {
  // SPUCNT's noise step (bits 8-9) and shift (bits 10-13) at both ends, and
  // timers a state may hold (about to run out, far below 0, near the top).
  const uint16_t cnts[] = {0x8000, 0x8300, 0xBC00, 0xBF00, 0x8400 | 0x0100, 0xA800};
  const int32_t timers[] = {0, 3, 7, 0x1FFFF, -1, -0x40000, INT32_MIN, INT32_MAX};
  const uint16_t lfsrs[] = {0, 1, 0x8000, 0xFFFF, 0x1234};
  for (uint16_t cnt : cnts) {
    for (int32_t timer : timers) {
      for (uint16_t lfsr : lfsrs) {
        SCOPED_TRACE(testing::Message() << "cnt " << cnt << " timer " << timer << " lfsr " << lfsr);
        spu_detail::g_spu.noise_lfsr = lfsr;
        spu_detail::g_spu.noise_timer = timer;
        for (int f = 0; f < 700; ++f) spu_detail::noise_tick(cnt);
        const uint16_t want_lfsr = spu_detail::g_spu.noise_lfsr;
        const int32_t want_timer = spu_detail::g_spu.noise_timer;
        spu_detail::g_spu.noise_lfsr = lfsr;
        spu_detail::g_spu.noise_timer = timer;
        spu_detail::noise_ticks(cnt, 700);
        EXPECT_EQ(spu_detail::g_spu.noise_lfsr, want_lfsr);
        EXPECT_EQ(spu_detail::g_spu.noise_timer, want_timer);
      }
    }
  }
}

}  // namespace
