// The host frame on a real window: a private Xvfb server, SDL's software
// renderer, the GPU drawing with GP0, and the picture read back through the
// screenshot path and decoded with stb_image.
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <filesystem>
#include <string>

#include "diag/present_counters.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "host/frame_pacing.h"
#include "host/host_events.h"
#include "host/host_frame.h"
#include "host/host_objects.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "host/present_shot.h"
#include "host/present_step.h"
#include "host/sdl/sdl_adapter.h"
#include "host/startup_state.h"
#include "host/window_setup.h"
#include "support/sleep.h"
#include "tests/support/disc_builder.h"
#include "tests/support/xvfb_display.h"
#include "tests/frame/frame_fixtures.h"

namespace fs = std::filesystem;


namespace {

using frame_test::Png;

class RealWindow : public frame_test::SoftwareWindow {};

TEST_F(RealWindow, A224LinePictureIsCentredWithTheOsdAndAScreenshotOfIt) {
  draw_pattern();
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  ASSERT_EQ(info.width, 320);
  ASSERT_EQ(info.height, 224);
  host_osd_push("A", 5000);
  Png png;
  ASSERT_TRUE(shot(&png));
  ASSERT_EQ(png.w, 640);
  ASSERT_EQ(png.h, 480);
  // 448 of the 480 logical lines, 16 black lines above and below.
  EXPECT_EQ(png.at(320, 15), 0x000000u);
  EXPECT_EQ(png.at(320, 464), 0x000000u);
  EXPECT_EQ(png.at(100, 17), 0xF80000u) << "31 of 5 bits is 248";
  EXPECT_EQ(png.at(100, 462), 0xF80000u);
  EXPECT_EQ(png.at(540, 240), 0x0000F8u);
  EXPECT_EQ(png.at(600, 17), 0x0000F8u);
  // The OSD: its box at (8, 8) on the background colour, 'A' row 0 set at
  // bits 2 and 3 (pixels 4 + 4..7 into the box), drawn into the shot.
  EXPECT_EQ(png.at(9, 9), 0x202020u);
  EXPECT_EQ(png.at(8 + 4 + 4, 8 + 4), 0xFFFFFFu);
  EXPECT_EQ(png.at(8 + 4 + 2, 8 + 4), 0x202020u);
  EXPECT_TRUE(s_sw_hold_valid);
  EXPECT_EQ(s_sw_hold_dst.y, 16);
  EXPECT_EQ(s_sw_hold_dst.h, 448);

  // A path outside the working and state folders is refused and nothing is
  // written.
  EXPECT_EQ(present_shot_request("/tmp/../tmp/escape.png"), 0);
}

TEST_F(RealWindow, ADisplaySwitchedOffPresentsExactlyOneBlankFrame) {
  draw_pattern();
  sdl_vblank_present_body();
  const uint64_t blanks = g_present_blank_count;
  gpu_write_gp1(0x03000001);  // display off
  for (int i = 0; i < 5; ++i) sdl_vblank_present_body();
  EXPECT_EQ(g_present_blank_count, blanks + 1);
  s_force_present_after_load = true;
  sdl_vblank_present_body();
  sdl_vblank_present_body();
  EXPECT_EQ(g_present_blank_count, blanks + 2) << "one more after a state load";
  // The window shows black now.
  sdl::Surface* s = sdl::RenderReadPixels(sdl_renderer, nullptr);
  ASSERT_NE(s, nullptr) << sdl::GetError();
  int w = 0, h = 0, pitch = 0;
  void* px = nullptr;
  ASSERT_TRUE(sdl::GetSurfaceData(s, &w, &h, &pitch, &px));
  const uint32_t mid = static_cast<const uint32_t*>(px)[size_t(h / 2) * size_t(pitch / 4) + size_t(w / 2)];
  EXPECT_EQ(mid & 0xFFFFFFu, 0u);
  sdl::DestroySurface(s);
  // Back on: presented again, the next off period blanks once more.
  gpu_write_gp1(0x03000000);
  sdl_vblank_present_body();
  gpu_write_gp1(0x03000001);
  sdl_vblank_present_body();
  EXPECT_EQ(g_present_blank_count, blanks + 3);
}

TEST_F(RealWindow, OsdScalesWithTheLogicalHeight) {
  // 1440 logical lines: scale 3, margin 24; the text box is drawn 3x.
  ASSERT_TRUE(sdl::SetRenderLogicalPresentation(sdl_renderer, 1920, 1440, sdl::LOGICAL_PRESENTATION_LETTERBOX));
  g_logical_w = 1920;
  g_video_scale = 3;
  draw_pattern();
  host_osd_push("A", 5000);
  Png png;
  ASSERT_TRUE(shot(&png));
  // The window is 640 x 480: logical 1920 x 1440 maps 3:1, so the box at
  // logical (24, 24) scaled by 3 shows at (8, 8) in pixels with glyph
  // blocks of 2 x 2 again.
  EXPECT_EQ(png.at(9, 9), 0x202020u);
  EXPECT_EQ(png.at(8 + 4 + 4, 8 + 4), 0xFFFFFFu);
}

TEST_F(RealWindow, FpsReadoutWritesTheTitleAndTogglingOffRestoresIt) {
  draw_pattern();
  ASSERT_TRUE(sdl::SetWindowTitle(sdl_window, "Korvalen Recompiled"));
  fps_telemetry_toggle();  // on
  sdl_vblank_present_body();  // the read-out starts: base title captured
  ASSERT_TRUE(sdl::SetWindowTitle(sdl_window, "Korvalen Recompiled"));
  psx_host_sleep_ms(1050);
  sdl_vblank_present_body();  // a second has passed: title and status written
  const std::string title = sdl::GetWindowTitle(sdl_window);
  EXPECT_EQ(title.rfind("Korvalen Recompiled  [Game ", 0), 0u) << title;
  EXPECT_NE(title.find(" fps "), std::string::npos) << title;
  fps_telemetry_toggle();  // off
  EXPECT_STREQ(sdl::GetWindowTitle(sdl_window), "Korvalen Recompiled");
}

// A presenter clock on which every present takes 300 ms.
uint64_t g_fake_pc = 0;
uint64_t slow_counter(void) {
  g_fake_pc += sdl::GetPerformanceFrequency() * 3 / 10;  // 300 ms between the two reads of a present
  return g_fake_pc;
}

TEST_F(RealWindow, TheThirdSlowPresentTurnsVsyncOff) {
  draw_pattern();
  g_present_slow_count = 0;
  g_present_vsync_disabled = 0;
  g_present_counter = slow_counter;
  sdl_vblank_present_body();
  sdl_vblank_present_body();
  EXPECT_EQ(g_present_slow_count, 2u);
  EXPECT_EQ(g_present_vsync_disabled, 0) << "the first two do not";
  sdl_vblank_present_body();
  EXPECT_EQ(g_present_vsync_disabled, 1);
  EXPECT_EQ(present_effective_swap_interval(), 0) << "for good";
  sdl_vblank_present_body();
  EXPECT_EQ(g_present_slow_count, 3u) << "no more counting once dropped";
  g_present_counter = [] { return sdl::GetPerformanceCounter(); };
}

TEST_F(RealWindow, FrameBlendStartsUnblendedAfterASizeChange) {
  setenv("PSX_FRAME_BLEND", "1", 1);
  draw_pattern();  // left red, right blue
  Png first;
  ASSERT_TRUE(shot(&first));
  EXPECT_EQ(first.at(100, 240), 0xF80000u) << "the first frame is shown unblended";
  // Paint everything blue: the next frame is the average of red and blue.
  gpu_write_gp0(0x02FF0000);
  gpu_write_gp0(0);
  gpu_write_gp0((224u << 16) | 320u);
  Png second;
  ASSERT_TRUE(shot(&second));
  EXPECT_EQ(second.at(100, 240), 0x7C007Cu) << "half of 248 red and half of 248 blue";
  EXPECT_EQ(second.at(540, 240), 0x0000F8u) << "blue on blue stays blue";
  unsetenv("PSX_FRAME_BLEND");
}

}  // namespace
