// Host events and the pause loops: the save-state menu's keys, the input
// guard on injected ticks, the window's close request ending the process
// from a pause loop, and the Ctrl+C disc re-insert behind its switch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "host/game_menu.h"
#include "host/host_events.h"
#include "host/host_frame.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "host/input_types.h"
#include "host/mod_owned.h"
#include "host/sdl/sdl_adapter.h"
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

namespace {

// Player 1 on a virtual gamepad.
class PadEvents : public Events {
 protected:
  void SetUp() override {
    Events::SetUp();
    ASSERT_TRUE(sdl::Init(sdl::INIT_GAMEPAD)) << sdl::GetError();
    id_ = sdl::AttachVirtualGamepad();
    ASSERT_NE(id_, 0u) << sdl::GetError();
    pad_ = sdl::OpenGamepad(id_);
    ASSERT_NE(pad_, nullptr) << sdl::GetError();
    g_players[0].device_kind = 2;  // player 1 plays on a gamepad, so a refresh keeps it open
    g_players[0].gamepad = pad_;
    g_players[0].instance_id = int(id_);
  }
  void TearDown() override {
    g_players[0] = PlayerInput{};
    if (pad_ != nullptr) sdl::CloseGamepad(pad_);
    sdl::DetachVirtualJoystick(id_);
    Events::TearDown();
  }
  void hold(int button, bool down) {
    ASSERT_TRUE(sdl::SetGamepadVirtualButton(pad_, button, down)) << sdl::GetError();
    sdl::UpdateGamepads();
  }
  uint32_t id_ = 0;
  sdl::Gamepad* pad_ = nullptr;
};

// The loop reads the tick twice an iteration (navigation, then the paused
// present); this clock moves 20 ms a read, notes the slot at every read and
// presses East once 600 ms have passed.
sdl::Gamepad* g_pad = nullptr;
std::vector<std::pair<uint32_t, int>> g_history;
uint32_t stepping_ticks(void) {
  const uint32_t t = g_ticks;
  g_ticks += 20;
  g_history.emplace_back(t, savestate_menu_slot);
  if (t - 5000 >= 600) sdl::SetGamepadVirtualButton(g_pad, 1, true);  // East
  return t;
}

TEST_F(PadEvents, HeldDirectionStepsEvery160MsAndEastCancels) {
  savestate_menu_toggle(0);
  savestate_menu_slot = 0;
  hold(14, true);  // D-pad right, held throughout
  g_pad = pad_;
  g_history.clear();
  g_host_ticks_ms = stepping_ticks;
  savestate_menu_host_pause_loop();
  EXPECT_EQ(savestate_menu_open, 0) << "East cancels";
  EXPECT_EQ(savestate_menu_slot, 4);
  std::vector<uint32_t> changes;
  for (size_t i = 1; i < g_history.size(); ++i) {
    if (g_history[i].second != g_history[i - 1].second) changes.push_back(g_history[i].first);
  }
  // Seen by the read after each step: at once, then every 160 ms.
  EXPECT_EQ(changes, (std::vector<uint32_t>{5020, 5180, 5340, 5500}));
}

}  // namespace

namespace {

int g_menu_opens = 0;
const PsxGameMenuHooks kMenu = {[] { ++g_menu_opens; }, [] { return 0; }, nullptr, nullptr,
                                nullptr,                nullptr,           nullptr, nullptr};

TEST_F(PadEvents, BackAndStartOpenTheMenuOnceAndStartStaysHiddenUntilReleased) {
  g_game_menu = &kMenu;
  g_menu_opens = 0;
  g_frame_period_ms = 0.0;
  hold(4, true);  // Back
  hold(6, true);  // Start
  sdl_vblank_present_body();
  sdl_vblank_present_body();
  EXPECT_EQ(g_menu_opens, 1) << "a press edge opens it once";
  EXPECT_EQ(g_p1_claimed_buttons & (1u << 6), 1u << 6) << "Start withheld while Back is held";
  hold(4, false);
  sdl_vblank_present_body();
  EXPECT_EQ(g_p1_claimed_buttons & (1u << 6), 1u << 6) << "and until Start is released";
  hold(6, false);
  sdl_vblank_present_body();
  EXPECT_EQ(g_p1_claimed_buttons, 0u);
  g_game_menu = nullptr;
}

TEST_F(PadEvents, ARefusedRumbleIsReportedOncePerGamepad) {
  // SDL's virtual gamepads have no motors: every rumble call fails.
  g_mod_rumble = PsxModRumble{1, 100, 1, g_rumble_vblank + 1};
  testing::internal::CaptureStderr();
  for (int i = 0; i < 4; ++i) update_controller_rumble();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("velkarion runtime: controller for slot 1 rejected rumble: "), 0u) << err;
  EXPECT_EQ(err.find("rejected rumble", 60), std::string::npos) << "once";
  EXPECT_EQ(g_players[0].rumble_error_shown, 1);
  // The gamepad's removal drops it and clears its rumble state.
  sdl::Event removed{};
  g_mod_rumble = PsxModRumble{};
  ASSERT_TRUE(sdl::DetachVirtualJoystick(id_));
  sdl::PumpEvents();
  drain_host_events();
  EXPECT_EQ(g_players[0].gamepad, nullptr);
  EXPECT_EQ(g_players[0].instance_id, -1);
  EXPECT_EQ(g_players[0].rumble_error_shown, 0);
  pad_ = nullptr;
  (void)removed;
}

}  // namespace
