// The host frame body without a display: the order of its steps per mode
// (headless, windowed, fast-forward, load turbo, movie skipping), the
// pacing each mode does on an injected clock, the pad claims, rumble's
// request window, the video-standard sync and the cadence lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/psx_video_timing.h"
#include "diag/present_counters.h"
#include "host/frame_pacing.h"
#include "host/game_menu.h"
#include "host/host_frame.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "host/input_types.h"
#include "host/load_turbo.h"
#include "host/mod_owned.h"
#include "host/startup_state.h"
#include "tests/frame/frame_clock.h"

namespace {

std::vector<std::string> g_steps;
void record(const char* step) { g_steps.push_back(step); }

using frame_test::g_now;

struct FakeMachine {
  int boot_turbo = 0, xa = 0;
  uint32_t mdec = 0;
} g_m;

const LoadTurboInputs kInputs = {
    [] { return 1; }, [] { return 0; }, [] { return 0; }, [] { return 0; }, [] { return g_m.xa; },
    [] { return g_m.boot_turbo; }, [] { return g_m.mdec; }, [] {}, [] { return 0; }, [] { return 0; },
    [] { return 0; }, [](bool) {},
};

int g_multiplier = 4;
bool g_turbo_key = false;

class Body : public ::testing::Test {
 protected:
  void SetUp() override {
    host_settings_reset();
    g_headless = false;
    g_steps.clear();
    g_m = FakeMachine{};
    g_multiplier = 4;
    g_turbo_key = false;
    g_host_frame_step_note = record;
    g_host_frame_ff_multiplier = [] { return g_multiplier; };
    g_host_frame_turbo_key = [] { return g_turbo_key; };
    load_turbo_set_inputs(&kInputs);
    frame_test::install_fake_pacer_clock();
    host_frame_reset_for_run();
    g_frame_period_ms = 20.0;
    g_guest_frame_period_ms = 20.0;
    g_low_latency_input = 0;
  }
  void TearDown() override {
    g_host_frame_step_note = nullptr;
    g_host_frame_ff_multiplier = nullptr;
    g_host_frame_turbo_key = nullptr;
    load_turbo_set_inputs(nullptr);
    frame_pacer_set_clock(nullptr);
  }
  std::vector<std::string> frame(uint64_t* result = nullptr) {
    g_steps.clear();
    const uint64_t r = sdl_vblank_present_body();
    if (result != nullptr) *result = r;
    return g_steps;
  }
};

using Steps = std::vector<std::string>;

TEST_F(Body, StepOrderPerMode) {
  uint64_t r = 0;
  g_headless = true;
  EXPECT_EQ(frame(&r), (Steps{"services", "diagnostics", "claims", "input", "load_audio", "mod_hooks"}));
  EXPECT_EQ(r, kHostFrameSpeedSkipped) << "headless frames end speed-skipped";

  g_headless = false;
  g_low_latency_input = 1;
  EXPECT_EQ(frame(&r), (Steps{"services", "diagnostics", "claims", "events", "input", "rumble", "load_audio",
                              "mod_hooks", "cadence", "fast_forward", "load_pacing", "pace", "late_input",
                              "present"}));
  EXPECT_EQ(r, 0u);
  g_low_latency_input = 0;

  // Fast-forward at 4x: every second frame ends after the fast-forward
  // step; the shown one is not paced again.
  g_turbo_key = true;
  EXPECT_EQ(frame(&r).back(), "fast_forward");
  EXPECT_EQ(r, kHostFrameSpeedSkipped);
  const Steps shown = frame(&r);
  EXPECT_EQ(shown.back(), "present");
  EXPECT_EQ(std::count(shown.begin(), shown.end(), std::string("pace")), 0);
  g_turbo_key = false;

  // Load turbo (boot turbo): 29 of 30 frames end after the load pacing.
  g_m.boot_turbo = 1;
  int presented = 0;
  for (int i = 0; i < 60; ++i) presented += frame().back() == "present";
  EXPECT_EQ(presented, 2);
  g_m.boot_turbo = 0;

  // Movie skipping: the same thinning, audio muted.
  g_auto_skip_fmv = 1;
  g_m.xa = 1;
  presented = 0;
  for (int i = 0; i < 30; ++i) {
    g_m.mdec += 1;
    presented += frame().back() == "present";
  }
  EXPECT_EQ(presented, 1);
}

// Deadline step of the next paced wait, in us (ticks).
uint64_t deadline_step(void) {
  const uint64_t before = s_frame_pacer;
  sdl_vblank_present_body();
  return s_frame_pacer - before;
}

TEST_F(Body, FastForwardWaitsAPartPeriodAndMaxNeverWaits) {
  struct Case {
    int m;
    bool turbo;
    uint64_t step_shown;   // pacer step of a shown frame
    int shown_of_8;
  };
  // 4x: period / 4 = 5 ms a frame, one frame in 2 shown; max: no wait, one
  // in 4 shown; with load turbo at multiplier 2 a frame waits twice.
  for (const Case& c : {Case{4, false, 5000, 4}, Case{-1, false, 0, 2}, Case{8, false, 2500, 2}}) {
    SCOPED_TRACE(c.m);
    host_frame_reset_for_run();
    g_multiplier = c.m;
    g_turbo_key = true;
    sdl_vblank_present_body();  // starts the schedule
    int shown = 0;
    for (int i = 0; i < 8; ++i) {
      g_steps.clear();
      const uint64_t step = deadline_step();
      if (c.m > 0) {
        EXPECT_EQ(step, c.step_shown) << "frame " << i;
      } else {
        EXPECT_EQ(step, 0u);
      }
      shown += g_steps.back() == "present";
    }
    EXPECT_EQ(shown, c.shown_of_8);
  }
  // Fast-forward during load turbo with a wall multiplier of 2: period / 4
  // and then period / 2 in the same frame.
  host_frame_reset_for_run();
  g_multiplier = 4;
  g_turbo_key = true;
  g_m.boot_turbo = 1;
  g_turbo_load_wall_multiplier = 2;
  sdl_vblank_present_body();
  EXPECT_EQ(deadline_step(), 5000u + 10000u);
  g_turbo_load_wall_multiplier = 0;
  // The first fast-forward frame shows its speed.
  host_osd_reset();
  g_turbo_key = false;
  sdl_vblank_present_body();
  g_turbo_key = true;
  sdl_vblank_present_body();
  EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 1);
}

