// The SDL adapter's additions for the host frame, on a private Xvfb
// server: SDL3-typed events with nanosecond timestamps on the tick clock,
// float vertices drawn through RenderGeometry, and the renderer's pixels
// read back and converted to RGB24.
#include <gtest/gtest.h>

#include <cstring>

#include "host/sdl/sdl_adapter.h"
#include "tests/support/xvfb_display.h"


namespace {

// Drives the adapter against a live display: one test sends events through the queue and reads
// them back, the other draws, reads the pixels and converts them. The fixture starts SDL for each
// test and shuts it down afterwards. SDL needs the display server, so the server is a member: it
// starts before SetUp and outlives TearDown.
class AdapterFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.started()) << xvfb_.error();
    ASSERT_TRUE(sdl::Init(sdl::INIT_VIDEO)) << sdl::GetError();
  }
  void TearDown() override { sdl::Quit(); }
  xvfb::XvfbDisplay xvfb_{320, 240};
};

TEST_F(AdapterFrame, EventsKeepTheirKindKeysAndAgeOnTheTickClock) {
  while (sdl::PollEvent(nullptr)) {
  }
  sdl::Event in{};
  in.type = sdl::EVENT_KEY_DOWN;
  in.key = sdl::KeyboardEvent{sdl::KEY_F5, 62, sdl::KMOD_LSHIFT, true, true};
  ASSERT_TRUE(sdl::PushEvent(&in)) << sdl::GetError();
  sdl::Event q{};
  q.type = sdl::EVENT_QUIT;
  ASSERT_TRUE(sdl::PushEvent(&q));
  // Taken after both pushes, so an event may carry a slightly earlier time than this.
  const uint64_t before = sdl::GetTicksNS();
  sdl::Event out{};
  bool key_seen = false, quit_seen = false;
  while (sdl::PollEvent(&out)) {
    if (out.type == sdl::EVENT_KEY_DOWN) {
      key_seen = true;
      EXPECT_EQ(out.key.key, sdl::KEY_F5);
      EXPECT_EQ(out.key.scancode, 62u);
      EXPECT_EQ(out.key.mod & sdl::KMOD_LSHIFT, sdl::KMOD_LSHIFT);
      EXPECT_TRUE(out.key.repeat);
      EXPECT_LE(out.timestamp, sdl::GetTicksNS());
      // The second is added on the left because before - 1000000000 would wrap around, being
      // unsigned, during the first second of the tick clock.
      EXPECT_GT(out.timestamp + 1000000000ull, before) << "a recent event";
    }
    if (out.type == sdl::EVENT_QUIT) quit_seen = true;
  }
  EXPECT_TRUE(key_seen);
  EXPECT_TRUE(quit_seen);
  sdl::Event bad{};
  bad.type = sdl::EVENT_MOUSE_WHEEL;
  EXPECT_FALSE(sdl::PushEvent(&bad));
  EXPECT_FALSE(sdl::PushEvent(nullptr));
}

TEST_F(AdapterFrame, GeometryDrawsAndPixelsReadBackAsRgb24) {
  sdl::Window* w = sdl::CreateWindow("adapter", 64, 64, 0);
  ASSERT_NE(w, nullptr) << sdl::GetError();
  sdl::Renderer* r = sdl::CreateRenderer(w, "software");
  ASSERT_NE(r, nullptr) << sdl::GetError();
  ASSERT_TRUE(sdl::SetRenderDrawColor(r, 0, 0, 0, 255));
  ASSERT_TRUE(sdl::RenderClear(r));
  // A red quad over the left half, from float vertices and colours.
  const sdl::FColor red{1.0f, 0.0f, 0.0f, 1.0f};
  const sdl::Vertex v[4] = {{{0, 0}, red, {0, 0}}, {{32, 0}, red, {0, 0}}, {{32, 64}, red, {0, 0}},
                            {{0, 64}, red, {0, 0}}};
  // Two triangles share the diagonal from corner 0 to corner 2 and together fill x 0 to 32.
  const int idx[6] = {0, 1, 2, 0, 2, 3};
  ASSERT_TRUE(sdl::RenderGeometry(r, nullptr, v, 4, idx, 6)) << sdl::GetError();
  EXPECT_FALSE(sdl::RenderGeometry(r, nullptr, nullptr, 0, nullptr, 0));
  sdl::Surface* s = sdl::RenderReadPixels(r, nullptr);
  ASSERT_NE(s, nullptr) << sdl::GetError();
  // The readback format is the renderer's choice; converting fixes it at three bytes per pixel,
  // red first.
  sdl::Surface* rgb = sdl::ConvertSurface(s, sdl::PIXELFORMAT_RGB24);
  ASSERT_NE(rgb, nullptr) << sdl::GetError();
  int w2 = 0, h2 = 0, pitch = 0;
  void* px = nullptr;
  ASSERT_TRUE(sdl::GetSurfaceData(rgb, &w2, &h2, &pitch, &px));
  EXPECT_EQ(w2, 64);
  EXPECT_EQ(h2, 64);
  // Rows are stepped by pitch, in bytes, since a row may be padded beyond 64 * 3 = 192 bytes.
  const uint8_t* row = static_cast<const uint8_t*>(px) + 32 * pitch;
  EXPECT_EQ(row[10 * 3 + 0], 255);
  EXPECT_EQ(row[10 * 3 + 1], 0);
  EXPECT_EQ(row[50 * 3 + 0], 0) << "the right half stays black";
  // The row pointer points into this surface, so it is destroyed only after the last pixel check.
  sdl::DestroySurface(rgb);
  sdl::DestroySurface(s);
  EXPECT_EQ(sdl::ConvertSurface(nullptr, sdl::PIXELFORMAT_RGB24), nullptr);
  sdl::DestroyRenderer(r);
  sdl::DestroyWindow(w);
}

}  // namespace
