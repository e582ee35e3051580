// The touch gamepad on SDL's dummy video driver: taps held for 50 ms, the
// D-pad's dead centre and sectors, sliding between buttons, the virtual
// gamepad "Touch controls" mirroring the mask, hiding when another gamepad
// is connected, the size and alpha switches, the tall-window layout, and
// the overlay drawn through SDL's renderer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "host/game_menu.h"
#include "host/player_devices.h"
#include "host/touch_pad.h"
#include "tests/input/input_fixture.h"

namespace {

class Touch : public input_test::SdlInput {
 protected:
  void SetUp() override {
    setenv("PSX_TOUCH_PAD", "1", 1);
    // As start-up does: gamepads report while the window has no focus.
    sdl::SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
    input_test::SdlInput::SetUp();
    window_ = sdl::CreateWindow("touch", 800, 450, 0);
    ASSERT_NE(window_, nullptr) << sdl::GetError();
    sdl::GetWindowSizeInPixels(window_, &w_, &h_);
  }
  void TearDown() override {
    sdl::DestroyWindow(window_);
    input_test::SdlInput::TearDown();
  }
  bool finger(uint32_t type, uint64_t id, float px, float py) {
    sdl::Event e{};
    e.type = type;
    e.window_id = sdl::GetWindowID(window_);
    e.tfinger = sdl::FingerEvent{px / float(w_), py / float(h_), id};
    return touch_pad_event(&e);
  }
  void centre(int which, float* x, float* y) {
    const TouchPadLayout l = touch_pad_layout(w_, h_);
    const float o = l.face_o;
    const float xs[4] = {l.face_x, l.face_x + o, l.face_x - o, l.face_x};
    const float ys[4] = {l.dpad_y + o, l.dpad_y, l.dpad_y, l.dpad_y - o};
    *x = xs[which];
    *y = ys[which];
  }
  sdl::Window* window_ = nullptr;
  int w_ = 0, h_ = 0;
};

TEST_F(Touch, ATapShorterThanAFrameStillPressesFor50Ms) {
  float x, y;
  centre(0, &x, &y);  // Cross
  EXPECT_TRUE(finger(sdl::EVENT_FINGER_DOWN, 7, x, y));
  EXPECT_TRUE(finger(sdl::EVENT_FINGER_UP, 7, x, y));
  EXPECT_EQ(touch_pad_psx_buttons(), 0x4000);
  sdl::Delay(70);
  EXPECT_EQ(touch_pad_psx_buttons(), 0);
  // Not a finger event: not taken.
  sdl::Event key{};
  key.type = sdl::EVENT_KEY_DOWN;
  EXPECT_FALSE(touch_pad_event(&key));
}

TEST_F(Touch, DpadCentreAndSectors) {
  const TouchPadLayout l = touch_pad_layout(w_, h_);
  finger(sdl::EVENT_FINGER_DOWN, 1, l.dpad_x + 0.1f * l.dpad_r, l.dpad_y);
  EXPECT_EQ(touch_pad_psx_buttons(), 0);  // within 0.22 r: no direction
  finger(sdl::EVENT_FINGER_MOTION, 1, l.dpad_x - 0.8f * l.dpad_r, l.dpad_y);
  EXPECT_EQ(touch_pad_psx_buttons() & 0x00F0, 0x0080);  // left
  finger(sdl::EVENT_FINGER_MOTION, 1, l.dpad_x + 0.6f * l.dpad_r, l.dpad_y - 0.6f * l.dpad_r);
  sdl::Delay(60);  // a released direction still counts for 50 ms after its press
  EXPECT_EQ(touch_pad_psx_buttons() & 0x00F0, 0x0010 | 0x0020);  // up-right
  finger(sdl::EVENT_FINGER_MOTION, 1, l.dpad_x + 3.0f * l.dpad_r, l.dpad_y + 0.1f);
  sdl::Delay(60);
  EXPECT_EQ(touch_pad_psx_buttons() & 0x00F0, 0x0020);  // a D-pad finger stays one
}

TEST_F(Touch, SlidingBetweenButtonsButNeverOntoTheDpad) {
  float x, y, x2, y2;
  centre(0, &x, &y);
  centre(1, &x2, &y2);
  finger(sdl::EVENT_FINGER_DOWN, 3, x, y);
  EXPECT_EQ(touch_pad_psx_buttons() & 0x6000, 0x4000);
  finger(sdl::EVENT_FINGER_MOTION, 3, x2, y2);
  sdl::Delay(60);
  EXPECT_EQ(touch_pad_psx_buttons() & 0x6000, 0x2000);
  const TouchPadLayout l = touch_pad_layout(w_, h_);
  finger(sdl::EVENT_FINGER_MOTION, 3, l.dpad_x, l.dpad_y);
  sdl::Delay(60);
  EXPECT_EQ(touch_pad_psx_buttons(), 0);
  // Start and L1 by their rectangles.
  finger(sdl::EVENT_FINGER_DOWN, 4, l.rects[5][0] + 1, l.rects[5][1] + 1);
  finger(sdl::EVENT_FINGER_DOWN, 5, l.rects[0][0] + 1, l.rects[0][1] + 1);
  EXPECT_EQ(touch_pad_psx_buttons(), 0x0008 | 0x0400);
}

TEST_F(Touch, TheVirtualGamepadMirrorsTheMaskAndPlayerOneOpensIt) {
  float x, y;
  centre(3, &x, &y);  // Triangle
  finger(sdl::EVENT_FINGER_DOWN, 1, x, y);
  uint32_t ids[4];
  ASSERT_EQ(sdl::GetGamepads(ids, 4), 1);
  g_players[0].device_kind = 2;
  testing::internal::CaptureStdout();
  refresh_player_devices();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Touch controls"), std::string::npos) << out;
  ASSERT_NE(g_players[0].gamepad, nullptr);
  sdl::UpdateGamepads();
  EXPECT_TRUE(sdl::GetGamepadButton(g_players[0].gamepad, 3));
  const TouchPadLayout l = touch_pad_layout(w_, h_);
  finger(sdl::EVENT_FINGER_DOWN, 2, l.rects[2][0] + 1, l.rects[2][1] + 1);  // L2: the left trigger
  sdl::UpdateGamepads();
  EXPECT_GT(sdl::GetGamepadAxis(g_players[0].gamepad, 4), 30000);
  finger(sdl::EVENT_FINGER_UP, 1, x, y);
  finger(sdl::EVENT_FINGER_UP, 2, 0, 0);
  sdl::UpdateGamepads();
  EXPECT_FALSE(sdl::GetGamepadButton(g_players[0].gamepad, 3));
  EXPECT_LE(sdl::GetGamepadAxis(g_players[0].gamepad, 4), 0);
}

TEST_F(Touch, AnotherGamepadHidesItAndReleasesItsButtons) {
  const sdl::Vertex* v = nullptr;
  EXPECT_GT(touch_pad_triangles(w_, h_, &v), 0);
  ASSERT_NE(v, nullptr);
  float x, y;
  centre(0, &x, &y);
  finger(sdl::EVENT_FINGER_DOWN, 1, x, y);
  plug("Real Pad");
  EXPECT_EQ(touch_pad_triangles(w_, h_, &v), 0);
  EXPECT_EQ(v, nullptr);
  sdl::Delay(60);
  EXPECT_EQ(touch_pad_psx_buttons(), 0);
}

TEST_F(Touch, TheInGameMenuHidesIt) {
  static const PsxGameMenuHooks kOpenMenu = {nullptr, [] { return 1; }, nullptr, nullptr,
                                             nullptr, nullptr,           nullptr, nullptr};
  const sdl::Vertex* v = nullptr;
  g_game_menu = &kOpenMenu;
  EXPECT_EQ(touch_pad_triangles(w_, h_, &v), 0);
  EXPECT_EQ(sdl::GetGamepads(nullptr, 0), 0);  // no virtual gamepad attached for it
  g_game_menu = nullptr;
  EXPECT_GT(touch_pad_triangles(w_, h_, &v), 0);
  EXPECT_EQ(sdl::GetGamepads(nullptr, 0), 1);
}

TEST_F(Touch, OverlayIsDrawnThroughTheRenderer) {
  sdl::Renderer* r = sdl::CreateRenderer(window_, "software");
  ASSERT_NE(r, nullptr) << sdl::GetError();
  sdl::SetRenderDrawColor(r, 0, 0, 0, 255);
  sdl::RenderClear(r);
  touch_pad_draw_sdl(r);
  const TouchPadLayout l = touch_pad_layout(w_, h_);
  const sdl::Rect px{int(l.rects[0][0] + l.rects[0][2] / 2 - 20), int(l.rects[0][1] + 2), 1, 1};
  sdl::Surface* s = sdl::RenderReadPixels(r, &px);
  ASSERT_NE(s, nullptr);
  int sw = 0, sh = 0, pitch = 0;
  void* pixels = nullptr;
  sdl::GetSurfaceData(s, &sw, &sh, &pitch, &pixels);
  uint32_t value = 0;
  std::memcpy(&value, pixels, 4);
  EXPECT_NE(value & 0x00FFFFFFu, 0u);  // the L1 rectangle lit the black target
  sdl::DestroySurface(s);
  sdl::DestroyRenderer(r);
}

TEST(TouchEnvironment, SizeAlphaAndTheTallLayout) {
  setenv("PSX_TOUCH_PAD", "1", 1);
  setenv("PSX_TOUCH_SIZE", "30", 1);
  setenv("PSX_TOUCH_ALPHA", "200", 1);
  const TouchPadLayout l = touch_pad_layout(800, 400);
  EXPECT_FLOAT_EQ(l.dpad_r, 0.19f * 400 * 0.5f);
  const sdl::Vertex* v = nullptr;
  ASSERT_GT(touch_pad_triangles(800, 400, &v), 0);
  EXPECT_FLOAT_EQ(v[0].color.a, 0.32f);  // fill: 0.16 x alpha 2.0
  // The lower position leaves room for Select and Start under the
  // shoulders (the choice scales with the height alone)...
  touch_pad_configure(true, 100, 70, false);
  const TouchPadLayout low = touch_pad_layout(400, 900);
  EXPECT_FLOAT_EQ(low.rects[4][1], 0.06f * 900 + 2 * 0.085f * 900 + 0.05f * 900);
  EXPECT_FLOAT_EQ(low.rects[4][1], low.rects[5][1]);
  EXPECT_FLOAT_EQ(low.rects[4][0] + low.rects[4][2] / 2, low.dpad_x);
  // ...the middle position does not: they sit beside the pads, on the
  // Triangle row.
  touch_pad_configure(true, 100, 70, true);
  const TouchPadLayout mid = touch_pad_layout(400, 900);
  EXPECT_FLOAT_EQ(mid.rects[4][1], mid.dpad_y - mid.face_o - 0.0325f * 900);
  EXPECT_FLOAT_EQ(mid.rects[4][0], mid.dpad_x + 1.12f * mid.dpad_r + 0.02f * 900);
  // Hiding turns it off.
  touch_pad_configure(false, 100, 70, false);
  EXPECT_FALSE(touch_pad_takes_touches());
  EXPECT_EQ(touch_pad_triangles(800, 400, &v), 0);
}

}  // namespace
