// The in-game menu's touch page against the real touch gamepad: in a run
// with the touch gamepad each change of its four settings reconfigures it
// (size, opacity, height, shown), and without one the page is not offered.
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/sdl/sdl_adapter.h"
#include "host/touch_pad.h"
#include "launcher/kr_ingame.h"
#include "tests/launcher_menu/fake_host.h"

namespace {

using disc_builder::TempDir;
using fake_host::take;
namespace ig = kr::ingame;

void key(uint32_t k) { ig::hook_key(k, 0, 0, 0); }

class TouchPage : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_host::install();
    // The menu reaches the runtime's touch gamepad as the game process does.
    const ig::Host real = ig::runtime_host();
    ig::host().touch_enabled = real.touch_enabled;
    ig::host().set_touch = real.set_touch;
    fake_host::loaded_menu(home.path());
    ig::hook_open();
    take();
  }
  // The options page named name, with the cursor on row.
  void on_page(const char* name, int row) {
    ig::m.in_options = true;
    const auto pages = ig::menu_pages();
    for (size_t i = 0; i < pages.size(); ++i)
      if (pages[i].name == name) ig::m.page = int32_t(i);
    ig::m.row = row;
  }
  TempDir home;
};

TEST_F(TouchPage, ChangesReachTheTouchGamepad) {
  setenv("PSX_TOUCH_PAD", "1", 1);
  ig::m.in_options = true;
  const auto pages = ig::menu_pages();
  ASSERT_EQ(pages.size(), 6u);
  EXPECT_EQ(pages[3].name, "touch");
  EXPECT_EQ(pages[4].name, "keys");
  // BUTTON SIZE from the default 100 % two steps up: 150 %.
  on_page("touch", 2);
  key(sdl::KEY_RIGHT);
  key(sdl::KEY_RIGHT);
  EXPECT_EQ(ig::m.ctx.store.get("touch_size"), "150");
  EXPECT_EQ(ig::label_of(ig::menu_pages()[3].rows[1]), "150 %");
  const TouchPadLayout big = touch_pad_layout(1280, 720);
  EXPECT_FLOAT_EQ(big.dpad_r, 0.19f * 720 * 1.5f);
  // BUTTON HEIGHT to the middle: the D-pad centre moves to half the height.
  on_page("touch", 4);
  key(sdl::KEY_RIGHT);
  EXPECT_EQ(ig::m.ctx.store.get("touch_pos"), "mid");
  EXPECT_FLOAT_EQ(touch_pad_layout(1280, 720).dpad_y, 0.5f * 720);
  // TOUCH BUTTONS off: nothing is drawn and touches are not taken.
  const sdl::Vertex* v = nullptr;
  EXPECT_GT(touch_pad_triangles(1280, 720, &v), 0);
  on_page("touch", 1);
  key(sdl::KEY_RIGHT);
  EXPECT_EQ(ig::m.ctx.store.get("touch_show"), "false");
  EXPECT_EQ(touch_pad_triangles(1280, 720, &v), 0);
  EXPECT_FALSE(touch_pad_takes_touches());
  unsetenv("PSX_TOUCH_PAD");
}

TEST_F(TouchPage, WithoutTheTouchGamepadThePageIsNotOffered) {
  unsetenv("PSX_TOUCH_PAD");
  ig::m.in_options = true;
  const auto pages = ig::menu_pages();
  ASSERT_EQ(pages.size(), 5u);
  for (const auto& p : pages) EXPECT_NE(p.name, "touch");
}

}  // namespace