TEST_F(Body, NormalFramesPaceOnePeriodAndHeadlessNever) {
  sdl_vblank_present_body();
  EXPECT_EQ(deadline_step(), 20000u);
  EXPECT_EQ(deadline_step(), 20000u);
  g_headless = true;
  EXPECT_EQ(deadline_step(), 0u);
  g_headless = false;
  g_frame_period_ms = 0.0;
  EXPECT_EQ(deadline_step(), 0u) << "uncapped";
  EXPECT_EQ(present_should_wall_pace(), 0);
}

TEST_F(Body, PadClaimsHideShortcutButtonsUntilReleased) {
  // Without a gamepad nothing is held: nothing stays claimed, but a
  // single-button shortcut a mod allows is claimed.
  g_direct_shortcut_allowed = 0x4;                 // fast-forward hold
  g_hotkey_pad_fast_forward = 1000 + (1 << 9);     // one button: left shoulder
  host_frame_update_pad_claims();
  EXPECT_EQ(g_p1_claimed_buttons, 1u << 9);
  EXPECT_EQ(g_p1_claim_latched, 0u);
  g_hotkey_pad_fast_forward = 1000 + (1 << 9) + (1 << 4);  // a chord is not claimed
  host_frame_update_pad_claims();
  EXPECT_EQ(g_p1_claimed_buttons, 0u);
  // Rewind claims only while rewind is enabled.
  g_direct_shortcut_allowed = 0x1;
  g_hotkey_pad_rewind = 1000 + (1 << 8);
  host_frame_update_pad_claims();
  EXPECT_EQ(g_p1_claimed_buttons, 0u);
  g_rewind_enabled = 1;
  host_frame_update_pad_claims();
  EXPECT_EQ(g_p1_claimed_buttons, 1u << 8);
}

TEST_F(Body, ModRumbleCountsForSevenUpdates) {
  testing::internal::CaptureStdout();
  setenv("PSX_RUMBLE_TRACE", "1", 1);
  g_players[0] = PlayerInput{};
  g_mod_rumble = PsxModRumble{1, 200, 1, g_rumble_vblank + 1};
  for (int i = 0; i < 9; ++i) update_controller_rumble();
  const std::string out = testing::internal::GetCapturedStdout();
  unsetenv("PSX_RUMBLE_TRACE");
  // Updates 1..7 after the request carry it (one line for the change), the
  // 8th drops it (a second line).
  EXPECT_EQ(out,
            "velkarion rumble: slot=1 small=255 large=200 host=none\n"
            "velkarion rumble: slot=1 small=0 large=0 host=none\n");
  EXPECT_EQ(g_players[0].rumble_valid, 1);
}

