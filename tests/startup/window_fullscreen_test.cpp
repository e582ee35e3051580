// The fullscreen switch and the display pixel height on a real SDL window
// under a private Xvfb server. Xvfb runs no window manager, so maximize only
// changes the window's state flag, not its size: the tests below check the
// flag and cannot see a maximized size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_settings.h"
#include "host/sdl/sdl_adapter.h"
#include "host/window_setup.h"
#include "tests/support/xvfb_display.h"

namespace {

constexpr int kScreenW = 1152;
constexpr int kScreenH = 864;

struct Geometry {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Geometry&) const = default;
};

const Geometry kWholeScreen{0, 0, kScreenW, kScreenH};

std::ostream& operator<<(std::ostream& os, const Geometry& g) {
  return os << g.w << "x" << g.h << "+" << g.x << "+" << g.y;
}

Geometry geometry_of(sdl::Window* window) {
  sdl::SyncWindow(window);
  Geometry g;
  sdl::GetWindowPosition(window, &g.x, &g.y);
  sdl::GetWindowSize(window, &g.w, &g.h);
  return g;
}

// The window's geometry once it reads as expected, or as it stands when it
// has not got there after a long while. A busy X server may report a change
// late; this only bounds a hang, it measures nothing.
Geometry settled(sdl::Window* window, const Geometry& expected) {
  const uint64_t limit = sdl::GetTicks() + 10000;
  Geometry g = geometry_of(window);
  while (!(g == expected) && sdl::GetTicks() < limit) g = geometry_of(window);
  return g;
}

class WindowFullscreen : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.started()) << xvfb_.error();
    ASSERT_TRUE(sdl::Init(sdl::INIT_VIDEO)) << sdl::GetError();
    host_settings_reset();
    window_ = open_window(sdl::WINDOW_RESIZABLE);
    ASSERT_NE(window_, nullptr) << sdl::GetError();
    sdl_window = window_;
  }

  void TearDown() override {
    sdl_window = nullptr;
    for (sdl::Window* w : windows_) sdl::DestroyWindow(w);
    sdl::Quit();
  }

  // A window at a known place, as start-up leaves it: the fullscreen
  // record reset right after creation.
  sdl::Window* open_window(uint64_t flags) {
    sdl::Window* w = sdl::CreateWindow("velkarion fullscreen test", 640, 480, flags);
    if (w == nullptr) return nullptr;
    windows_.push_back(w);
    place(w, Geometry{100, 80, 640, 480});
    psx_window_fullscreen_reset();
    return w;
  }

  static void place(sdl::Window* w, const Geometry& g) {
    sdl::SetWindowSize(w, g.w, g.h);
    sdl::SetWindowPosition(w, g.x, g.y);
    settled(w, g);
  }

  xvfb::XvfbDisplay xvfb_{kScreenW, kScreenH};
  sdl::Window* window_ = nullptr;
  std::vector<sdl::Window*> windows_;
};

TEST_F(WindowFullscreen, RoundTripsPutTheWindowedGeometryBack) {
  // Each trip starts from a different windowed geometry, so a record kept
  // from an earlier trip would show.
  struct Trip {
    std::vector<int> modes;
    Geometry start;
  };
  const Trip trips[] = {
      {{1, 0}, {100, 80, 640, 480}},
      {{2, 0}, {40, 30, 800, 600}},
      {{1, 2, 0}, {200, 150, 512, 384}},
      {{2, 1, 0}, {10, 220, 700, 500}},
  };
  for (const Trip& trip : trips) {
    place(window_, trip.start);
    const Geometry before = settled(window_, trip.start);
    ASSERT_EQ(before, trip.start);
    for (int mode : trip.modes) {
      SCOPED_TRACE("switch to " + std::to_string(mode));
      ASSERT_EQ(psx_window_fullscreen_set(window_, mode), 0) << sdl::GetError();
      EXPECT_EQ(psx_host_get_fullscreen(), mode);
      const bool fullscreen = (sdl::GetWindowFlags(window_) & sdl::WINDOW_FULLSCREEN) != 0;
      EXPECT_EQ(fullscreen, mode != 0);
      EXPECT_EQ(sdl::CursorVisible(), mode == 0);
      if (mode != 0) {
        // The window really covers the screen, so coming back has to move it.
        EXPECT_EQ(settled(window_, kWholeScreen), kWholeScreen);
      }
    }
    EXPECT_EQ(settled(window_, before), before);
  }
}

