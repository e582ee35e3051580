// Temporal interpolation on llvmpipe, paced on an injected clock: the rate
// settings, presents per source interval, hold mode, the flip-aware source,
// a capture-size change and the change-adaptive blend.
#include <string>

#include "render/gl/gl_debug.h"
#include "render/gl/gl_probe.h"
#include "tests/glpresent/present_fixture.h"
// After the fixture, which brings the SDL adapter before the GL headers.
#include "render/gl/gl_dynres.h"
#include "render/gl/gl_pass_internal.h"

namespace {

using gltest::PresentFixture;

// A microsecond clock that moves only when slept on (and by one tick per
// read, so spinning ends).
uint64_t g_now = 1000000;
const GlInterpEnv kFakeClock = {
    []() { return g_now++; },
    []() -> uint64_t { return 1000000; },
    [](uint32_t us) { g_now += us; },
    []() { return 0; },
};

class InterpFixture : public PresentFixture {
 protected:
  void SetUp() override {
    PresentFixture::SetUp();
    g_now = 1000000;
    gl_interp_set_env(&kFakeClock);
  }
  void TearDown() override {
    gl_renderer_set_dynamic_resolution(false);
    gl_renderer_set_interpolation_suspended(0);
    gl_renderer_set_interpolation(false, 0, 60.0, 0.0, 60.0);
    gl_renderer_set_interpolation_source(0);
    gl_interp_set_env(nullptr);
    PresentFixture::TearDown();
  }
  // One guest frame of a colour: the whole picture filled, then presented.
  void frame(uint16_t colour) {
    gl_backend_get()->fill_rect(0, 0, 320, 240, colour);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  }
  static uint64_t swaps() {
    uint64_t s = 0;
    gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &s);
    return s;
  }
};

TEST(InterpSettings, RatesEnableOrDisableWithTheirMessage) {
  const struct {
    double host, target, source;
    bool on;
    double want_target;
  } cases[] = {{144.0, 0.0, 50.0, true, 144.0},   {144.0, 144.0, 200.0, true, 200.0},
               {144.0, 0.0, 0.5, false, 0.0},     {144.0, 0.0, 1200.0, false, 0.0},
               {60.0, 2000.0, 50.0, false, 0.0}};
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(true, 0, c.host, c.target, c.source);
    const std::string out = testing::internal::GetCapturedStdout();
    uint32_t enabled = 9;
    double target = -1;
    gl_renderer_interpolation_diag(&enabled, nullptr, nullptr, nullptr, &target, nullptr);
    EXPECT_EQ(enabled, c.on ? 1u : 0u) << c.source;
    EXPECT_EQ(target, c.want_target) << c.source;
    if (c.on) {
      EXPECT_NE(out.find("velkarion: GL temporal frame blending enabled"), std::string::npos) << out;
    } else {
      char want[96];
      std::snprintf(want, sizeof want, "velkarion: GL temporal frame blending disabled (host %.1f Hz)\n", c.host);
      EXPECT_EQ(out, want);
    }
  }
}

TEST_F(InterpFixture, FiftyOnOneFortyFourPresentsOnTheClock) {
  start_gl(1);
  testing::internal::CaptureStdout();
  gl_renderer_set_interpolation(true, 0, 144.0, 0.0, 50.0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 1);
  fake_.read_frames = false;
  const uint64_t t0 = g_now;
  for (int i = 0; i < 50; ++i) frame(static_cast<uint16_t>(i & 1 ? 0x001F : 0x7C00));
  // One simulated second: 144 presents, give or take the grid's phase.
  EXPECT_GE(g_now - t0, 1000000u);
  EXPECT_LE(g_now - t0, 1001000u);
  EXPECT_GE(swaps(), 142u);
  EXPECT_LE(swaps(), 144u);
  uint64_t captures = 0;
  gl_renderer_interpolation_source_diag(nullptr, nullptr, &captures, nullptr);
  EXPECT_EQ(captures, 50u);
  PresentEvent r{};
  ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &r), 1);
  EXPECT_EQ(r.path, 4);
  EXPECT_EQ(r.src_w, 320);
  // Suspended: the normal path presents once per frame.
  gl_renderer_set_interpolation_suspended(1);
  EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
  const uint64_t before = swaps();
  frame(0x03E0);
  EXPECT_EQ(swaps(), before);
  ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &r), 1);
  EXPECT_EQ(r.path, 0);
}