TEST_F(Body, VideoStandardSyncAndCadenceLines) {
  testing::internal::CaptureStdout();
  psx_video_timing_set_pal(1);
  g_video_timing_generation_seen = -1;
  g_guest_frame_period_ms = 0.0;
  sync_guest_cadence_to_video_standard();
  EXPECT_DOUBLE_EQ(g_guest_frame_period_ms, 20.0);
  EXPECT_DOUBLE_EQ(g_frame_period_ms, 20.0);
  sync_guest_cadence_to_video_standard();  // same generation: nothing
  psx_video_timing_set_pal(0);
  sync_guest_cadence_to_video_standard();
  EXPECT_DOUBLE_EQ(g_guest_frame_period_ms, 1000.0 / 59.94);
  g_mod_native_vblank_rate = 1;
  psx_video_timing_set_pal(1);
  sync_guest_cadence_to_video_standard();
  EXPECT_DOUBLE_EQ(g_guest_frame_period_ms, 1000.0 / 59.94) << "a mod owns the rate";
  g_mod_native_vblank_rate = 0;
  g_frame_period_ms = 0.0;
  log_present_cadence();
  g_frame_period_ms = 20.0;
  g_video_vsync = 0;
  log_present_cadence();
  g_video_vsync = 1;
  g_host_refresh_hz = 60.0;
  g_guest_frame_period_ms = 20.0;
  log_present_cadence();  // PAL on a 60 Hz panel
  g_guest_frame_period_ms = 1000.0 / 59.94;
  g_frame_period_ms = 1000.0 / 60.0;
  log_present_cadence();  // NTSC on a 60 Hz panel: vsync owns the cadence
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("velkarion: guest video standard PAL: pacing 50.00 Hz\n"), std::string::npos) << out;
  EXPECT_NE(out.find("velkarion: guest video standard NTSC: pacing 59.94 Hz\n"), std::string::npos);
  EXPECT_NE(out.find("velkarion: present cadence: uncapped (no pacer, no vsync)\n"), std::string::npos)
      << "the line ends with a newline";
  EXPECT_NE(out.find("velkarion: present cadence: wall-clock pacer (20.0000 ms/frame)\n"), std::string::npos);
  EXPECT_NE(out.find("velkarion: present cadence: wall-clock pacer (20.0000 ms/frame); driver vsync off on 60 Hz panel\n"),
            std::string::npos);
  EXPECT_NE(out.find("velkarion: present cadence: driver vsync (60.0 Hz panel; wall-clock cap 16.6667 ms/frame)\n"),
            std::string::npos);
}

TEST_F(Body, SwapIntervalIsOnlyOffOnOrAdaptive) {
  g_guest_frame_period_ms = 20.0;
  g_frame_period_ms = 20.0;
  g_host_refresh_hz = 50.0;
  struct Case {
    int mode;
    int interval;
  };
  for (const Case& c : {Case{1, 1}, Case{-1, -1}, Case{0, 0}, Case{2, 0}, Case{7, 1}, Case{-5, 1}}) {
    g_video_vsync = c.mode;
    EXPECT_EQ(present_effective_swap_interval(), c.interval) << "PSX_VSYNC=" << c.mode;
    EXPECT_EQ(psx_present_vsync_owns_cadence(), c.interval != 0 ? 1 : 0);
  }
  g_video_vsync = 1;
  g_host_refresh_hz = 60.0;
  EXPECT_EQ(present_effective_swap_interval(), 0) << "PAL on a 60 Hz panel";
  g_host_refresh_hz = 50.9;
  EXPECT_EQ(present_effective_swap_interval(), 1) << "within 2 %";
  g_host_refresh_hz = 51.1;
  EXPECT_EQ(present_effective_swap_interval(), 0);
  g_host_refresh_hz = 50.0;
  g_present_vsync_disabled = 1;
  EXPECT_EQ(present_effective_swap_interval(), 0) << "slow presents dropped vsync";
  g_present_vsync_disabled = 0;
  g_frame_interpolation = 1;
  EXPECT_EQ(present_effective_swap_interval(), 0);
}

TEST_F(Body, ReturnToLauncherEndsTheProcessWithZero) {
  s_return_to_launcher = 1;
  EXPECT_EXIT(sdl_vblank_present(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
