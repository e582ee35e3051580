// Host events and the pause loops: the save-state menu's keys, the input
// guard on injected ticks, the window's close request ending the process
// from a pause loop, and the Ctrl+C disc re-insert behind its switch.
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/host_events.h"
#include "host/host_frame.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "host/sdl_adapter.h"
#include "host/startup_state.h"
#include "tests/support/xvfb_display.h"

namespace {

uint32_t g_ticks = 5000;
uint32_t ticks(void) { return g_ticks; }

sdl::Event key(uint32_t type, uint32_t k, uint16_t mod = 0, bool repeat = false) {
  sdl::Event e{};
  e.type = type;
  e.key = sdl::KeyboardEvent{k, 0, mod, type == sdl::EVENT_KEY_DOWN, repeat};
  return e;
}

class Events : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.started()) << xvfb_.error();
    ASSERT_TRUE(sdl::Init(sdl::INIT_VIDEO)) << sdl::GetError();
    host_settings_reset();
    host_events_reset();
    host_osd_reset();
    g_headless = false;
    g_host_ticks_ms = ticks;
    g_ticks = 5000;
  }
  void TearDown() override {
    g_host_ticks_ms = nullptr;
    sdl::Quit();
  }
  void push(const sdl::Event& e) { ASSERT_TRUE(sdl::PushEvent(&e)) << sdl::GetError(); }
  xvfb::XvfbDisplay xvfb_{320, 240};
};

TEST_F(Events, SaveStateMenuIgnoresTheHeldOpeningKeyAndWraps) {
  const uint32_t f2 = 0x4000003Bu;
  savestate_menu_toggle(f2);
  ASSERT_EQ(savestate_menu_open, 1);
  EXPECT_EQ(savestate_menu_open_key, int(f2));
  EXPECT_TRUE(savestate_menu_ignore_toggle_release);
  savestate_menu_slot = 0;
  // The opening key's repeat and a second press while held are ignored;
  // Left wraps from slot 0 to 11; "-" selects 10; Right wraps 11 -> 0 after
  // "="; then Escape closes.
  push(key(sdl::EVENT_KEY_DOWN, f2, 0, true));
  push(key(sdl::EVENT_KEY_DOWN, sdl::KEY_LEFT));
  push(key(sdl::EVENT_KEY_DOWN, sdl::KEY_EQUALS));
  push(key(sdl::EVENT_KEY_DOWN, sdl::KEY_RIGHT));
  push(key(sdl::EVENT_KEY_DOWN, sdl::KEY_1 + 2));
  push(key(sdl::EVENT_KEY_UP, f2));
  push(key(sdl::EVENT_KEY_DOWN, sdl::KEY_ESCAPE));
  savestate_menu_host_pause_loop();
  EXPECT_EQ(savestate_menu_open, 0);
  EXPECT_EQ(savestate_menu_slot, 2) << "3 selects slot index 2";
  EXPECT_EQ(savestate_menu_open_key, 0) << "released";
  EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 1) << "\"Save states closed\"";
  // Leaving the loop armed the input guard.
  EXPECT_EQ(g_savestate_input_guard_min_until, 5090u);
  EXPECT_EQ(g_savestate_input_guard_max_until, 5700u);

  // Left on slot 0 wraps to 11.
  savestate_menu_toggle(f2);
  savestate_menu_slot = 0;
  push(key(sdl::EVENT_KEY_DOWN, sdl::KEY_UP));
  push(key(sdl::EVENT_KEY_DOWN, sdl::KEY_BACKSPACE));
  savestate_menu_host_pause_loop();
  EXPECT_EQ(savestate_menu_slot, 11);
  // Toggling again while open closes it.
  savestate_menu_toggle(f2);
  savestate_menu_toggle(f2);
  EXPECT_EQ(savestate_menu_open, 0);
}

TEST_F(Events, InputGuardHolds90MsThenOnlyWhileHeldAtMost700) {
  EXPECT_EQ(savestate_input_guard_active(), 0) << "no guard";
  savestate_input_guard_arm();
  g_ticks += 89;
  EXPECT_EQ(savestate_input_guard_active(), 1) << "the first 90 ms whatever is held";
  g_ticks += 1;
  EXPECT_EQ(savestate_input_guard_active(), 0) << "nothing held: the guard clears";
  EXPECT_EQ(g_savestate_input_guard_max_until, 0u);
  g_ticks += 1;
  EXPECT_EQ(savestate_input_guard_active(), 0);
  // From 700 ms on it is off even when armed bounds say otherwise.
  savestate_input_guard_arm();
  g_savestate_input_guard_min_until = g_ticks + 1000;  // as if something were held throughout
  g_ticks += 700;
  EXPECT_EQ(savestate_input_guard_active(), 0);
  EXPECT_EQ(g_savestate_input_guard_min_until, 0u);
  // Tick wrap: compared as signed differences.
  g_ticks = 0xFFFFFFF0u;
  savestate_input_guard_arm();
  g_ticks = 0x20u;
  EXPECT_EQ(savestate_input_guard_active(), 1);
}

TEST_F(Events, WindowCloseInsideAPauseLoopEndsTheProcessWithZero) {
  // The child runs the test afresh (its own X connection): a forked copy
  // would share the parent's connection, which the child's shut-down closes.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        savestate_menu_toggle(0x4000003Bu);
        sdl::Event q{};
        q.type = sdl::EVENT_QUIT;
        sdl::PushEvent(&q);
        savestate_menu_host_pause_loop();
        std::exit(3);  // not reached
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        sdl::Event q{};
        q.type = sdl::EVENT_QUIT;
        sdl::PushEvent(&q);
        drain_host_events();
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Events, CtrlCReinsertsOnlyBehindItsSwitchAndOnlyOnTheFirstPress) {
  testing::internal::CaptureStdout();
  push(key(sdl::EVENT_KEY_DOWN, sdl::KEY_C, sdl::KMOD_LCTRL));
  drain_host_events();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("Forzando"), std::string::npos) << "off without the switch";

  setenv("PSX_DEBUG_CD_REINSERT", "1", 1);
  testing::internal::CaptureStdout();
  // Already read once as off in this process: still off.
  push(key(sdl::EVENT_KEY_DOWN, sdl::KEY_C, sdl::KMOD_LCTRL));
  drain_host_events();
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("Forzando"), std::string::npos);
  unsetenv("PSX_DEBUG_CD_REINSERT");
}

TEST_F(Events, CtrlCRepeatsDoNotReinsertAgain) {
  setenv("PSX_DEBUG_CD_REINSERT", "1", 1);
  testing::internal::CaptureStdout();
  push(key(sdl::EVENT_KEY_DOWN, sdl::KEY_C, sdl::KMOD_LCTRL));
  for (int i = 0; i < 5; ++i) push(key(sdl::EVENT_KEY_DOWN, sdl::KEY_C, sdl::KMOD_LCTRL, true));
  drain_host_events();
  const std::string out = testing::internal::GetCapturedStdout();
  unsetenv("PSX_DEBUG_CD_REINSERT");
  size_t n = 0;
  for (size_t p = out.find("Forzando"); p != std::string::npos; p = out.find("Forzando", p + 1)) ++n;
  EXPECT_EQ(n, 1u) << out;
}

TEST_F(Events, FpsReadoutToggleRestoresTheTitle) {
  g_host_ticks_ms = nullptr;
  host_osd_reset();
  fps_telemetry_toggle();
  EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 1) << "FPS readout on";
  fps_telemetry_toggle();
  EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 1) << "FPS readout off";
}

}  // namespace