TEST_F(InterpFixture, LinearBlendMovesFromPreviousToCurrentAndHoldShowsCurrent) {
  start_gl(1);
  testing::internal::CaptureStdout();
  gl_renderer_set_interpolation(true, 0, 60.0, 240.0, 60.0);
  testing::internal::GetCapturedStdout();
  frame(0x0000);  // black, alone
  fake_.centres.clear();
  frame(0x7FFF);  // white: four presents at 0.25, 0.5, 0.75, 1
  ASSERT_EQ(fake_.centres.size(), 4u);
  for (size_t i = 1; i < 4; ++i) EXPECT_GT(fake_.centres[i] & 0xFF, fake_.centres[i - 1] & 0xFF);
  EXPECT_NEAR(double(fake_.centres[0] & 0xFF), 0.25 * 248, 3.0);
  EXPECT_EQ(fake_.centres[3], 0xF8F8F8u);
  gl_renderer_set_interpolation_blend(2);
  fake_.centres.clear();
  frame(0x0000);
  ASSERT_FALSE(fake_.centres.empty());
  for (uint32_t c : fake_.centres) EXPECT_EQ(c, 0u);
}

TEST_F(InterpFixture, FlipAwareDuplicatePresentsTheSecondSlice) {
  start_gl(1);
  testing::internal::CaptureStdout();
  gl_renderer_set_interpolation(true, 0, 50.0, 100.0, 50.0);
  gl_renderer_set_interpolation_source(1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("flip-aware source"), std::string::npos);
  fake_.read_frames = false;
  // A guest at 25 frames per second on 50 Hz VBlanks: a new picture every
  // second VBlank, the same one in between.
  for (int i = 0; i < 6; ++i) {
    if (i % 2 == 0)
      frame(static_cast<uint16_t>(i * 1000));
    else
      gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  }
  double lo = -1, hi = -1;
  interp_phase(&lo, &hi);
  EXPECT_EQ(lo, 0.5);
  EXPECT_EQ(hi, 1.0);
  uint32_t cadence = 0;
  uint64_t captures = 0, duplicates = 0;
  gl_renderer_interpolation_source_diag(nullptr, &cadence, &captures, &duplicates);
  EXPECT_EQ(cadence, 2u);
  EXPECT_EQ(captures, 3u);
  EXPECT_EQ(duplicates, 3u);
}

TEST_F(InterpFixture, CaptureSizeChangeDropsThePreviousCapture) {
  start_gl(1);
  testing::internal::CaptureStdout();
  gl_renderer_set_interpolation(true, 0, 60.0, 120.0, 60.0);
  testing::internal::GetCapturedStdout();
  frame(0x7C00);
  frame(0x001F);
  uint32_t valid = 0;
  gl_renderer_interpolation_diag(nullptr, nullptr, &valid, nullptr, nullptr, nullptr);
  EXPECT_EQ(valid, 2u);
  gl_backend_get()->fill_rect(0, 0, 320, 240, 0x03E0);
  fake_.centres.clear();
  gl_renderer_present_vram(0, 0, 256, 240, 0, 0);
  gl_renderer_interpolation_diag(nullptr, nullptr, &valid, nullptr, nullptr, nullptr);
  EXPECT_EQ(valid, 1u);
  ASSERT_FALSE(fake_.centres.empty());
  EXPECT_EQ(fake_.centres.front(), 0x00F800u);  // the new frame alone
}

// A pixel whose largest channel changes by 0.25 snaps to the nearer frame.
TEST_F(InterpFixture, ChangeAdaptiveBlendSnapsStrongChanges) {
  start_gl(1);
  testing::internal::CaptureStdout();
  gl_renderer_set_interpolation(true, 1, 60.0, 60.0, 60.0);
  testing::internal::GetCapturedStdout();
  frame(0x0000);
  frame(0x0008);  // red 8/31: a change of about 0.25
  fake_.centres.clear();
  ASSERT_EQ(interp_present_pair(0.4f, s_gl.interp_tex[0], s_gl.interp_tex[1], 1), 1);
  ASSERT_EQ(interp_present_pair(0.6f, s_gl.interp_tex[0], s_gl.interp_tex[1], 1), 1);
  ASSERT_EQ(interp_present_pair(0.4f, s_gl.interp_tex[0], s_gl.interp_tex[1], 0), 1);
  ASSERT_EQ(fake_.centres.size(), 3u);
  EXPECT_EQ(fake_.centres[0], 0u);
  EXPECT_EQ(fake_.centres[1], 0x400000u);
  EXPECT_NEAR(double(fake_.centres[2] >> 16), 0.4 * 64, 1.5);
}

}  // namespace

