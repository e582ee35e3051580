// A real window for the host-frame tests: a private Xvfb server with SDL's
// software renderer, a GP0 test pattern and screenshots decoded with
// stb_image.
#pragma once

#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <filesystem>

#include "gpu/gpu.h"
#include "host/host_frame.h"
#include "host/host_objects.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "host/present_shot.h"
#include "host/sdl/sdl_adapter.h"
#include "host/startup_state.h"
#include "host/window_setup.h"
#include "tests/support/disc_builder.h"
#include "tests/support/xvfb_display.h"

namespace frame_test {

// A decoded screenshot, RGB.
struct Png {
  int w = 0, h = 0;
  stbi_uc* px = nullptr;
  ~Png() { stbi_image_free(px); }
  uint32_t at(int x, int y) const {
    const stbi_uc* p = px + (size_t(y) * size_t(w) + size_t(x)) * 3;
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }
};

// A 640 x 480 window with the software renderer, the SDL presenter's
// texture and pixel buffer ready, the working and state folders in a
// temporary folder, and a fresh GPU.
class SoftwareWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.started()) << xvfb_.error();
    ASSERT_TRUE(sdl::Init(sdl::INIT_VIDEO)) << sdl::GetError();
    host_settings_reset();
    g_headless = false;
    g_video_scale = 1;
    sdl_window = sdl::CreateWindow("frame test", 640, 480, 0);
    ASSERT_NE(sdl_window, nullptr) << sdl::GetError();
    sdl_renderer = sdl::CreateRenderer(sdl_window, "software");
    ASSERT_NE(sdl_renderer, nullptr) << sdl::GetError();
    ASSERT_TRUE(sdl::SetRenderLogicalPresentation(sdl_renderer, 640, 480, sdl::LOGICAL_PRESENTATION_LETTERBOX));
    g_logical_w = 640;
    ASSERT_TRUE(ensure_sdl_present_texture(640, 576));
    ASSERT_TRUE(ensure_sdl_pixel_buf_capacity(640 * 576));
    std::filesystem::current_path(dir_.path());
    present_shot_set_state_dir(dir_.path());
    gpu_init();
    host_osd_reset();
    host_frame_reset_for_run();
  }
  void TearDown() override {
    std::filesystem::current_path(old_cwd_);
    if (sdl_texture != nullptr) sdl::DestroyTexture(sdl_texture);
    sdl_texture = nullptr;
    host_objects_forget_texture();
    if (sdl_renderer != nullptr) sdl::DestroyRenderer(sdl_renderer);
    sdl_renderer = nullptr;
    if (sdl_window != nullptr) sdl::DestroyWindow(sdl_window);
    sdl_window = nullptr;
    sdl::Quit();
  }

  // A 320 x 224 NTSC display at VRAM (0, 0): left half red, right half
  // blue, drawn with GP0 fills.
  static void draw_pattern() {
    gpu_write_gp1(0x05000000);                            // display start 0,0
    gpu_write_gp1(0x06000000 | (0xC60u << 12) | 0x260u);  // horizontal range: 320 pixels
    gpu_write_gp1(0x07000000 | (248u << 10) | 24u);       // vertical range: 224 lines
    gpu_write_gp1(0x08000001);                            // 320 wide, NTSC, 15-bit
    gpu_write_gp1(0x03000000);                            // display on
    gpu_write_gp0(0x020000FF);                            // fill red
    gpu_write_gp0(0x00000000);
    gpu_write_gp0((224u << 16) | 160u);
    gpu_write_gp0(0x02FF0000);                            // fill blue
    gpu_write_gp0(160u);
    gpu_write_gp0((224u << 16) | 160u);
  }

  // The frame a screenshot is taken of: the whole host frame body unless a
  // fixture shows only the presentation step.
  virtual void present() { sdl_vblank_present_body(); }

  // Presents one frame with a screenshot request; false when none was taken.
  bool shot(Png* png) {
    const std::filesystem::path p = dir_.path() / "shot.png";
    if (present_shot_request(p.c_str()) != 1) return false;
    const int seq = present_shot_seq();
    present();
    if (present_shot_seq() != seq + 1 || present_shot_ok() != 1) return false;
    int n = 0;
    png->px = stbi_load(p.c_str(), &png->w, &png->h, &n, 3);
    return png->px != nullptr;
  }

  xvfb::XvfbDisplay xvfb_{800, 600};
  disc_builder::TempDir dir_;
  std::filesystem::path old_cwd_ = std::filesystem::current_path();
};

}  // namespace frame_test
