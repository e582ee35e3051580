// The host frame's feed of dynamic resolution on a fake renderer and clock:
// baselines, the holds and their reasons, the controller switch, and what
// counts as the main thread's work.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dynres/dynres_host.h"
#include "gpu/gpu.h"
#include "host/frame_diag.h"
#include "host/host_frame.h"
#include "render/gl/gl_dynres.h"

namespace {

// State behind the fake services. The service lambdas capture nothing, so whatever they share with
// a test has to live in the one static object that world() returns.
struct World {
  uint64_t ticks = 1000000;  // microseconds
  // Running totals, like the costs below: the frame helper only adds to them, and the feed works
  // from differences. Slot 3 takes the swap wait in microseconds.
  uint64_t ledger[6] = {};
  // Slot 0 counts frames and slot 1 adds up their render cost in nanoseconds.
  uint64_t costs[6] = {};
  int scale = 4;
  int steps = 0;
  int started = 1;
  int depth24 = 0;
  int rt_active = 0;
  // Starts at -1, which is neither on nor off, so a test can tell that the feed has switched
  // measuring on.
  int measure = -1;
  int win_w = 0, win_h = 0;
  int holds[2] = {};
};
World& world() {
  static World w;
  return w;
}

class DynresFeed : public ::testing::Test {
 protected:
  void SetUp() override {
    world() = World{};
    DynresServices& s = g_dynres_services;
    // Starts from the real table, so a service that is not replaced below keeps its real function.
    s = k_dynres_services_real;
    s.stats = [](GlDynresStats* out) {
      *out = GlDynresStats{};
      out->scale = world().scale;
      out->ceiling = 4;
    };
    s.step_now = [](int level) {
      world().scale = level;
      world().steps += 1;
      return 1;
    };
    s.host_ledger = [](uint64_t out[6]) { std::memcpy(out, world().ledger, sizeof world().ledger); };
    s.render_thread_costs = [](uint64_t out[6]) { std::memcpy(out, world().costs, sizeof world().costs); };
    s.render_thread_active = [] { return world().rt_active; };
    s.render_thread_measure = [](int on) {
      const int was = world().measure;
      world().measure = on;
      return was;
    };
    s.frame_gen_costs = [](uint64_t* g, uint64_t* m, uint64_t* c) { *g = *m = *c = 0; };
    s.frame_gen_hold = [](int kind, double) { world().holds[kind] += 1; };
    s.rt_stats = [](RtStats* out) { *out = RtStats{}; };
    s.perf_counter = [] { return world().ticks; };
    s.perf_frequency = [] { return uint64_t(1000000); };
    s.game_started = [] { return world().started; };
    s.display_info = [](GpuDisplayInfo* out) {
      *out = GpuDisplayInfo{};
      out->width = 320;
      out->height = 240;
      out->depth24 = world().depth24;
    };
    s.mdec_recently_active = [](uint32_t) { return 0; };
    s.overlay_compile_busy = [] { return 0; };
    s.netplay_resimulating = [] { return 0; };
    s.window_pixels = [](int* w, int* h) {
      *w = world().win_w;
      *h = world().win_h;
      return world().win_w > 0;
    };
    s.opengl_presenting = [] { return true; };
    std::memset(static_cast<void*>(&g_dynres), 0, sizeof g_dynres);
    // The memset leaves a null pointer here, and the string comparisons need an empty string to
    // mean "no hold".
    g_dynres.hold_reason = "";
    g_dynres.enabled = 1;
    // Both controllers start with default parameters, floor 1, ceiling 4 and level 4, equal to the
    // fake renderer's scale, so no step is due at first.
    dynres_init(&g_dynres.fw, nullptr, 1, 4, 4);
    dynrt_init(&g_dynres.rt, nullptr, 1, 4, 4);
    // The world starts with the game running. Marking that as already seen keeps the game entry
    // hold out of tests that are not about it.
    g_dynres.game_started_seen = 1;
    g_frame_period_ms = 20.0;
    s_presentation_fast_forward = 0;
  }
  void TearDown() override {
    g_dynres_services = k_dynres_services_real;
    std::memset(static_cast<void*>(&g_dynres), 0, sizeof g_dynres);
    s_presentation_fast_forward = 0;
  }
  // One frame of interval_ms, of which pacer_ms waited in the pacer and
  // swap_ms in the swap.
  void frame(double interval_ms, double pacer_ms = 0.0, double swap_ms = 0.0) {
    world().ticks += uint64_t(interval_ms * 1000.0);
    // This global is not reset between tests. That does no harm, because the first feed of each
    // test takes its current value as the baseline.
    g_frame_report_wait_ticks += uint64_t(pacer_ms * 1000.0);
    world().ledger[3] += uint64_t(swap_ms * 1000.0);
    world().costs[0] += 1;
    world().costs[1] += 10000000;  // 10 ms of render cost
    dynres_feed_frame();
  }
  // Seconds on the fake clock, the unit of hold_until.
  double now() const { return double(world().ticks) / 1e6; }
};

TEST_F(DynresFeed, FirstVBlankOnlyTakesBaselines) {
  // Differs from the controller's level 4, so an applied level would show up as a step.
  world().scale = 3;
  dynres_feed_frame();
  EXPECT_NE(g_dynres.last_sample_ticks, 0u);
  EXPECT_EQ(world().steps, 0) << "no level applied on the first frame";
  EXPECT_EQ(g_dynres.fw.win_count, 0);
  frame(20.0);
  EXPECT_EQ(g_dynres.fw.win_count, 1);
  EXPECT_EQ(world().scale, 4) << "the controller's level is applied from the second frame";
  // Off (or another presenter): the next frame is a baseline again.
  g_dynres_services.opengl_presenting = [] { return false; };
  frame(20.0);
  // Zero means "no baseline". The time spent switched off is therefore not measured as one long
  // frame later.
  EXPECT_EQ(g_dynres.last_sample_ticks, 0u);
}

TEST_F(DynresFeed, GameEntryHoldsFiveSecondsOrHalfASecondOnTheRenderThread) {
  world().started = 0;
  g_dynres.game_started_seen = 0;
  dynres_feed_frame();
  frame(20.0);
  EXPECT_STREQ(g_dynres.hold_reason, "boot");
  EXPECT_EQ(g_dynres.fw.win_count, 0) << "boot frames are held";
  world().started = 1;
  // The entry hold is set on the frame where the game goes from not started to started, so a boot
  // frame has to come first.
  frame(20.0);
  EXPECT_STREQ(g_dynres.hold_reason, "game entry");
  EXPECT_NEAR(g_dynres.fw.hold_until - now(), 5.0, 1e-9);

  // The same entry with the render thread running.
  SetUp();
  world().rt_active = 1;
  // Set in advance so that the feed sees no change of controller, which would bring a 1 s hold and
  // a reason of its own.
  g_dynres.rt_mode = 1;
  world().started = 0;
  g_dynres.game_started_seen = 0;
  dynres_feed_frame();
  frame(20.0);
  world().started = 1;
  frame(20.0);
  EXPECT_STREQ(g_dynres.hold_reason, "game entry");
  EXPECT_NEAR(g_dynres.rt.hold_until - now(), 0.5, 1e-9);
  EXPECT_TRUE(g_dynres.rt.descent_armed);
}

TEST_F(DynresFeed, SavestateLoadHoldsTwoSecondsAndRenamesASmallerHold) {
  dynres_feed_frame();
  g_dynres.pending_load_hold_s = 2.0;
  frame(20.0);
  EXPECT_STREQ(g_dynres.hold_reason, "savestate load");
  EXPECT_NEAR(g_dynres.fw.hold_until - now(), 2.0, 1e-9);
  EXPECT_DOUBLE_EQ(g_dynres.pending_load_hold_s, 0.0) << "consumed";
  // During a game entry (5 s) a 2 s load hold still names the hold.
  g_dynres.game_started_seen = 0;
  g_dynres.pending_load_hold_s = 2.0;
  frame(20.0);
  EXPECT_STREQ(g_dynres.hold_reason, "savestate load");
  EXPECT_NEAR(g_dynres.fw.hold_until - now(), 5.0, 1e-9);
  // The reason stays until the hold ends, then clears.
  for (int i = 0; i < 240; ++i) frame(20.0);
  EXPECT_STREQ(g_dynres.hold_reason, "savestate load");
  for (int i = 0; i < 20; ++i) frame(20.0);
  EXPECT_STREQ(g_dynres.hold_reason, "");
}

TEST_F(DynresFeed, ResizeHoldsOneSecondButTheFirstSizeIsNoResize) {
  // The size is already there at the first feed, so going from nothing to 1280 x 720 is not taken
  // as a resize.
  world().win_w = 1280;
  world().win_h = 720;
  dynres_feed_frame();
  frame(20.0);
  EXPECT_STREQ(g_dynres.hold_reason, "");
  EXPECT_EQ(g_dynres.fw.hold_until, 0.0);
  world().win_w = 1920;
  world().win_h = 1080;
  frame(20.0);
  EXPECT_STREQ(g_dynres.hold_reason, "window resize");
  EXPECT_NEAR(g_dynres.fw.hold_until - now(), 1.0, 1e-9);
}

TEST_F(DynresFeed, FastForwardAndMovieFramesAreHeld) {
  dynres_feed_frame();
  // Ten frames are 0.2 s, less than the half second a window takes, so they are still being
  // collected when fast-forward starts. The held frame throws them away and counts one held
  // window.
  for (int i = 0; i < 10; ++i) frame(20.0);
  ASSERT_EQ(g_dynres.fw.win_count, 10);
  s_presentation_fast_forward = 1;
  frame(20.0);
  EXPECT_STREQ(g_dynres.hold_reason, "fast-forward");
  EXPECT_EQ(g_dynres.fw.win_count, 0);
  EXPECT_EQ(g_dynres.fw.held_windows, 1u);
  EXPECT_NEAR(g_dynres.fw.hold_until - now(), 1.0, 1e-9);
  s_presentation_fast_forward = 0;
  world().depth24 = 1;
  frame(20.0);
  EXPECT_STREQ(g_dynres.hold_reason, "FMV or no display");
  // Again a full second from this frame: each held frame moves the end of the hold forward.
  EXPECT_NEAR(g_dynres.fw.hold_until - now(), 1.0, 1e-9);
}

TEST_F(DynresFeed, PacerAndSwapWaitsAreNotWorkUnlessTheFrameRanLateWithoutPasses) {
  dynres_feed_frame();
  // 25 on-time frames: 20 ms each, 10 ms in the pacer and 4 ms in the swap.
  for (int i = 0; i < 25; ++i) frame(20.0, 10.0, 4.0);
  EXPECT_EQ(g_dynres.fw.windows, 1u);
  // (20 - 10 - 4) / 20 = 0.3: both waits are taken off the interval.
  EXPECT_NEAR(g_dynres.fw.last_load, 0.3, 1e-9);
  // Late frames (23 ms > 1.1 periods) without render passes: the swap counts.
  for (int i = 0; i < 25; ++i) frame(23.0, 10.0, 4.0);
  EXPECT_EQ(g_dynres.fw.windows, 2u);
  // Only the pacer is taken off here: 23 - 10 = 13 ms. The load is a share of the 20 ms period,
  // not of the longer interval.
  EXPECT_NEAR(g_dynres.fw.last_load, 13.0 / 20.0, 1e-9);
}

TEST_F(DynresFeed, RenderThreadStartSwitchesControllersAndHolds) {
  dynres_feed_frame();
  frame(20.0);
  world().rt_active = 1;
  world().scale = 3;
  // Forced before the switch, while the other controller is in charge. The switch sets the
  // render-thread controller up anew and has to carry this value over.
  g_dynres.rt.forced = 2;
  frame(20.0);
  EXPECT_EQ(g_dynres.rt_mode, 1);
  EXPECT_EQ(world().measure, 1);
  EXPECT_STREQ(g_dynres.hold_reason, "render thread started");
  EXPECT_EQ(g_dynres.rt.forced, 2) << "a forced level survives the switch";
  EXPECT_NEAR(g_dynres.rt.hold_until - now(), 1.0, 1e-9);
  world().rt_active = 0;
  frame(20.0);
  EXPECT_EQ(g_dynres.rt_mode, 0);
  EXPECT_STREQ(g_dynres.hold_reason, "render thread stopped");
  // The result is 2 and not the 3 set above, because the forced level was applied to the renderer
  // while the render thread ran.
  EXPECT_EQ(g_dynres.fw.level, 2) << "the frame-window controller starts at the renderer's scale";
}

}  // namespace
