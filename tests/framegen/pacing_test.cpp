// Frame generation's pacing maths: slots, plans, due times, phases, the
// breaker, the cost estimator, the pace note and the ceiling.
#include <gtest/gtest.h>

#include "render/gl/frame_gen.h"

namespace {

TEST(FgPacing, SlotsPerGuestFrame) {
  struct Case {
    double dt, hz;
    int slots;
  };
  const Case cases[] = {
      {0.02, 144.0, 3}, {0.02, 60.0, 2}, {1.0 / 60.0, 60.0, 1}, {0.02, 49.5, 1}, {0.02, 165.0, 4},
      {0.0, 60.0, 0},   {0.02, 0.0, 0},  {-0.02, 60.0, 0},      {0.02, -1.0, 0}, {1.0, 1000.0, 64},
  };
  for (const Case& c : cases) EXPECT_EQ(fg_slots(c.dt, c.hz), c.slots) << c.dt << " s at " << c.hz << " Hz";
  EXPECT_DOUBLE_EQ(fg_plan_hz(0.02, 144.0), 150.0);
  EXPECT_DOUBLE_EQ(fg_plan_hz(0.02, 60.0), 100.0);
  EXPECT_DOUBLE_EQ(fg_plan_hz(0.0, 144.0), 144.0);
  EXPECT_DOUBLE_EQ(fg_plan_hz(0.02, -3.0), -3.0);
}

TEST(FgPacing, PlanCountsWhatFitsInTheBudget) {
  struct Case {
    int ceiling;
    double dt, hz, real, gen;
    int n;
  };
  const Case cases[] = {
      {15, 0.02, 150.0, 0.004, 0.002, 2},   // cap 2 (3 slots), floor(0.013 / 0.002) = 6
      {15, 0.02, 150.0, 0.004, 0.0, 1},     // no estimate: one frame when a third is free
      {15, 0.02, 150.0, 0.0125, 0.0, 0},    // less than a third free: none
      {15, 0.02, 150.0, 0.017, 0.002, 0},   // the real frame takes the budget
      {15, 0.02, 150.0, 0.02, 0.0, 0},
      {15, 0.02, 74.0, 0.0, 0.001, 0},      // 1.48 slots rounds to 1
      {1, 0.02, 150.0, 0.004, 0.002, 1},    // the ceiling caps
      {0, 0.02, 150.0, 0.004, 0.002, 0},    // no ceiling, no plan
      {15, 0.02, 150.0, 0.004, 0.01, 1},    // floor(1.3)
      {15, 0.02, 150.0, 0.004, 0.02, 0},
      {15, 0.1, 150.0, -1.0, 0.0001, 14},   // negative real cost counts as 0, cap 14
      {15, 0.0, 150.0, 0.0, 0.001, 0},
      {15, 0.02, 0.0, 0.0, 0.001, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fg_plan(c.ceiling, c.dt, c.hz, c.real, c.gen, 0.85), c.n)
        << c.ceiling << " " << c.dt << " " << c.hz << " " << c.real << " " << c.gen;
}

TEST(FgPacing, StepNextDueAndPhase) {
  EXPECT_DOUBLE_EQ(fg_step_s(2, 0.02, 144.0), 1.0 / 144.0);
  EXPECT_DOUBLE_EQ(fg_step_s(3, 0.02, 0.0), 0.005);
  EXPECT_DOUBLE_EQ(fg_step_s(0, 0.02, 0.0), 0.02);
  EXPECT_DOUBLE_EQ(fg_step_s(0, -1.0, 0.0), 0.0);

  EXPECT_EQ(fg_next_due(1000, 1100, 300), 1300u);  // on time: the phase is kept
  EXPECT_EQ(fg_next_due(1000, 1200, 300), 1500u);  // half a step late: restart from now
  EXPECT_EQ(fg_next_due(0, 50, 300), 350u);        // no schedule
  EXPECT_EQ(fg_next_due(1000, 900, 300), 1200u);   // due still ahead: from now
  EXPECT_EQ(fg_next_due(1000, 1000, 300), 1300u);

  EXPECT_DOUBLE_EQ(fg_clock_phase(100, 50, 0), 0.0);
  EXPECT_DOUBLE_EQ(fg_clock_phase(0, 5000, 10000), 0.5);
  EXPECT_DOUBLE_EQ(fg_clock_phase(9350, 500, 10000), 0.0);  // exactly 0.985: the real frame is due
  EXPECT_NEAR(fg_clock_phase(9340, 500, 10000), 0.984, 1e-12);
  EXPECT_DOUBLE_EQ(fg_clock_phase(20000, 500, 10000), 0.0);
}

TEST(FgPacing, BreakerBacksOffAndDoublesOnRepeats) {
  FgBreaker b;
  fg_breaker_init(&b, 0.5, 8.0, 2.0);
  EXPECT_EQ(fg_breaker_open(&b, 0.0), 1);
  // Each trip 0.3 s after the breaker re-opened doubles the back-off up to 8 s.
  double now = 10.0;
  const double want[] = {0.5, 1.0, 2.0, 4.0, 8.0, 8.0};
  for (double w : want) {
    const double open_at = fg_breaker_trip(&b, "guest late", now);
    EXPECT_DOUBLE_EQ(b.backoff, w);
    EXPECT_DOUBLE_EQ(open_at, now + w);
    EXPECT_EQ(fg_breaker_open(&b, now + w - 0.01), 0);
    EXPECT_EQ(fg_breaker_open(&b, now + w), 1);
    now = open_at + 0.3;
  }
  EXPECT_EQ(b.trips, 6u);
  // Three seconds after re-opening the back-off starts again at the base.
  now = b.open_at + 3.0;
  fg_breaker_trip(&b, "queue backed up", now);
  EXPECT_DOUBLE_EQ(b.backoff, 0.5);
  EXPECT_STREQ(b.reason, "queue backed up");
  // A trip while closed only counts.
  const double open_at = b.open_at;
  EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, "guest late", now + 0.1), open_at);
  EXPECT_DOUBLE_EQ(b.backoff, 0.5);
  EXPECT_EQ(b.trips, 8u);
}

