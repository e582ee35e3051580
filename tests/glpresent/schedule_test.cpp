// The present schedule and the guest flip tracker of temporal interpolation:
// pure arithmetic on tick counts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render/gl/gl_interp_schedule.h"

namespace {

// Drives a present schedule and a flip tracker through free functions on structs the caller owns;
// time comes in as arguments, so no clock or GL context is needed. A schedule is reset once, then
// each begin opens a phase that follows on from the one before. Its presents are drained either
// with next, which advances by itself, or with due, which needs a consume to move on. The tracker
// takes one call per VBlank and turns the length of the previous frame into the blend interval for
// the current one.
constexpr uint64_t kUs = 1000000;

TEST(InterpSchedule, SixtyOnTwoFortyLaysFourPresentsWithRisingBlend) {
  FrameInterpolationSchedule s;
  frame_interpolation_schedule_reset(&s);
  ASSERT_EQ(frame_interpolation_schedule_begin(&s, 0, kUs, 60.0, 240.0), 1);
  EXPECT_DOUBLE_EQ(s.start, 0.0);
  EXPECT_NEAR(s.end, 16666.67, 0.01);
  // The first present lies one step (1000000 / 240) after the start, not on it, so the fourth
  // lands on the phase end with blend 1.
  EXPECT_NEAR(s.next, 4166.67, 0.01);
  const struct {
    uint64_t time;
    float alpha;
  } want[] = {{4167, 0.25f}, {8333, 0.5f}, {12500, 0.75f}, {16667, 1.0f}};
  for (const auto& w : want) {
    uint64_t t = 0;
    float a = -1.f;
    ASSERT_EQ(frame_interpolation_schedule_next(&s, 0, &t, &a), 1);
    // Times are rounded to the nearest tick: 8333.33 gives 8333 and 16666.67 gives 16667. The
    // phase itself stays fractional, so the rounding does not build up.
    EXPECT_EQ(t, w.time);
    EXPECT_NEAR(a, w.alpha, 1e-6);
  }
  EXPECT_EQ(frame_interpolation_schedule_next(&s, 0, nullptr, nullptr), 0);
  EXPECT_EQ(frame_interpolation_schedule_end(&s), 16667u);

  // The next begin continues the phase on the same grid.
  ASSERT_EQ(frame_interpolation_schedule_begin(&s, 16700, kUs, 60.0, 240.0), 1);
  // Now is 16700, about 33 ticks past the old end, yet the start stays at that end; small lateness
  // must not shift the grid.
  EXPECT_NEAR(s.start, 16666.67, 0.01);
  EXPECT_NEAR(s.end, 33333.33, 0.01);
  EXPECT_NEAR(s.next, 20833.33, 0.01);
}

TEST(InterpSchedule, LongGapResynchronisesAndLateNowClampsToPhase) {
  FrameInterpolationSchedule s;
  frame_interpolation_schedule_reset(&s);
  ASSERT_EQ(frame_interpolation_schedule_begin(&s, 0, kUs, 60.0, 240.0), 1);
  const double src = 1e6 / 60.0;
  // Five source intervals past the end is too far to continue from, so the phase restarts at now,
  // about 100000.
  const uint64_t t = static_cast<uint64_t>(s.end + 5 * src);
  ASSERT_EQ(frame_interpolation_schedule_begin(&s, t, kUs, 60.0, 240.0), 1);
  EXPECT_DOUBLE_EQ(s.start, static_cast<double>(t));
  // A present asked for after the phase end is placed at the phase end.
  uint64_t when = 0;
  float a = 0.f;
  ASSERT_EQ(frame_interpolation_schedule_next(&s, t + 100000, &when, &a), 1);
  EXPECT_EQ(when, frame_interpolation_schedule_end(&s));
  EXPECT_FLOAT_EQ(a, 1.0f);
  // A clock that went back (end after t + src) resynchronises too.
  ASSERT_EQ(frame_interpolation_schedule_begin(&s, 10, kUs, 60.0, 240.0), 1);
  EXPECT_DOUBLE_EQ(s.start, 10.0);
}

TEST(InterpSchedule, RefusedRatesClearTheSchedule) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The rates refused include ones too low, too high or not finite, presents slower than the
  // source, and a zero tick rate. In the last row a step would be only 100 / 240 = 0.42 tick.
  const struct {
    uint64_t tps;
    double src, pres;
  } cases[] = {{kUs, 0.5, 240.0},  {kUs, 1001.0, 1001.0}, {kUs, 120.0, 60.0}, {0, 60.0, 240.0},
               {kUs, 60.0, 1200.0}, {kUs, inf, 240.0},     {kUs, 60.0, nan},   {100, 60.0, 240.0}};
  for (const auto& c : cases) {
    FrameInterpolationSchedule s;
    frame_interpolation_schedule_reset(&s);
    // A valid phase is opened first, so the zeros checked below prove that the refusal cleared it.
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 0, kUs, 60.0, 240.0), 1);
    EXPECT_EQ(frame_interpolation_schedule_begin(&s, 20000, c.tps, c.src, c.pres), 0) << c.src << " " << c.pres;
    EXPECT_EQ(s.step, 0.0);
    EXPECT_EQ(s.end, 0.0);
    EXPECT_EQ(frame_interpolation_schedule_end(&s), 0u);
    EXPECT_EQ(frame_interpolation_schedule_next(&s, 0, nullptr, nullptr), 0);
  }
  EXPECT_EQ(frame_interpolation_schedule_begin(nullptr, 0, kUs, 60.0, 240.0), 0);
  frame_interpolation_schedule_reset(nullptr);
}