namespace {

GlInterpPassView view(void) {
  GlInterpPassView v{};
  interp_pass_view(&v);
  return v;
}

struct Ledger {
  uint64_t idle, pass, present, swap, presents, swaps;
};
Ledger ledger(void) {
  uint64_t l[6];
  gl_renderer_host_ledger(l);
  return Ledger{l[0], l[1], l[2], l[3], l[4], l[5]};
}

// With dynamic resolution on, one source interval of four interpolated
// presents adds its waits to the idle ledger, each present's cost less its
// swap to the present ledger and the swaps to the swap ledger; a present
// of the normal path adds a swap only.
TEST_F(InterpFixture, DynamicResolutionLedgerSplitsWaitsPresentsAndSwaps) {
  gl_renderer_set_dynamic_resolution(true);
  start_gl(2);
  ASSERT_EQ(gl_renderer_dynamic_resolution_ceiling(), 2);
  testing::internal::CaptureStdout();
  gl_renderer_set_interpolation(true, 0, 60.0, 240.0, 60.0);
  testing::internal::GetCapturedStdout();
  fake_.read_frames = false;
  // Each overlay pass takes 50 ticks, inside the present but outside the swap.
  fake_.on_present_done = [] { g_now += 50; };
  frame(0x001F);
  const Ledger a = ledger();
  const GlInterpPassView va = view();
  frame(0x7C00);
  const Ledger b = ledger();
  const GlInterpPassView vb = view();
  EXPECT_EQ(b.presents - a.presents, 4u);
  EXPECT_EQ(b.swaps - a.swaps, 4u);
  EXPECT_GT(b.swap - a.swap, 0u);
  EXPECT_GE(b.present - a.present, 4u * 50u);
  // The presents' whole cost is split between the two ledgers.
  EXPECT_EQ((b.present - a.present) + (b.swap - a.swap), vb.present_ticks - va.present_ticks);
  // The waits of the interval: one source period less the presents.
  EXPECT_EQ(b.idle - a.idle, vb.idle_ticks - va.idle_ticks);
  EXPECT_GT(b.idle - a.idle, 16000u);
  EXPECT_EQ(b.pass, a.pass);
  gl_renderer_set_interpolation_suspended(1);
  frame(0x03E0);
  const Ledger c = ledger();
  EXPECT_EQ(c.swaps - b.swaps, 1u);
  EXPECT_EQ(c.presents, b.presents);
  EXPECT_EQ(c.idle, b.idle);
}

// The present cost average is the render passes' moving average: the first
// cost as it is, then three quarters of the average and a quarter of the
// new cost.
TEST_F(InterpFixture, PresentCostAverageIsTheRenderPassAverage) {
  start_gl(1);
  testing::internal::CaptureStdout();
  gl_renderer_set_interpolation(true, 0, 60.0, 60.0, 60.0);
  testing::internal::GetCapturedStdout();
  fake_.read_frames = false;
  frame(0x0000);
  frame(0x001F);
  uint64_t extra = 0;
  fake_.on_present_done = [&extra] { g_now += extra; };
  double avg = view().present_cost_ema;
  ASSERT_GT(avg, 0.0);
  for (uint64_t e : {1000u, 5000u, 200u}) {
    extra = e;
    const uint64_t before = view().present_ticks;
    ASSERT_EQ(interp_present_pair(0.5f, s_gl.interp_tex[0], s_gl.interp_tex[1], 0), 1);
    const double cost = static_cast<double>(view().present_ticks - before);
    EXPECT_GE(cost, static_cast<double>(e));
    avg = 0.75 * avg + 0.25 * cost;
    EXPECT_DOUBLE_EQ(view().present_cost_ema, avg) << e;
  }
}

}  // namespace