TEST_F(WindowFullscreen, WindowedModeComesBackAsItWasLeft) {
  // Geometry asked for while fullscreen does not replace what windowed mode
  // looked like when it was left.
  const Geometry before = geometry_of(window_);
  for (int mode : {1, 2}) {
    SCOPED_TRACE("through mode " + std::to_string(mode));
    ASSERT_EQ(psx_window_fullscreen_set(window_, mode), 0) << sdl::GetError();
    sdl::SetWindowPosition(window_, 300, 200);
    sdl::SetWindowSize(window_, 400, 300);
    ASSERT_EQ(psx_window_fullscreen_set(window_, 0), 0) << sdl::GetError();
    EXPECT_EQ(settled(window_, before), before);
  }
}

TEST_F(WindowFullscreen, SwitchingToTheCurrentModeChangesNothing) {
  const Geometry before = geometry_of(window_);
  const uint64_t flags = sdl::GetWindowFlags(window_);
  EXPECT_EQ(psx_window_fullscreen_set(window_, 0), 0);
  EXPECT_EQ(psx_host_get_fullscreen(), 0);
  EXPECT_EQ(settled(window_, before), before);
  EXPECT_EQ(sdl::GetWindowFlags(window_), flags);
  EXPECT_TRUE(sdl::CursorVisible());

  ASSERT_EQ(psx_window_fullscreen_set(window_, 1), 0) << sdl::GetError();
  const Geometry fullscreen = settled(window_, kWholeScreen);
  EXPECT_EQ(psx_window_fullscreen_set(window_, 1), 0);
  EXPECT_EQ(psx_host_get_fullscreen(), 1);
  EXPECT_NE(sdl::GetWindowFlags(window_) & sdl::WINDOW_FULLSCREEN, 0u);
  EXPECT_EQ(settled(window_, kWholeScreen), fullscreen);
  ASSERT_EQ(psx_window_fullscreen_set(window_, 0), 0);
  EXPECT_EQ(settled(window_, before), before);
}

TEST_F(WindowFullscreen, NullWindowAndModesOutsideZeroToTwoAreRefused) {
  const Geometry before = geometry_of(window_);
  EXPECT_EQ(psx_window_fullscreen_set(nullptr, 1), -1);
  EXPECT_EQ(psx_window_fullscreen_set(window_, 3), -1);
  EXPECT_EQ(psx_window_fullscreen_set(window_, 1000), -1);
  EXPECT_EQ(psx_window_fullscreen_set(window_, -1), -1);
  EXPECT_EQ(psx_host_get_fullscreen(), 0);
  EXPECT_EQ(sdl::GetWindowFlags(window_) & sdl::WINDOW_FULLSCREEN, 0u);
  EXPECT_EQ(settled(window_, before), before);

  // A refused mode leaves a fullscreen window as it is, too.
  ASSERT_EQ(psx_window_fullscreen_set(window_, 2), 0) << sdl::GetError();
  EXPECT_EQ(psx_window_fullscreen_set(window_, 3), -1);
  EXPECT_EQ(psx_host_get_fullscreen(), 2);
  EXPECT_NE(sdl::GetWindowFlags(window_) & sdl::WINDOW_FULLSCREEN, 0u);
}