TEST(InterpSchedule, PhaseBlendRangeIsClampedAndOrdered) {
  FrameInterpolationSchedule s;
  frame_interpolation_schedule_reset(&s);
  ASSERT_EQ(frame_interpolation_schedule_begin_phase(&s, 0, kUs, 60.0, 120.0, 0.5, 1.0), 1);
  float a = 0.f;
  ASSERT_EQ(frame_interpolation_schedule_next(&s, 0, nullptr, &a), 1);
  // Two presents fit in the phase; the first is halfway, so its blend is 0.5 + 0.5 * (1.0 - 0.5) =
  // 0.75.
  EXPECT_FLOAT_EQ(a, 0.75f);
  ASSERT_EQ(frame_interpolation_schedule_next(&s, 0, nullptr, &a), 1);
  EXPECT_FLOAT_EQ(a, 1.0f);
  frame_interpolation_schedule_reset(&s);
  ASSERT_EQ(frame_interpolation_schedule_begin_phase(&s, 0, kUs, 60.0, 120.0,
                                                     std::numeric_limits<double>::quiet_NaN(), -3.0),
            1);
  // NaN becomes 0 and -3 is clamped to 0.
  EXPECT_EQ(s.blend_lo, 0.0);
  EXPECT_EQ(s.blend_hi, 0.0);
  ASSERT_EQ(frame_interpolation_schedule_begin_phase(&s, 100000, kUs, 60.0, 120.0, 0.8, 0.3), 1);
  EXPECT_DOUBLE_EQ(s.blend_lo, 0.8);
  // An upper bound below the lower one is raised to it, so the blend cannot run backwards.
  EXPECT_DOUBLE_EQ(s.blend_hi, 0.8);
}

TEST(InterpSchedule, DueSkipsLatePresentsButNeverPastTheLimit) {
  FrameInterpolationSchedule s;
  frame_interpolation_schedule_reset(&s);
  uint64_t t = 0;
  EXPECT_EQ(frame_interpolation_schedule_due(&s, 100, &t, 1e9), 0);
  ASSERT_EQ(frame_interpolation_schedule_begin(&s, 0, 1000, 10.0, 100.0), 1);  // step 10, next 10
  EXPECT_EQ(frame_interpolation_schedule_due(&s, 5, &t, 1e9), 0);
  ASSERT_EQ(frame_interpolation_schedule_due(&s, 10, &t, 1e9), 1);
  EXPECT_EQ(t, 10u);
  // Not consumed: still due at the same time.
  ASSERT_EQ(frame_interpolation_schedule_due(&s, 10, &t, 1e9), 1);
  // Consume returns the new next time, here 10 + 10.
  EXPECT_EQ(frame_interpolation_schedule_consume(&s), 20.0);
  // Late by three steps: skips to the last one due.
  ASSERT_EQ(frame_interpolation_schedule_due(&s, 55, &t, 1e9), 1);
  EXPECT_EQ(t, 50u);
  // The limit stops the skipping, and a next beyond the limit is not due.
  frame_interpolation_schedule_consume(&s);  // next 60
  ASSERT_EQ(frame_interpolation_schedule_due(&s, 95, &t, 75.0), 1);
  // From 60 the skip reaches 70 and stops, since 80 would pass the limit of 75 although now is 95.
  EXPECT_EQ(t, 70u);
  // The skip was stored: next is 70, beyond 65. Had it stayed at 60, this would be due.
  EXPECT_EQ(frame_interpolation_schedule_due(&s, 95, &t, 65.0), 0);
  frame_interpolation_schedule_reset(&s);
  EXPECT_EQ(frame_interpolation_schedule_consume(&s), 0.0);
}

