// The two dynamic-resolution controllers on synthetic samples: gaps, failed
// down steps and their blocks, relapses, the slack rule of up steps, thin
// windows, the fast descent, forcing, and the share model.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dynres/dynres.h"

namespace {

constexpr double kT = 0.02;  // the frame period of every scenario

// Durations rounded to the millisecond.
std::vector<double> ms(std::vector<double> v) {
  for (double& d : v) d = std::round(d * 1000.0) / 1000.0;
  return v;
}

// Drives a frame-window controller with frames of one kind.
struct FrameWindow {
  DynresController c;
  double now = 100.0;
  FrameWindow(int floor, int ceiling, int level) { dynres_init(&c, nullptr, floor, ceiling, level); }
  int frame(double busy_share, double interval = kT, int held = 0) {
    now += interval;
    const DynresSample s{kT, interval, busy_share * kT, held};
    return dynres_sample(&c, &s, now);
  }
  // Busy frames with late intervals, or idle frames on time.
  void heavy(double seconds) {
    for (double t = 0; t < seconds; t += 0.025) frame(0.95, 0.025);
  }
  void light(double seconds) {
    for (double t = 0; t < seconds; t += kT) frame(0.2);
  }
};

TEST(DynresFrameWindow, InitClampsAndDefaults) {
  DynresController c;
  dynres_init(&c, nullptr, 0, 40, 50);
  EXPECT_EQ(c.floor, 1);
  EXPECT_EQ(c.ceiling, 32);
  EXPECT_EQ(c.level, 32);
  EXPECT_DOUBLE_EQ(c.scaled_share, 0.6);
  EXPECT_DOUBLE_EQ(c.prev_load, -1.0);
  EXPECT_DOUBLE_EQ(c.up_arrival_t[7], kDynresNever);
  EXPECT_DOUBLE_EQ(c.up_block_dur_s[32], 10.0);
  EXPECT_STREQ(c.last_reason, "start");
  dynres_init(&c, nullptr, 9, 4, 1);
  EXPECT_EQ(c.floor, 4);
  EXPECT_EQ(c.level, 4);
  // Load at level 2 from 0.8 at level 4 with share 0.6: 0.8 * (0.25 * 0.6 + 0.4).
  dynres_init(&c, nullptr, 1, 4, 4);
  EXPECT_NEAR(dynres_predict(&c, 4, 2, 0.8), 0.44, 1e-12);
  EXPECT_DOUBLE_EQ(dynres_predict(&c, 0, 2, 0.8), 0.8);
  EXPECT_DOUBLE_EQ(dynres_up_blocked_s(&c, 40, 0.0), 0.0);
}

TEST(DynresFrameWindow, ExactlyFourPeriodsIsNoGapMoreIs) {
  FrameWindow w(1, 4, 4);
  w.frame(0.5, 4 * kT);
  EXPECT_EQ(w.c.win_count, 1) << "four periods still count";
  EXPECT_STRNE(w.c.last_reason, "gap");
  w.frame(0.5, 4 * kT + 1e-6);
  EXPECT_STREQ(w.c.last_reason, "gap");
  EXPECT_EQ(w.c.win_count, 0);
  EXPECT_EQ(w.c.held_windows, 1u);
  EXPECT_NEAR(w.c.hold_until, w.now + 1.0, 1e-9);
  // Nothing counts during the hold, even a busy frame.
  const double until = w.c.hold_until;
  while (w.now + 0.025 < until) w.frame(0.99, 0.025);
  EXPECT_EQ(w.c.win_count, 0);
  w.frame(0.99, 0.025);
  w.frame(0.99, 0.025);
  EXPECT_GT(w.c.win_count, 0);
}

TEST(DynresFrameWindow, FailedDownStepIsUndoneAfterOneSecondThenBlocksDouble) {
  FrameWindow w(1, 4, 4);
  w.heavy(0.7);
  EXPECT_EQ(w.c.level, 3) << w.c.last_reason;
  EXPECT_STREQ(w.c.last_reason, "busy with late frames");
  // The load does not fall: the second window after the step finds it.
  while (w.c.undo_level == 0) w.frame(0.95, 0.025);
  EXPECT_STREQ(w.c.last_reason, "down step did not lower the load (not resolution-bound)");
  const double failed_at = w.now;
  EXPECT_NEAR(w.c.down_blocked_until - failed_at, 30.0, 1e-9);
  while (w.c.level == 3) w.frame(0.95, 0.025);
  EXPECT_EQ(w.c.level, 4);
  EXPECT_STREQ(w.c.last_reason, "undo");
  EXPECT_GE(w.now - failed_at, 1.0);
  EXPECT_LT(w.now - failed_at, 1.7);
  EXPECT_EQ(w.c.undos, 1u);

  std::vector<double> blocks = {30.0};
  double last_block = w.c.last_down_block_t;
  for (int i = 0; i < 6; ++i) {
    while (w.c.last_down_block_t == last_block) w.frame(0.95, 0.025);
    last_block = w.c.last_down_block_t;
    blocks.push_back(w.c.down_blocked_until - last_block);
  }
  // The duration doubles up to 480 s; a block longer than the 300 s reset
  // time leaves a quiet spell behind it, so the next one starts again.
  EXPECT_EQ(ms(blocks), (std::vector<double>{30, 60, 120, 240, 480, 30, 60}));
  // No down step happens while blocked.
  EXPECT_EQ(w.c.downs, w.c.undos + (w.c.level == 4 ? 0u : 1u));
}

TEST(DynresFrameWindow, BlockDurationStartsAgainAfterAQuietSpell) {
  FrameWindow w(1, 4, 4);
  w.c.down_block_dur_s = 240.0;
  w.c.last_down_block_t = w.now - 301.0;
  w.heavy(0.7);
  while (w.c.undo_level == 0) w.frame(0.95, 0.025);
  EXPECT_NEAR(w.c.down_blocked_until - w.now, 30.0, 1e-9);
  EXPECT_DOUBLE_EQ(w.c.down_block_dur_s, 60.0);
}

TEST(DynresFrameWindow, RelapseBlocksUpStepsWithDoublingDurationsAndAHeldLevelResetsThem) {
  FrameWindow w(1, 4, 3);
  std::vector<double> blocks;
  for (int i = 0; i < 6; ++i) {
    // Headroom until the up step to 4, then a relapse within 10 s.
    const uint64_t ups = w.c.ups;
    while (w.c.ups == ups) w.frame(0.2);
    ASSERT_EQ(w.c.level, 4);
    EXPECT_STREQ(w.c.last_reason, "headroom");
    const double arrived = w.now;
    while (w.c.level == 4) w.frame(0.95, 0.025);
    ASSERT_LT(w.now - arrived, 10.0);
    blocks.push_back(w.c.up_blocked_until[4] - w.now);
    EXPECT_GT(dynres_up_blocked_s(&w.c, 4, w.now), 0.0);
  }
  EXPECT_EQ(ms(blocks), (std::vector<double>{10, 20, 40, 80, 160, 160}));
  EXPECT_EQ(w.c.relapses, 6u);
  // Up again and held for 60 s: the next relapse blocks for 10 s again.
  while (w.c.level != 4) w.frame(0.2);
  w.light(61.0);
  EXPECT_EQ(w.c.level, 4);
  EXPECT_DOUBLE_EQ(w.c.up_block_dur_s[4], 10.0);
}

TEST(DynresFrameWindow, UpStepOnlyOnAFrameWhoseSlackCoversAStep) {
  FrameWindow w(1, 4, 3);
  while (!w.c.up_ready) w.frame(0.2);
  EXPECT_EQ(w.c.level, 3);
  // Slack 0.0025 s is below the 0.004 s a step costs.
  EXPECT_EQ(w.frame(0.875), 3);
  EXPECT_EQ(w.frame(0.875), 3);
  dynres_note_step_cost(&w.c, 0.0);  // ignored
  EXPECT_DOUBLE_EQ(w.c.step_cost_s, 0.004);
  EXPECT_EQ(w.frame(0.5), 4);
  EXPECT_EQ(w.c.ups, 1u);
  dynres_note_step_cost(&w.c, 0.014);
  EXPECT_NEAR(w.c.step_cost_s, 0.007, 1e-12);
}

TEST(DynresFrameWindow, HeldFramesAndHoldsRestartTheWindow) {
  FrameWindow w(1, 4, 4);
  for (int i = 0; i < 10; ++i) w.frame(0.95, 0.025);
  w.frame(0.95, 0.025, 1);
  EXPECT_EQ(w.c.win_count, 0);
  EXPECT_EQ(w.c.held_windows, 1u);
  dynres_hold(&w.c, w.now, 5.0);
  dynres_hold(&w.c, w.now, 1.0);
  EXPECT_NEAR(w.c.hold_until, w.now + 5.0, 1e-9) << "a hold never shortens";
  w.heavy(4.9);
  EXPECT_EQ(w.c.level, 4);
  EXPECT_EQ(w.c.windows, 0u);
}

TEST(DynresFrameWindow, ForceAndRelease) {
  FrameWindow w(2, 6, 6);
  EXPECT_EQ(dynres_force(&w.c, 1), 2) << "clamped to the floor";
  EXPECT_STREQ(w.c.last_reason, "forced");
  w.heavy(5.0);
  EXPECT_EQ(w.c.level, 2);
  EXPECT_EQ(w.c.windows, 0u) << "forced: sampling does nothing";
  EXPECT_EQ(dynres_force(&w.c, 0), 2);
  EXPECT_STREQ(w.c.last_reason, "force released");
  EXPECT_EQ(w.c.forced, 0);
  EXPECT_EQ(dynres_force(&w.c, 99), 6);
}

TEST(DynresFrameWindow, LearningMovesTheShareTowardsTheMeasuredFall) {
  FrameWindow w(1, 4, 4);
  w.heavy(0.7);
  ASSERT_EQ(w.c.level, 3);
  // The load falls exactly as an area-bound load would (share 1.0 clamps
  // to 0.95).
  for (int i = 0; i < 60; ++i) w.frame(0.95 * 9.0 / 16.0);
  EXPECT_NEAR(w.c.scaled_share, 0.6 + (0.95 - 0.6) * 0.3, 1e-9);
}

// ---- Render-thread controller --------------------------------------------------

struct RenderThread {
  DynrtController c;
  double now = 100.0;
  RenderThread(int floor, int ceiling, int level, bool descent) {
    DynrtParams p;
    dynrt_default_params(&p);
    if (!descent) p.descent_window_s = 0.0;
    dynrt_init(&c, &p, floor, ceiling, level);
  }
  int frame(double cost_share, int frames = 1, double bp = 0.0, double interval = kT) {
    now += interval;
    const DynrtSample s{kT, interval, frames, cost_share * kT, bp, 0, 0.0};
    return dynrt_sample(&c, &s, now);
  }
  void window(double cost_share, int frames = 1, double bp = 0.0, double interval = kT) {
    const uint64_t w = c.windows;
    while (c.windows == w) frame(cost_share, frames, bp, interval);
  }
};

TEST(DynrtController, GapIsTheIntervalLessTheBackPressure) {
  RenderThread r(1, 4, 4, false);
  r.frame(0.5, 1, 0.02, 5 * kT);  // 4 periods after the wait: no gap
  EXPECT_EQ(r.c.win_count, 1);
  r.frame(0.5, 1, 0.0, 4 * kT + 1e-6);
  EXPECT_STREQ(r.c.last_reason, "gap");
  EXPECT_NEAR(r.c.hold_until, r.now + 1.0, 1e-9);
  EXPECT_EQ(r.c.win_count, 0);
}

TEST(DynrtController, ThinWindowsDecideNothingAndDropTheVerification) {
  RenderThread r(1, 4, 4, false);
  r.window(1.2);
  EXPECT_EQ(r.c.level, 3);
  EXPECT_TRUE(r.c.pending.active);
  for (int i = 0; i < 4; ++i) r.window(1.5, 0);
  EXPECT_EQ(r.c.thin_windows, 4u);
  EXPECT_EQ(r.c.level, 3);
  EXPECT_FALSE(r.c.pending.active);
  // Half the samples measured is not thin; fewer is.
  const uint64_t thin = r.c.thin_windows;
  for (int i = 0; i < 13; ++i) r.frame(0.2, i % 2 == 0 ? 1 : 0);
  EXPECT_EQ(r.c.thin_windows, thin);
  for (int i = 0; i < 13; ++i) r.frame(0.2, i % 3 == 0 ? 1 : 0);
  EXPECT_EQ(r.c.thin_windows, thin + 1);
}

TEST(DynrtController, StrikeThenUndoAndDoublingBlocks) {
  RenderThread r(1, 8, 8, false);
  r.window(1.1);
  EXPECT_EQ(r.c.level, 7);
  EXPECT_STREQ(r.c.last_reason, "render cost over the interval");
  r.window(1.1);  // first window after the step
  r.window(1.1);  // verification fails: one strike, and the window goes on to step again
  EXPECT_TRUE(r.c.strike);
  EXPECT_EQ(r.c.strike_level, 8);
  EXPECT_EQ(r.c.level, 6);
  r.window(1.1);
  r.window(1.1);  // the second failure undoes at once
  EXPECT_EQ(r.c.level, 8);
  EXPECT_STREQ(r.c.last_reason, "two down steps did not lower the cost: undone, down steps blocked");
  EXPECT_FALSE(r.c.strike);
  EXPECT_EQ(r.c.undos, 1u);
  std::vector<double> blocks = {r.c.down_blocked_until - r.now};
  double last_block = r.c.last_down_block_t;
  for (int i = 0; i < 5; ++i) {
    while (r.c.last_down_block_t == last_block) r.frame(1.1);
    last_block = r.c.last_down_block_t;
    blocks.push_back(r.c.down_blocked_until - last_block);
  }
  // Up to 320 s; after a block longer than 300 s the duration starts again.
  EXPECT_EQ(ms(blocks), (std::vector<double>{20, 40, 80, 160, 320, 20}));
}

TEST(DynrtController, AStrikeOlderThanTwoSecondsIsForgotten) {
  RenderThread r(1, 8, 8, false);
  r.window(1.1);
  r.window(1.1);
  r.window(1.1);
  ASSERT_TRUE(r.c.strike);
  // Within budget, the strike ages out.
  for (int i = 0; i < 12; ++i) r.window(0.5);
  EXPECT_FALSE(r.c.strike);
}

TEST(DynrtController, ArmedFastDescentGoesToTheLevelPredictedByArea) {
  RenderThread r(1, 8, 8, true);
  EXPECT_TRUE(r.c.descent_armed);
  r.window(1.1);
  // (t^2 / 64) * 1.1 <= 0.78: t = 6.
  EXPECT_EQ(r.c.level, 6);
  EXPECT_EQ(r.c.fast_downs, 1u);
  EXPECT_STREQ(r.c.last_reason, "fast descent (predicted from area)");
  EXPECT_EQ(dynrt_descent_target(&r.c, 8, 1.1), 6);
  EXPECT_EQ(dynrt_descent_target(&r.c, 8, 50.0), 1) << "the floor when none fits";
  // Not armed: one level at a time.
  RenderThread plain(1, 8, 8, false);
  plain.window(1.1);
  EXPECT_EQ(plain.c.level, 7);
  EXPECT_EQ(plain.c.fast_downs, 0u);
  // An armed descent expires after its window.
  RenderThread late(1, 8, 8, true);
  late.window(0.3);
  for (int i = 0; i < 26; ++i) late.window(0.3);
  EXPECT_FALSE(late.c.descent_armed);
  dynrt_arm_descent(&late.c);
  EXPECT_TRUE(late.c.descent_armed);
  EXPECT_DOUBLE_EQ(late.c.descent_deadline, 0.0);
}

TEST(DynrtController, SoftOverBudgetWaitsForTwoWindowsAndGuestBoundNeverSteps) {
  RenderThread r(1, 8, 8, false);
  r.window(0.9);
  EXPECT_EQ(r.c.level, 8);
  EXPECT_EQ(r.c.over_count, 1);
  r.window(0.9);
  EXPECT_EQ(r.c.level, 7);
  EXPECT_STREQ(r.c.last_reason, "render cost over budget");
  // Back-pressure means the queue is full.
  RenderThread q(1, 8, 8, false);
  q.window(0.5, 1, 0.002);
  EXPECT_EQ(q.c.level, 7);
  EXPECT_STREQ(q.c.last_reason, "queue full (render thread behind)");
  // Slow frames with little render cost and no back-pressure: guest-bound.
  RenderThread g(1, 8, 8, false);
  for (int i = 0; i < 10; ++i) g.window(0.9, 1, 0.0, 0.03);
  EXPECT_EQ(g.c.level, 8);
  EXPECT_GT(g.c.guest_bound_windows, 0u);
  EXPECT_STREQ(g.c.last_reason, "guest-bound (no step)");
}

TEST(DynrtController, UpStepNeedsHeadroomSettleAndNoBlock) {
  RenderThread r(1, 8, 4, false);
  int windows = 0;
  while (r.c.level == 4 && windows < 100) {
    r.window(0.2);
    ++windows;
  }
  EXPECT_EQ(r.c.level, 5);
  EXPECT_STREQ(r.c.last_reason, "headroom");
  EXPECT_EQ(windows, 12) << "3 s of 0.25 s windows";
  EXPECT_EQ(dynrt_force(&r.c, 0), 5);
  EXPECT_EQ(dynrt_force(&r.c, 3), 3);
  for (int i = 0; i < 100; ++i) r.frame(1.5);
  EXPECT_EQ(r.c.level, 3);
  EXPECT_EQ(r.c.win_count, 0) << "forced: sampling does nothing";
}

}  // namespace