TEST(FgPacing, CostEstimatorColdSamplesClampAndProbes) {
  FgCostEstimator e;
  fg_cost_init(&e, 2.0, 16.0);
  EXPECT_DOUBLE_EQ(fg_cost_estimate(&e, 0.0, 0.01), 0.0);  // no estimate yet
  fg_cost_add(&e, 0.0, 0.01);                               // not a sample
  fg_cost_add(&e, 0.002, 0.01);
  EXPECT_DOUBLE_EQ(e.ema, 0.002);
  fg_cost_cold(&e, 2);
  fg_cost_cold(&e, 1);  // never lowers what is left
  fg_cost_add(&e, 0.5, 0.01);
  fg_cost_add(&e, 0.5, 0.01);
  EXPECT_DOUBLE_EQ(e.ema, 0.002);
  EXPECT_EQ(e.cold_skipped, 2u);
  fg_cost_add(&e, 0.004, 0.01);
  EXPECT_DOUBLE_EQ(e.ema, 0.2 * 0.004 + 0.8 * 0.002);
  EXPECT_EQ(e.samples, 2u);

  // With jumps clamped, a sample of 10 x the estimate counts as 4 x.
  FgCostEstimator c;
  fg_cost_init(&c, 2.0, 16.0);
  c.clamp_jumps = 1;
  fg_cost_add(&c, 0.001, 0.0);
  fg_cost_add(&c, 0.010, 0.0);
  EXPECT_DOUBLE_EQ(c.ema, 0.2 * 4 * 0.001 + 0.8 * 0.001);

  // Over budget: after one interval a probe asks for one frame (estimate 0);
  // a probe sample over budget doubles the interval, up to 16 s.
  FgCostEstimator p;
  fg_cost_init(&p, 2.0, 16.0);
  fg_cost_add(&p, 0.02, 0.01);
  EXPECT_DOUBLE_EQ(fg_cost_estimate(&p, 100.0, 0.01), 0.02);  // over since 100
  EXPECT_DOUBLE_EQ(fg_cost_estimate(&p, 101.0, 0.01), 0.02);
  EXPECT_DOUBLE_EQ(fg_cost_estimate(&p, 102.0, 0.01), 0.0);  // probe
  EXPECT_EQ(p.probes, 1u);
  EXPECT_DOUBLE_EQ(fg_cost_estimate(&p, 103.0, 0.01), 0.02);  // probe outstanding
  fg_cost_add(&p, 0.03, 0.01);
  EXPECT_DOUBLE_EQ(p.ema, 0.03);  // a probe sample replaces the estimate
  EXPECT_DOUBLE_EQ(p.interval, 4.0);
  double now = 103.0;
  for (double want : {8.0, 16.0, 16.0}) {
    now += p.interval;
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&p, now, 0.01), 0.0);
    fg_cost_add(&p, 0.03, 0.01);
    EXPECT_DOUBLE_EQ(p.interval, want);
  }
  // A probe that fits brings the interval back to its base.
  now += p.interval;
  EXPECT_DOUBLE_EQ(fg_cost_estimate(&p, now, 0.01), 0.0);
  fg_cost_add(&p, 0.005, 0.01);
  EXPECT_DOUBLE_EQ(p.interval, 2.0);
  EXPECT_DOUBLE_EQ(p.over_since, -1.0);
  EXPECT_EQ(p.probes, 5u);
  // A probe without a sample for a whole interval ends and starts over.
  FgCostEstimator q;
  fg_cost_init(&q, 2.0, 16.0);
  fg_cost_add(&q, 0.02, 0.01);
  fg_cost_estimate(&q, 0.0, 0.01);
  EXPECT_DOUBLE_EQ(fg_cost_estimate(&q, 2.0, 0.01), 0.0);
  EXPECT_DOUBLE_EQ(fg_cost_estimate(&q, 4.5, 0.01), 0.02);
  EXPECT_EQ(q.probing, 0);
  EXPECT_DOUBLE_EQ(q.over_since, 4.5);
}

