// The wait totals of the host frame on the injected pacer clock: every
// pacer wait goes into the perf pacer total (load turbo's too), only the
// frame's own wall-clock pacing goes into the frame report's wait total
// (which also feeds the dynamic-resolution controller), and the callback
// runs a deferred self-check load before the dynamic-resolution feed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/frame_diag.h"
#include "host/frame_pacing.h"
#include "host/host_frame.h"
#include "host/host_settings.h"
#include "host/load_turbo.h"
#include "host/mod_owned.h"
#include "host/startup_state.h"
#include "tests/frame/frame_clock.h"

namespace {

std::vector<std::string> g_steps;
int g_boot_turbo = 0;

const LoadTurboInputs kInputs = {
    [] { return 1; }, [] { return 0; }, [] { return 0; }, [] { return 0; }, [] { return 0; },
    [] { return g_boot_turbo; }, [] { return 0u; }, [] {}, [] { return 0; }, [] { return 0; },
    [] { return 0; }, [](bool) {},
};

bool g_turbo_key = false;

class Totals : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    setenv("PSX_RUNTIME_PERF_DIAG_MS", "600000", 1);
    host_settings_reset();
    g_headless = false;
    g_steps.clear();
    g_boot_turbo = 0;
    g_turbo_key = false;
    g_host_frame_step_note = [](const char* s) { g_steps.push_back(s); };
    g_host_frame_ff_multiplier = [] { return 4; };
    g_host_frame_turbo_key = [] { return g_turbo_key; };
    load_turbo_set_inputs(&kInputs);
    frame_test::install_fake_pacer_clock();
    host_frame_reset_for_run();
    g_frame_period_ms = 20.0;
    g_guest_frame_period_ms = 20.0;
    g_low_latency_input = 0;
    testing::internal::CaptureStdout();
    sdl_vblank_present_body();  // starts the schedule (and the perf diagnostics)
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(g_runtime_perf.enabled, 1);
  }
  void TearDown() override {
    g_host_frame_step_note = nullptr;
    g_host_frame_ff_multiplier = nullptr;
    g_host_frame_turbo_key = nullptr;
    load_turbo_set_inputs(nullptr);
    frame_pacer_set_clock(nullptr);
    g_turbo_load_wall_multiplier = 0;
    unsetenv("PSX_RUNTIME_PERF_DIAG");
    unsetenv("PSX_RUNTIME_PERF_DIAG_MS");
  }
};

// What n frames add to the two totals and to the pacer's schedule.
struct Growth {
  uint64_t perf, report, schedule;
};
Growth frames(int n) {
  const uint64_t perf = g_runtime_perf.pacer, report = g_frame_report_wait_ticks, deadline = s_frame_pacer;
  for (int i = 0; i < n; ++i) sdl_vblank_present_body();
  return {g_runtime_perf.pacer - perf, g_frame_report_wait_ticks - report, s_frame_pacer - deadline};
}

// The fake clock moves one tick at each read: a wait measures its deadline
// step within the few ticks of its own reads.
void expect_waits(uint64_t total, uint64_t per_frame, int n) {
  EXPECT_GE(total + 4 * uint64_t(n), per_frame * uint64_t(n)) << total;
  EXPECT_LE(total, per_frame * uint64_t(n) + 4 * uint64_t(n)) << total;
}

TEST_F(Totals, NormalFramesFeedBothTotals) {
  const Growth g = frames(10);
  EXPECT_EQ(g.schedule, 10u * 20000u);
  expect_waits(g.perf, 20000, 10);
  EXPECT_EQ(g.report, g.perf);
}

TEST_F(Totals, LoadTurboWaitsGoIntoThePerfPacerOnly) {
  g_boot_turbo = 1;
  g_turbo_load_wall_multiplier = 4;
  frames(1);  // the first turbo frame waits out the normal frame's deadline
  const Growth g = frames(30);
  EXPECT_EQ(g.schedule, 30u * 5000u) << "period / 4 per frame";
  expect_waits(g.perf, 5000, 30);
  EXPECT_EQ(g.report, 0u) << "a turbo frame that waited is not paced again";
}

TEST_F(Totals, FastForwardWaitsStayOutOfTheFrameReport) {
  g_turbo_key = true;
  frames(1);  // the first fast-forward frame shows its speed
  const Growth g = frames(8);
  EXPECT_EQ(g.schedule, 8u * 5000u);
  expect_waits(g.perf, 5000, 8);
  EXPECT_EQ(g.report, 0u);
}

TEST_F(Totals, TheSelfCheckFlushRunsBeforeTheDynamicResolutionFeed) {
  g_steps.clear();
  sdl_vblank_present();
  const auto flush = std::find(g_steps.begin(), g_steps.end(), "selfcheck_flush");
  const auto feed = std::find(g_steps.begin(), g_steps.end(), "dynres_feed");
  ASSERT_NE(flush, g_steps.end());
  ASSERT_NE(feed, g_steps.end());
  EXPECT_LT(flush - g_steps.begin(), feed - g_steps.begin());
  EXPECT_GT(flush - g_steps.begin(), std::find(g_steps.begin(), g_steps.end(), "present") - g_steps.begin())
      << "both after the frame's present";
}

}  // namespace
