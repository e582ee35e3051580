// The adaptive resampler: its refusals, priming, the controller's dead
// band, overflow and underrun counts, the output scale, and a long run with
// a drifting producer.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/audio_resampler.h"

namespace {

// The start-up configuration: 44,100 Hz in, 48,000 Hz out.
RabConfig startup_config(double out_rate = 48000.0) {
  RabConfig c;
  rab_config_defaults(&c);
  c.input_rate = 44100.0;
  c.output_rate = out_rate;
  return c;
}

struct Rab {
  RabState st{};
  explicit Rab(const RabConfig& c) { EXPECT_EQ(rab_init(&st, &c), 0); }
  ~Rab() { rab_free(&st); }
};

std::vector<int16_t> constant(int frames, int16_t v) { return std::vector<int16_t>(size_t(frames) * 2, v); }

TEST(Resampler, RefusedConfigurationsAllocateNothing) {
  struct Case {
    const char* name;
    void (*change)(RabConfig*);
    int code;
  };
  const Case cases[] = {
      {"3 channels", [](RabConfig* c) { c->channels = 3; }, 2},
      {"33 taps", [](RabConfig* c) { c->taps = 33; }, 3},
      {"2 taps", [](RabConfig* c) { c->taps = 2; }, 3},
      {"8 phases", [](RabConfig* c) { c->phases = 8; }, 4},
      {"output rate 0", [](RabConfig* c) { c->output_rate = 0; }, 5},
      {"input rate negative", [](RabConfig* c) { c->input_rate = -1; }, 5},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RabConfig c = startup_config();
    k.change(&c);
    RabState st{};
    st.table = reinterpret_cast<float*>(0x1);  // untouched by a refusal
    EXPECT_EQ(rab_init(&st, &c), k.code);
    EXPECT_EQ(st.table, reinterpret_cast<float*>(0x1));
  }
  RabConfig c = startup_config();
  EXPECT_EQ(rab_init(nullptr, &c), 1);
  RabState st{};
  EXPECT_EQ(rab_init(&st, nullptr), 1);
}

TEST(Resampler, RingSizeAndPriming) {
  Rab r(startup_config());
  EXPECT_EQ(r.st.capacity, 12382) << "280 ms of 44.1 kHz + 32 taps + 2";
  // Below the target: silence, nothing consumed, no underrun.
  auto in = constant(4000, 16000);  // about 90 ms
  rab_push(&r.st, in.data(), 4000);
  std::vector<int16_t> out(512 * 2, 1);
  const double pos = r.st.read_pos;
  rab_pull(&r.st, out.data(), 512);
  for (int16_t s : out) EXPECT_EQ(s, 0);
  EXPECT_EQ(r.st.read_pos, pos);
  EXPECT_EQ(r.st.underrun_frames, 0u);
  EXPECT_EQ(r.st.ready, 0);
  EXPECT_EQ(r.st.frames_pulled, 512u);
}

TEST(Resampler, DeadBandIsOpenAndKiZeroKeepsIntegralZero) {
  struct Case {
    double fill_offset_ms;  // fill - target
    bool error;
  };
  const Case cases[] = {{0.0, false}, {0.5, false}, {-0.5, false}, {1.0, true}, {-1.0, true}, {5.0, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.fill_offset_ms);
    RabConfig c = startup_config();
    c.input_rate = 2000.0;  // 1 frame = 0.5 ms: exact fills
    c.output_rate = 2000.0;
    c.target_ms = 100.0;
    Rab r(c);
    // The read position starts at half - 1: that many more frames make the
    // fill exact.
    const int frames = int((100.0 + k.fill_offset_ms) * 2.0) + (r.st.half - 1);
    auto in = constant(frames, 1000);
    rab_push(&r.st, in.data(), frames);
    EXPECT_NEAR(rab_fill_ms(&r.st), 100.0 + k.fill_offset_ms, 1e-9);
    std::vector<int16_t> out(2);
    rab_pull(&r.st, out.data(), 1);
    EXPECT_EQ(r.st.err_filtered != 0.0, k.error);
    EXPECT_EQ(r.st.integral, 0.0);
  }
}

TEST(Resampler, OverflowDropsOldestAndUnderrunCountsAndFades) {
  Rab r(startup_config());
  auto big = constant(12382 + 100, 1000);
  rab_push(&r.st, big.data(), 12382 + 100);
  // The ring is full once write - read reaches capacity - 1; the read
  // position starts at half - 1 = 15, so the 12,397th frame drops the first.
  EXPECT_EQ(r.st.overflow_frames, 12482u - (12382u - 1u + 15u)) << "one old frame per new one";
  EXPECT_EQ(r.st.read_pos, 15.0 + 86.0);
  EXPECT_EQ(r.st.frames_pushed, 12482u);

  // Drain everything: the output fades in, holds, then the shortage counts
  // once per output frame and fades out within 3 ms.
  std::vector<int16_t> out(20000 * 2);
  rab_pull(&r.st, out.data(), 20000);
  EXPECT_GT(r.st.underrun_frames, 0u);
  EXPECT_LE(std::abs(out[0]), 1000 / 144 + 1) << "the gain starts one 3 ms fade step above 0";
  const int last = 20000 - 1;
  EXPECT_EQ(out[size_t(last) * 2], 0) << "faded out after the shortage";
  EXPECT_NE(out[2 * 2000], 0);
}

TEST(Resampler, FullScaleIs32767AndOneFramePullStillSteers) {
  RabConfig c = startup_config(44100.0);
  c.target_ms = 10.0;
  c.capacity_ms = 100.0;
  Rab r(c);
  // Samples of 32767/32768 after a fade-in at gain 1: exactly at the top.
  auto in = constant(2000, 32767);
  rab_push(&r.st, in.data(), 2000);
  std::vector<int16_t> out(400 * 2);
  rab_pull(&r.st, out.data(), 400);
  // Full-scale input through the unity-gain filter at gain 1 gives 32767
  // (a value of 1.0 is clamped, not wrapped).
  EXPECT_EQ(out[399 * 2], 32767);
  EXPECT_EQ(out[399 * 2 + 1], 32767);
  const double f = r.st.err_filtered;
  std::vector<int16_t> one(2);
  rab_pull(&r.st, one.data(), 1);
  EXPECT_NE(r.st.err_filtered, f) << "dt is at least 0.1 ms";
}

// Sixty simulated seconds with the producer 0.3 % fast or slow: the
// controller holds the fill near the target with no underrun or overflow
// after priming.
TEST(Resampler, HoldsTargetFillUnderClockSkew) {
  for (double skew : {0.003, -0.003}) {
    SCOPED_TRACE(skew);
    Rab r(startup_config());
    const double in_rate = 44100.0 * (1.0 + skew);
    std::vector<int16_t> buf(1024 * 2);
    std::vector<int16_t> in;
    double owed = 0.0;
    const int pulls = int(60.0 * 48000.0 / 1024.0);
    uint64_t under_after_prime = 0;
    bool primed = false;
    double worst = 0.0;
    for (int i = 0; i < pulls; ++i) {
      owed += 1024.0 / 48000.0 * in_rate;
      const int n = int(owed);
      owed -= n;
      in.assign(size_t(n) * 2, 0);
      for (int k = 0; k < n; ++k) in[size_t(k) * 2] = in[size_t(k) * 2 + 1] = int16_t(8000 * std::sin(k * 0.1));
      rab_push(&r.st, in.data(), n);
      rab_pull(&r.st, buf.data(), 1024);
      if (r.st.ready && !primed) {
        primed = true;
        under_after_prime = r.st.underrun_frames;
      }
      if (i > pulls / 2) worst = std::max(worst, std::fabs(r.st.fill_ms - 180.0));
    }
    EXPECT_TRUE(primed);
    EXPECT_EQ(r.st.underrun_frames, under_after_prime);
    EXPECT_EQ(r.st.overflow_frames, 0u);
    EXPECT_LT(worst, 40.0) << "the fill stays near 180 ms";
    EXPECT_NEAR(r.st.correction, skew, 0.002) << "the correction follows the skew";
    RabStats s{};
    rab_get_stats(&r.st, &s);
    EXPECT_EQ(s.frames_pulled, uint64_t(pulls) * 1024u);
  }
}

}  // namespace
