// The SDL adapter's SDL3 behaviour on SDL2: gamepad button names, display
// ids and modes, the refusals of calls on no window, subsystem flags and the
// tick counters. Display tests run under a private Xvfb server.
#include <gtest/gtest.h>

#include "host/sdl/sdl_adapter.h"
#include "tests/support/xvfb_display.h"

namespace {

// The position of each name in the table is the button number expected for it, so the order of the
// strings is itself the data under test: "south" must give 0, "dpup" 11 and "misc6" 25.
TEST(SdlAdapterGamepad, ButtonNamesUseSdl3Numbering) {
  const char* names[] = {
      "south", "east", "west", "north", "back", "guide", "start", "leftstick", "rightstick",
      "leftshoulder", "rightshoulder", "dpup", "dpdown", "dpleft", "dpright", "misc1",
      "right_paddle1", "left_paddle1", "right_paddle2", "left_paddle2", "touchpad",
      "misc2", "misc3", "misc4", "misc5", "misc6",
  };
  // The bound is written by hand and matches the 26 strings above; a name added to the table stays
  // untested until it is raised.
  for (int i = 0; i < 26; ++i) EXPECT_EQ(sdl::GetGamepadButtonFromString(names[i]), i) << names[i];

  struct Alias {
    const char* name;
    int button;
  };
  // The rows with -1 show that a name must match as a whole: "sout" is too short, "southx" too
  // long, and "paddle1" lacks its side.
  const Alias aliases[] = {
      {"a", 0}, {"b", 1}, {"x", 2}, {"y", 3},      // the face-button letters
      {"South", 0}, {"DPUP", 11}, {"A", 0},         // letter case does not matter
      {"", -1}, {"paddle1", -1}, {"southx", -1}, {"sout", -1}, {"lefttrigger", -1},
  };
  for (const Alias& a : aliases) EXPECT_EQ(sdl::GetGamepadButtonFromString(a.name), a.button) << a.name;
  // A null name gets the same -1 as an unknown one instead of being read.
  EXPECT_EQ(sdl::GetGamepadButtonFromString(nullptr), -1);
}

// The millisecond reading is taken between two nanosecond readings, so it has to lie between them
// once both are cut down to whole milliseconds. The order of the three calls is what makes the two
// comparisons valid.
TEST(SdlAdapterTime, NanosecondAndMillisecondTicksAgree) {
  const uint64_t ns1 = sdl::GetTicksNS();
  const uint64_t ms = sdl::GetTicks();
  const uint64_t ns2 = sdl::GetTicksNS();
  EXPECT_LE(ns1, ns2);
  EXPECT_LE(ns1 / 1000000u, ms);
  EXPECT_LE(ms, ns2 / 1000000u);
  EXPECT_GT(sdl::GetPerformanceFrequency(), 0u);
}

TEST(SdlAdapterWindows, CallsOnNoWindowFailWithAReason) {
  // Both start at 5 so that the zeros checked below prove that the refused call wrote its outputs.
  int x = 5, y = 5;
  EXPECT_FALSE(sdl::GetWindowPosition(nullptr, &x, &y));
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_FALSE(sdl::SetWindowSize(nullptr, 640, 480));
  EXPECT_FALSE(sdl::SetWindowFullscreen(nullptr, true));
  EXPECT_FALSE(sdl::SyncWindow(nullptr));
  EXPECT_FALSE(sdl::MaximizeWindow(nullptr));
  // These two have no success flag to return, so 0 is their failure value: no flags set, and an id
  // that no display has.
  EXPECT_EQ(sdl::GetWindowFlags(nullptr), 0u);
  EXPECT_EQ(sdl::GetDisplayForWindow(nullptr), 0u);
  EXPECT_STRNE(sdl::GetError(), "");
}

// GoogleTest builds a new fixture for each test, so each gets its own 1000 by 700 server. The
// server is a member and is destroyed after TearDown, which keeps it running while SDL closes its
// window and its connection.
class SdlAdapterDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.started()) << xvfb_.error();
    ASSERT_TRUE(sdl::Init(sdl::INIT_VIDEO)) << sdl::GetError();
  }
  void TearDown() override {
    // A window has to go before sdl::Quit ends the video subsystem. The pointer is null in tests
    // that open no window, and also when SetUp fails, because TearDown still runs then.
    if (window_ != nullptr) sdl::DestroyWindow(window_);
    sdl::Quit();
  }

  xvfb::XvfbDisplay xvfb_{1000, 700};
  sdl::Window* window_ = nullptr;
};

TEST_F(SdlAdapterDisplay, SubsystemFlagsRoundTrip) {
  EXPECT_EQ(sdl::WasInit(sdl::INIT_VIDEO), sdl::INIT_VIDEO);
  // SetUp asks for video alone, yet the events flag is set too, since video brings events with it.
  // The mask keeps other bits out of the comparison.
  EXPECT_EQ(sdl::WasInit(0) & (sdl::INIT_VIDEO | sdl::INIT_EVENTS), sdl::INIT_VIDEO | sdl::INIT_EVENTS);
  EXPECT_EQ(sdl::WasInit(sdl::INIT_AUDIO), 0u);
  EXPECT_EQ(sdl::WasInit(0x1u), 0u);  // no SDL3 subsystem: not "all of them"
  sdl::QuitSubSystem(sdl::INIT_VIDEO);
  EXPECT_EQ(sdl::WasInit(sdl::INIT_VIDEO), 0u);
}

