// Presentation checked on the X server: the picture read back with
// XGetImage shows the letterbox bands and the VRAM colour in its centre; a
// resized window gets a rebuilt swapchain; CPU frames keep the scale of a
// 240-line frame.
#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "tests/vk/vk_fake_loader.h"
#include "tests/vk/vk_fixture.h"

// After GoogleTest: Xlib's macros clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None
#undef Bool
#undef Status

namespace {

class VkPresent : public vktest::VkFixture {
 protected:
  void SetUp() override {
    win_w_ = 640;
    win_h_ = 360;  // 16:9: a 4:3 picture leaves bands left and right
    VkFixture::SetUp();
    dpy_ = XOpenDisplay(xvfb_.name().c_str());
    ASSERT_NE(dpy_, nullptr);
  }
  void TearDown() override {
    VkFixture::TearDown();
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }
  // The pixel at (x, y) of the window, 0xRRGGBB.
  uint32_t pixel(int x, int y) {
    int wx = 0, wy = 0;
    sdl::GetWindowPosition(window_, &wx, &wy);
    XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), wx + x, wy + y, 1, 1, AllPlanes, ZPixmap);
    if (img == nullptr) return 0xDEADBEEF;
    const uint32_t p = static_cast<uint32_t>(XGetPixel(img, 0, 0)) & 0xFFFFFF;
    XDestroyImage(img);
    return p;
  }
  // Presents until the window shows want at (x, y) (the server may lag).
  bool shows(int x, int y, uint32_t want, const std::function<void()>& present) {
    for (int i = 0; i < 50; ++i) {
      present();
      XSync(dpy_, False);
      if (pixel(x, y) == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  Display* dpy_ = nullptr;
};

TEST_F(VkPresent, LetterboxBandsAndCentreColour) {
  start_vulkan(2);
  vk_backend_get()->fill_rect(0, 0, 320, 240, 0x001F);  // red
  auto present = [] { vk_renderer_present_vram(0, 0, 320, 240, 0, 0); };
  // 640 x 360 at 4:3: a 480 x 360 picture at x 80.
  EXPECT_TRUE(shows(320, 180, 0xF80000, present)) << std::hex << pixel(320, 180);
  EXPECT_EQ(pixel(40, 180), 0x000000u);
  EXPECT_EQ(pixel(600, 180), 0x000000u);
  EXPECT_EQ(pixel(82, 2), 0xF80000u);
  EXPECT_EQ(pixel(557, 357), 0xF80000u);
  // With the display aspect 16:9 the picture fills the window.
  vk_renderer_set_display_aspect(16, 9);
  EXPECT_TRUE(shows(40, 180, 0xF80000, present)) << std::hex << pixel(40, 180);
  // force_43 keeps 4:3 whatever the display aspect.
  EXPECT_TRUE(shows(40, 180, 0x000000, [] { vk_renderer_present_vram(0, 0, 320, 240, 0, 1); }));
  vk_renderer_set_display_aspect(4, 3);
}

TEST_F(VkPresent, TheBlitFallbackShowsTheSamePicture) {
  vkfake::config() = vkfake::Config{};
  vkfake::install();
  start_vulkan(2);
  vkfake::config().fail_graphics_pipelines = true;  // no present pass: blits
  GpuBackend* b = vk_backend_get();
  b->fill_rect(0, 0, 320, 240, 0x03E0);  // green
  b->fill_rect(0, 0, 8, 240, 0x7C00);    // a blue strip at the left
  auto present = [] { vk_renderer_present_vram(0, 0, 320, 240, 0, 0); };
  EXPECT_TRUE(shows(320, 180, 0x00F800, present)) << std::hex << pixel(320, 180);
  EXPECT_EQ(pixel(40, 180), 0x000000u);
  EXPECT_EQ(pixel(82, 180), 0x0000F8u);
  // A display area reaching past VRAM: the blit source is clamped to the
  // image (the validation run fails on a region outside it).
  b->fill_rect(1000, 500, 24, 12, 0x001F);
  EXPECT_TRUE(shows(90, 2, 0xF80000, [] { vk_renderer_present_vram(1000, 500, 320, 240, 0, 0); }))
      << std::hex << pixel(90, 2);
  vkfake::uninstall();
}

TEST_F(VkPresent, CpuFramesKeepTheScaleOfA240LineFrame) {
  start_vulkan(1);
  std::vector<uint32_t> frame(320 * 224, 0xFF0000FF);  // blue
  auto present = [&] { vk_renderer_present_cpu(frame.data(), 320, 224, 0, 0); };
  // 480 x 360 picture; 224 lines take 360 * 224 / 240 = 336 rows from y 12.
  ASSERT_TRUE(shows(320, 180, 0x0000FF, present)) << std::hex << pixel(320, 180);
  EXPECT_EQ(pixel(320, 5), 0x000000u);
  EXPECT_EQ(pixel(320, 13), 0x0000FFu);
  EXPECT_EQ(pixel(320, 346), 0x0000FFu);
  EXPECT_EQ(pixel(320, 350), 0x000000u);
  // Empty frames and null pixels show a blank frame.
  vk_renderer_present_cpu(frame.data(), 0, 224, 0, 0);
  vk_renderer_present_cpu(nullptr, 320, 224, 0, 0);
  EXPECT_TRUE(shows(320, 180, 0x000000, [] { vk_renderer_present_blank(); }));
}

// Overlays of the test: an OSD, a volume bar and a half-risen rewind strip,
// each of one colour that changes with every frame.
uint32_t g_overlay_colour = 0xFFFF0000;
std::vector<uint32_t> g_osd(40 * 20), g_bar(32 * 240), g_strip(640 * 176);
int osd_image(const uint32_t** p, int* w, int* h) {
  std::fill(g_osd.begin(), g_osd.end(), g_overlay_colour);
  *p = g_osd.data(), *w = 40, *h = 20;
  return 1;
}
int bar_image(const uint32_t** p, int* w, int* h) {
  std::fill(g_bar.begin(), g_bar.end(), 0xFF00FF00u);
  *p = g_bar.data(), *w = 32, *h = 240;
  return 1;
}
int strip_image(const uint32_t** p, int* w, int* h) {
  std::fill(g_strip.begin(), g_strip.end(), 0xFF0000FFu);
  *p = g_strip.data(), *w = 640, *h = 176;
  return 1;
}
int no_image(const uint32_t** p, int* w, int* h) {
  *p = nullptr, *w = *h = 0;
  return 0;
}
float half(void) { return 0.5f; }

TEST_F(VkPresent, OverlaysAreCopiedIntoTheFrame) {
  const vkr::OverlaySource src = {{osd_image, bar_image, strip_image, no_image}, half};
  vkr::set_overlay_source_for_tests(&src);
  start_vulkan(1);
  ASSERT_TRUE(vkr::overlay_format_ok(vkr::s_sc_format));
  auto present = [] { vk_renderer_present_blank(); };
  EXPECT_TRUE(shows(10, 10, 0xFF0000, present)) << std::hex << pixel(10, 10);  // OSD at (8, 8)
  EXPECT_EQ(pixel(7, 7), 0x000000u);
  EXPECT_EQ(pixel(47, 27), 0xFF0000u);
  EXPECT_EQ(pixel(48, 28), 0x000000u);
  EXPECT_EQ(pixel(640 - 40 + 1, 100), 0x00FF00u);  // volume bar: x W - w - 8, y (H - h) / 2
  EXPECT_EQ(pixel(640 - 40 - 1, 100), 0x000000u);
  EXPECT_EQ(pixel(320, 360 - 88), 0x0000FFu);      // strip: its top 88 rows at the bottom
  EXPECT_EQ(pixel(320, 360 - 89), 0x000000u);
  // Every frame shows its own pixels (each frame slot copies from a buffer of its own).
  for (uint32_t c : {0xFFFFFF00u, 0xFF00FFFFu, 0xFFFF00FFu}) {
    g_overlay_colour = c;
    EXPECT_TRUE(shows(10, 10, c & 0xFFFFFF, present)) << std::hex << c << " " << pixel(10, 10);
  }
  vkr::set_overlay_source_for_tests(nullptr);
}

TEST_F(VkPresent, ResizeRebuildsTheSwapchain) {
  start_vulkan(1);
  EXPECT_EQ(vkr::s_sc_extent[0], 640u);
  EXPECT_EQ(vkr::s_sc_extent[1], 360u);
  sdl::SetWindowSize(window_, 800, 600);
  sdl::SyncWindow(window_);
  for (int i = 0; i < 20 && vkr::s_sc_extent[0] != 800u; ++i) {
    vk_renderer_present_blank();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(vkr::s_sc_extent[0], 800u);
  EXPECT_EQ(vkr::s_sc_extent[1], 600u);
  vk_backend_get()->fill_rect(0, 0, 320, 240, 0x001F);
  EXPECT_TRUE(shows(400, 300, 0xF80000, [] { vk_renderer_present_vram(0, 0, 320, 240, 0, 0); }));
}

}  // namespace
