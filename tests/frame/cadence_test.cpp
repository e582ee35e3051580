// The display cadence on a real window (private Xvfb server), the panel's
// refresh given by PSX_HOST_REFRESH_HZ: the pacing period, the swap
// interval and the line each decision prints.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "core/psx_video_timing.h"
#include "host/host_frame.h"
#include "host/host_settings.h"
#include "host/sdl/sdl_adapter.h"
#include "host/window_setup.h"
#include "tests/support/xvfb_display.h"

namespace {

// One panel and vsync setting with the decision expected for it. `line` need only occur somewhere
// in the printed output, so some cases give just a part of it.
struct Case {
  const char* name;
  const char* refresh;  // PSX_HOST_REFRESH_HZ
  bool pal;
  int vsync;
  double period_ms;
  int swap;
  const char* line;
};

// Lets GoogleTest show a case by its name in failure messages, in place of a dump of the struct's
// bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Cadence : public ::testing::TestWithParam<Case> {};

// Settings, window and video standard are all in place before the cadence calls, since the
// decision under test depends on them. The window and the video standard are global state, so the
// test removes the window at its end and each case sets the standard anew.
TEST_P(Cadence, PacingPeriodSwapIntervalAndLine) {
  const Case& c = GetParam();
  // The server must run before SDL's video starts. As a local declared first it also outlives the
  // window and sdl::Quit below.
  xvfb::XvfbDisplay xvfb(640, 480);
  ASSERT_TRUE(xvfb.started()) << xvfb.error();
  setenv("PSX_HOST_REFRESH_HZ", c.refresh, 1);
  ASSERT_TRUE(sdl::Init(sdl::INIT_VIDEO)) << sdl::GetError();
  host_settings_reset();
  g_video_vsync = c.vsync;
  sdl_window = sdl::CreateWindow("cadence", 320, 240, sdl::WINDOW_HIDDEN);
  ASSERT_NE(sdl_window, nullptr) << sdl::GetError();
  psx_video_timing_set_pal(c.pal ? 1 : 0);
  testing::internal::CaptureStdout();
  // Standard error is not checked here; it is captured to be shown beside the output when the line
  // is missing.
  testing::internal::CaptureStderr();
  // The guest's own period is set first, because the refresh then either matches the panel to it
  // or keeps it.
  sync_guest_cadence_to_video_standard();
  refresh_host_display_cadence(1, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  // The tolerance is in milliseconds: 1000 / 60 = 16.66667 passes, while a period rounded to 16.67
  // would fail.
  EXPECT_NEAR(g_frame_period_ms, c.period_ms, 1e-4);
  EXPECT_EQ(present_effective_swap_interval(), c.swap);
  EXPECT_NE(out.find(c.line), std::string::npos) << out << err;
  // A second refresh within the second probes nothing and prints nothing.
  testing::internal::CaptureStdout();
  refresh_host_display_cadence(0, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  sdl::DestroyWindow(sdl_window);
  // The pointer is shared with the host code, so it must not keep naming a destroyed window when
  // the next case starts.
  sdl_window = nullptr;
  sdl::Quit();
  unsetenv("PSX_HOST_REFRESH_HZ");
}

// Vsync 1 gives swap interval 1 only where the panel matches the guest: PAL on 60 Hz falls to 0
// and keeps its 20 ms. On the matching 50 Hz panel, setting -1 passes through as -1, while 2 and 0
// both give 0.
INSTANTIATE_TEST_SUITE_P(
    Panels, Cadence,
    ::testing::Values(
        Case{"PalOn50", "50", true, 1, 20.0, 1, "velkarion: sync-to-host-refresh: pacing to 50.0 Hz panel (20.0000 ms/frame)\n"},
        Case{"PalOn60", "60", true, 1, 20.0, 0,
             "velkarion: host panel 60.0 Hz does not match guest cadence; keeping 50.00 Hz pacing\n"},
        Case{"NtscOn60", "60", false, 1, 1000.0 / 60.0, 1,
             "velkarion: sync-to-host-refresh: pacing to 60.0 Hz panel (16.6667 ms/frame)\n"},
        Case{"PalOn50Adaptive", "50", true, -1, 20.0, -1, "pacing to 50.0 Hz panel"},
        Case{"PalOn50Vrr", "50", true, 2, 20.0, 0, "pacing to 50.0 Hz panel"},
        Case{"PalOn50VsyncOff", "50", true, 0, 20.0, 0, "pacing to 50.0 Hz panel"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(CadenceEnv, AnInvalidRefreshIsRefusedWithItsLine) {
  xvfb::XvfbDisplay xvfb(640, 480);
  ASSERT_TRUE(xvfb.started()) << xvfb.error();
  setenv("PSX_HOST_REFRESH_HZ", "fast", 1);
  ASSERT_TRUE(sdl::Init(sdl::INIT_VIDEO)) << sdl::GetError();
  host_settings_reset();
  sdl_window = sdl::CreateWindow("cadence", 320, 240, sdl::WINDOW_HIDDEN);
  ASSERT_NE(sdl_window, nullptr);
  psx_video_timing_set_pal(1);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  sync_guest_cadence_to_video_standard();
  refresh_host_display_cadence(1, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  // Compared whole, so the refusal must be the only thing written to standard error.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "velkarion: ignoring invalid PSX_HOST_REFRESH_HZ='fast'\n");
  // The display's own refresh decides (Xvfb reports none or its own).
  EXPECT_TRUE(out.find("host refresh unknown; keeping 50.00 Hz pacing") != std::string::npos ||
              out.find("host panel") != std::string::npos || out.find("sync-to-host-refresh") != std::string::npos)
      << out;
  // Whichever branch the panel took, the guest's own period follows from the PAL standard alone:
  // 1000 / 50 = 20 ms.
  EXPECT_DOUBLE_EQ(g_guest_frame_period_ms, 20.0);
  sdl::DestroyWindow(sdl_window);
  sdl_window = nullptr;
  sdl::Quit();
  unsetenv("PSX_HOST_REFRESH_HZ");
}

}  // namespace
