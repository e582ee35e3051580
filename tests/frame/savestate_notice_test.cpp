// Save states that are not configured say so and keep saying it: a save
// chosen in the save-state menu is refused with its notice, and closing the
// menu right after leaves that notice on screen for its time.
#include <gtest/gtest.h>

#include <string>

#include "host/host_events.h"
#include "host/host_frame.h"
#include "host/host_keymap.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "host/sdl/sdl_adapter.h"
#include "host/startup_state.h"
#include "tests/support/xvfb_display.h"

namespace {

uint32_t g_ticks = 5000;
uint32_t ticks(void) { return g_ticks; }

sdl::Event key(uint32_t type, uint32_t k) {
  sdl::Event e{};
  e.type = type;
  e.key = sdl::KeyboardEvent{k, 0, 0, type == sdl::EVENT_KEY_DOWN, false};
  return e;
}

TEST(SavestateNotice, ARefusedSaveKeepsItsNoticeWhenTheMenuCloses) {
  xvfb::XvfbDisplay xvfb(320, 240);
  ASSERT_TRUE(xvfb.started()) << xvfb.error();
  ASSERT_TRUE(sdl::Init(sdl::INIT_VIDEO)) << sdl::GetError();
  host_settings_reset();
  host_events_reset();
  host_osd_reset();
  host_keymap_load(nullptr);
  g_headless = false;
  g_host_ticks_ms = ticks;
  const uint32_t f7 = 0x40000040u;  // the save-state menu's key
  testing::internal::CaptureStderr();
  // F7 opens the menu; S saves (refused: nothing is configured); F7 closes.
  savestate_menu_toggle(f7);
  ASSERT_EQ(savestate_menu_open, 1);
  for (const sdl::Event& e : {key(sdl::EVENT_KEY_UP, f7), key(sdl::EVENT_KEY_DOWN, sdl::KEY_S),
                              key(sdl::EVENT_KEY_DOWN, f7)}) {
    ASSERT_TRUE(sdl::PushEvent(&e)) << sdl::GetError();
  }
  savestate_menu_host_pause_loop();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(savestate_menu_open, 0);
  EXPECT_NE(err.find("savestate: not configured\n"), std::string::npos) << err;
  const char* shown = host_osd_message();
  ASSERT_NE(shown, nullptr);
  EXPECT_STREQ(shown, "Save states are not available yet");
  // Without a notice on screen, closing says that the menu closed.
  host_osd_reset();
  savestate_menu_toggle(f7);
  savestate_menu_toggle(f7);
  ASSERT_NE(host_osd_message(), nullptr);
  EXPECT_STREQ(host_osd_message(), "Save states closed");
  g_host_ticks_ms = nullptr;
  sdl::Quit();
}

}  // namespace