TEST_F(SdlAdapterDisplay, DisplaysAreIdsFromOne) {
  EXPECT_EQ(sdl::GetPrimaryDisplay(), 1u);
  const sdl::DisplayMode* mode = sdl::GetCurrentDisplayMode(1);
  ASSERT_NE(mode, nullptr) << sdl::GetError();
  EXPECT_EQ(mode->display, 1u);
  EXPECT_EQ(mode->w, 1000);
  EXPECT_EQ(mode->h, 700);
  EXPECT_EQ(mode->pixel_density, 1.0f);
  sdl::Rect bounds{};
  ASSERT_TRUE(sdl::GetDisplayBounds(1, &bounds)) << sdl::GetError();
  EXPECT_EQ(bounds.w, 1000);
  EXPECT_EQ(bounds.h, 700);

  // 0 is no display, and there is no second one.
  for (sdl::DisplayID id : {0u, 2u}) {
    // Adds the id to the message of a failed check, which would otherwise not tell which pass of
    // the loop it came from.
    SCOPED_TRACE(id);
    EXPECT_EQ(sdl::GetCurrentDisplayMode(id), nullptr);
    EXPECT_EQ(sdl::GetDesktopDisplayMode(id), nullptr);
    EXPECT_FALSE(sdl::GetDisplayBounds(id, &bounds));
    EXPECT_FALSE(sdl::GetDisplayUsableBounds(id, &bounds));
  }

  window_ = sdl::CreateWindow("velkarion adapter test", 320, 240, 0);
  ASSERT_NE(window_, nullptr) << sdl::GetError();
  EXPECT_EQ(sdl::GetDisplayForWindow(window_), 1u);
}

TEST_F(SdlAdapterDisplay, ClosestFullscreenModeHoldsTheRequestedSize) {
  const sdl::DisplayMode* desktop = sdl::GetDesktopDisplayMode(1);
  ASSERT_NE(desktop, nullptr) << sdl::GetError();
  sdl::DisplayMode closest{};
  // The request equals the size of the virtual screen, so a mode that holds it must exist. The
  // width of 100000 further down is more than the screen offers and must be refused.
  ASSERT_TRUE(sdl::GetClosestFullscreenDisplayMode(1, 1000, 700, 0.0f, true, &closest)) << sdl::GetError();
  EXPECT_EQ(closest.display, 1u);
  EXPECT_GE(closest.w, 1000);
  EXPECT_GE(closest.h, 700);
  EXPECT_FALSE(sdl::GetClosestFullscreenDisplayMode(1, 100000, 700, 0.0f, true, &closest));
  EXPECT_FALSE(sdl::GetClosestFullscreenDisplayMode(0, 640, 480, 0.0f, true, &closest));
}

TEST_F(SdlAdapterDisplay, FullscreenModeMustBeOneTheDisplayOffers) {
  window_ = sdl::CreateWindow("velkarion adapter test", 320, 240, 0);
  ASSERT_NE(window_, nullptr) << sdl::GetError();
  sdl::DisplayMode mode{};
  ASSERT_TRUE(sdl::GetClosestFullscreenDisplayMode(1, 1000, 700, 0.0f, true, &mode)) << sdl::GetError();
  // Copying a mode that was just found leaves the size as the sole difference, so the refusal can
  // be put down to 1234 by 567.
  sdl::DisplayMode bogus = mode;
  bogus.w = 1234;
  bogus.h = 567;
  EXPECT_FALSE(sdl::SetWindowFullscreenMode(window_, &bogus));
  ASSERT_TRUE(sdl::SetWindowFullscreenMode(window_, &mode)) << sdl::GetError();
  ASSERT_TRUE(sdl::SetWindowFullscreen(window_, true)) << sdl::GetError();
  // Going fullscreen may finish after the call returns; waiting here lets the flags and the size
  // be read in their final state.
  sdl::SyncWindow(window_);
  EXPECT_NE(sdl::GetWindowFlags(window_) & sdl::WINDOW_FULLSCREEN, 0u);
  int w = 0, h = 0;
  sdl::GetWindowSize(window_, &w, &h);
  EXPECT_EQ(w, mode.w);
  EXPECT_EQ(h, mode.h);
  ASSERT_TRUE(sdl::SetWindowFullscreen(window_, false)) << sdl::GetError();
  EXPECT_EQ(sdl::GetWindowFlags(window_) & sdl::WINDOW_FULLSCREEN, 0u);
}

TEST_F(SdlAdapterDisplay, OnlyResizableWindowsMaximize) {
  window_ = sdl::CreateWindow("velkarion adapter test", 320, 240, 0);
  ASSERT_NE(window_, nullptr) << sdl::GetError();
  EXPECT_FALSE(sdl::MaximizeWindow(window_));
  EXPECT_EQ(sdl::GetWindowFlags(window_) & sdl::WINDOW_MAXIMIZED, 0u);
  // The same window is refused while its size is fixed and accepted after this call, so the
  // resizable flag alone decides.
  ASSERT_TRUE(sdl::SetWindowResizable(window_, true));
  EXPECT_TRUE(sdl::MaximizeWindow(window_)) << sdl::GetError();
}

}  // namespace