TEST_F(WindowFullscreen, BorderResizabilityAndCursorComeBack) {
  sdl::Window* fixed = open_window(sdl::WINDOW_BORDERLESS);
  ASSERT_NE(fixed, nullptr) << sdl::GetError();
  const Geometry before = geometry_of(fixed);
  for (int mode : {1, 2}) {
    SCOPED_TRACE("through mode " + std::to_string(mode));
    ASSERT_EQ(psx_window_fullscreen_set(fixed, mode), 0) << sdl::GetError();
    ASSERT_EQ(psx_window_fullscreen_set(fixed, 0), 0) << sdl::GetError();
    const uint64_t flags = sdl::GetWindowFlags(fixed);
    EXPECT_NE(flags & sdl::WINDOW_BORDERLESS, 0u);
    EXPECT_EQ(flags & sdl::WINDOW_RESIZABLE, 0u);
    EXPECT_EQ(settled(fixed, before), before);
  }

  // A cursor hidden before fullscreen stays hidden in the window afterwards.
  ASSERT_TRUE(sdl::HideCursor());
  ASSERT_EQ(psx_window_fullscreen_set(fixed, 1), 0);
  ASSERT_EQ(psx_window_fullscreen_set(fixed, 0), 0);
  EXPECT_FALSE(sdl::CursorVisible());
}

TEST_F(WindowFullscreen, MaximizedWindowIsMaximizedAgainAfterFullscreen) {
  ASSERT_TRUE(sdl::MaximizeWindow(window_)) << sdl::GetError();
  sdl::SyncWindow(window_);
  ASSERT_NE(sdl::GetWindowFlags(window_) & sdl::WINDOW_MAXIMIZED, 0u);
  for (int mode : {1, 2}) {
    SCOPED_TRACE("through mode " + std::to_string(mode));
    ASSERT_EQ(psx_window_fullscreen_set(window_, mode), 0) << sdl::GetError();
    EXPECT_EQ(sdl::GetWindowFlags(window_) & sdl::WINDOW_MAXIMIZED, 0u);
    ASSERT_EQ(psx_window_fullscreen_set(window_, 0), 0) << sdl::GetError();
    sdl::SyncWindow(window_);
    EXPECT_NE(sdl::GetWindowFlags(window_) & sdl::WINDOW_MAXIMIZED, 0u);
  }
}

TEST_F(WindowFullscreen, HostSwitchTakesOtherModesAsDesktopAndRecordsTheKind) {
  EXPECT_EQ(psx_host_set_fullscreen(7), 0) << sdl::GetError();
  EXPECT_EQ(psx_host_get_fullscreen(), 1);
  EXPECT_EQ(g_fullscreen, 1);

  // Windowed is not a kind: g_fullscreen keeps the last fullscreen one.
  EXPECT_EQ(psx_host_set_fullscreen(0), 0);
  EXPECT_EQ(psx_host_get_fullscreen(), 0);
  EXPECT_EQ(g_fullscreen, 1);

  EXPECT_EQ(psx_host_set_fullscreen(2), 0) << sdl::GetError();
  EXPECT_EQ(psx_host_get_fullscreen(), 2);
  EXPECT_EQ(g_fullscreen, 2);

  EXPECT_EQ(psx_host_set_fullscreen(-4), 0) << sdl::GetError();
  EXPECT_EQ(psx_host_get_fullscreen(), 1);
  EXPECT_EQ(g_fullscreen, 1);
}

TEST_F(WindowFullscreen, HostSwitchWithoutAWindowFailsButRecordsTheKind) {
  sdl_window = nullptr;
  EXPECT_EQ(psx_host_set_fullscreen(2), -1);
  EXPECT_EQ(g_fullscreen, 2);
  EXPECT_EQ(psx_host_get_fullscreen(), 0);
}

TEST_F(WindowFullscreen, DisplayPixelHeightIsTheScreenHeight) {
  EXPECT_EQ(psx_sdl_display_pixel_height(window_), kScreenH);
  EXPECT_EQ(psx_sdl_display_pixel_height(nullptr), kScreenH);  // the primary display
}

TEST(WindowDisplayHeight, IsZeroWithoutADisplay) {
  // No video subsystem: SDL knows no display at all.
  ASSERT_EQ(sdl::WasInit(sdl::INIT_VIDEO), 0u);
  EXPECT_EQ(psx_sdl_display_pixel_height(nullptr), 0);
}

}  // namespace