TEST(FlipTracker, AlternatingFramesSettleAtCadenceTwo) {
  FrameFlipTracker t;
  frame_flip_tracker_reset(&t);
  EXPECT_EQ(t.cadence, 1u);
  // Each interval is [index / cadence, (index + 1) / cadence], capped at 1. Cadence is still 1 in
  // the first frame, so its second VBlank gives [1, 1]; the second flip measures two VBlanks, and
  // the halves follow.
  const struct {
    int fresh;
    int index;
    double lo, hi;
  } steps[] = {{1, 0, 0.0, 1.0}, {0, 1, 1.0, 1.0}, {1, 0, 0.0, 0.5}, {0, 1, 0.5, 1.0}, {1, 0, 0.0, 0.5}, {0, 1, 0.5, 1.0}};
  for (const auto& st : steps) {
    double lo = -1, hi = -1;
    EXPECT_EQ(frame_flip_tracker_vblank(&t, st.fresh, &lo, &hi), st.index);
    EXPECT_DOUBLE_EQ(lo, st.lo);
    EXPECT_DOUBLE_EQ(hi, st.hi);
  }
  EXPECT_EQ(t.cadence, 2u);
  EXPECT_EQ(t.flips, 3u);
}

TEST(FlipTracker, LongFramesMeasureAtMostFourAndLateVBlanksReportTheEnd) {
  FrameFlipTracker t;
  frame_flip_tracker_reset(&t);
  double lo = 0, hi = 0;
  for (int round = 0; round < 2; ++round) {
    frame_flip_tracker_vblank(&t, 1, &lo, &hi);
    for (int i = 1; i < 6; ++i) frame_flip_tracker_vblank(&t, 0, &lo, &hi);
  }
  // The second round's flip measured six VBlanks, which are capped at 4.
  EXPECT_EQ(t.cadence, 4u);
  // The next frame: VBlanks 5 and 6 of it report [1, 1].
  frame_flip_tracker_vblank(&t, 1, &lo, &hi);
  for (int i = 1; i < 4; ++i) frame_flip_tracker_vblank(&t, 0, &lo, &hi);
  EXPECT_EQ(frame_flip_tracker_vblank(&t, 0, &lo, &hi), 4);
  EXPECT_EQ(lo, 1.0);
  EXPECT_EQ(hi, 1.0);
  EXPECT_EQ(frame_flip_tracker_vblank(&t, 0, &lo, &hi), 5);
  EXPECT_EQ(lo, 1.0);
  EXPECT_EQ(hi, 1.0);
}

TEST(FlipTracker, SaturationNullAndZeroCadence) {
  // Starts with since_flip at its ceiling, cadence at zero and flips at its maximum.
  FrameFlipTracker t{65535, 0, UINT32_MAX};
  double lo = -1, hi = -1;
  EXPECT_EQ(frame_flip_tracker_vblank(&t, 0, &lo, &hi), 65535);
  // The count holds at 65535 instead of wrapping, and the zero cadence is raised to 1 before it
  // can divide.
  EXPECT_EQ(t.since_flip, 65535u);
  EXPECT_EQ(t.cadence, 1u);
  frame_flip_tracker_vblank(&t, 1, &lo, &hi);
  EXPECT_EQ(t.flips, UINT32_MAX);
  EXPECT_EQ(t.cadence, 4u);
  EXPECT_EQ(frame_flip_tracker_vblank(nullptr, 1, &lo, &hi), 0);
  // With no tracker the outputs are still written, as the whole interval [0, 1].
  EXPECT_EQ(lo, 0.0);
  EXPECT_EQ(hi, 1.0);
  frame_flip_tracker_reset(nullptr);
}

TEST(FlipTracker, NewFrameTest) {
  // All zeros means no new frame; below, a nonzero value in any one of the first five arguments is
  // enough for one. The last two stay 0 throughout.
  EXPECT_EQ(frame_flip_is_new_frame(0, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(frame_flip_is_new_frame(1, 0, 0, 0, 0, 0, 0), 1);
  EXPECT_EQ(frame_flip_is_new_frame(0, 1, 0, 0, 0, 0, 0), 1);
  EXPECT_EQ(frame_flip_is_new_frame(0, 0, 1, 0, 0, 0, 0), 1);
  EXPECT_EQ(frame_flip_is_new_frame(0, 0, 0, 0, 240, 0, 0), 1);
  EXPECT_EQ(frame_flip_is_new_frame(0, 0, 0, 320, 0, 0, 0), 1);
}

}  // namespace