TEST(FgPacing, PaceNoteKeepsPhaseAndReportsLate) {
  FgPaceNote p{};
  const double iv = 1.0 / 60.0;
  EXPECT_EQ(fg_pace_note(&p, 1.0, 0.0, 0.0), 0);  // no interval: nothing happens
  EXPECT_EQ(p.started, 0);
  EXPECT_EQ(fg_pace_note(&p, 1.0, iv, 2 * iv), 0);
  EXPECT_DOUBLE_EQ(p.expected, 1.0 + iv);
  EXPECT_EQ(fg_pace_note(&p, 1.0 + iv + 0.001, iv, 2 * iv), 0);  // jitter keeps the phase
  EXPECT_DOUBLE_EQ(p.expected, 1.0 + 2 * iv);
  EXPECT_EQ(fg_pace_note(&p, 1.0 + 5 * iv, iv, 2 * iv), 1);  // late
  EXPECT_DOUBLE_EQ(p.expected, 1.0 + 6 * iv);
}

TEST(FgPacing, CeilingDropsAndRecovers) {
  FgCeiling c;
  fg_ceiling_init(&c, 15, 2.0);
  EXPECT_EQ(fg_ceiling_get(&c, 0.0), 15);
  struct Case {
    int n;
    int cap;
  };
  for (const Case& k : {Case{1, 1}, Case{2, 1}, Case{5, 4}, Case{0, 15}, Case{-3, 15}}) {
    FgCeiling t;
    fg_ceiling_init(&t, 15, 2.0);
    fg_ceiling_trip(&t, k.n, 10.0);
    EXPECT_EQ(t.cur, k.cap) << k.n;
  }
  fg_ceiling_trip(&c, 5, 10.0);
  EXPECT_EQ(c.cur, 4);
  fg_ceiling_trip(&c, 9, 10.5);  // a cap below n - 1 does not rise
  EXPECT_EQ(c.cur, 4);
  EXPECT_EQ(fg_ceiling_get(&c, 12.0), 4);  // 1.5 s after the last trip
  EXPECT_EQ(fg_ceiling_get(&c, 12.5), 5);
  EXPECT_EQ(fg_ceiling_get(&c, 16.5), 7);
  EXPECT_EQ(fg_ceiling_get(&c, 1000.0), 15);
}

}  // namespace
