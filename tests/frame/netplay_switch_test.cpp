// Moving a netplay session onto the CPU-authoritative software GPU, on a
// private Xvfb server: from the software presenter (created when missing)
// and from Vulkan on lavapipe (VRAM copied back, the renderer shut down);
// and the table of when OpenGL presents the session at its own quality.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "host/host_objects.h"
#include "host/host_settings.h"
#include "host/netplay_present_switch.h"
#include "host/sdl/sdl_adapter.h"
#include "host/startup_state.h"
#include "host/window_setup.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_renderer.h"
#include "tests/support/xvfb_display.h"

// SDL loads and unloads the X11 and driver libraries itself; what they keep
// until exit is reported from an unknown module (see the real-window tests).
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }

namespace {

void reset_switch_state() {
  host_settings_reset();
  g_headless = false;
  g_gl_active = false;
  g_vk_active = false;
  s_netplay_sw_gpu_locked = false;
  s_netplay_gl_present = false;
  s_netplay_sim_native_scale = false;
  gl_renderer_set_cpu_auth_dual(false);
  sw_set_faithful_authority(0);
}

void release_presenter() {
  if (sdl_texture != nullptr) sdl::DestroyTexture(sdl_texture);
  sdl_texture = nullptr;
  host_objects_forget_texture();
  if (sdl_renderer != nullptr) sdl::DestroyRenderer(sdl_renderer);
  sdl_renderer = nullptr;
  std::free(sdl_pixel_buf);
  sdl_pixel_buf = nullptr;
  sdl_pixel_buf_capacity = 0;
}

class NetplaySwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
    dlopen("libvulkan.so.1", RTLD_NOW | RTLD_NODELETE);
    dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
    ASSERT_TRUE(xvfb_.started()) << xvfb_.error();
    ASSERT_TRUE(sdl::Init(sdl::INIT_VIDEO)) << sdl::GetError();
    sdl_install_render_platform();
    reset_switch_state();
  }
  void TearDown() override {
    if (g_vk_active) vk_renderer_shutdown();
    g_vk_active = false;
    release_presenter();
    if (sdl_window != nullptr) sdl::DestroyWindow(sdl_window);
    sdl_window = nullptr;
    gr_set_backend(0);
    reset_switch_state();
    sdl::Quit();
  }

  xvfb::XvfbDisplay xvfb_{800, 600};
};

TEST_F(NetplaySwitch, SoftwareSessionGetsItsPresenterAtScaleOneAndStaysLockedIn) {
  g_video_scale = 3;
  sdl_window = sdl::CreateWindow("netplay", 640, 480, 0);
  ASSERT_NE(sdl_window, nullptr) << sdl::GetError();
  gr_set_backend(0);
  gpu_init();
  gr_set_scale(3);

  testing::internal::CaptureStderr();
  psx_frontend_netplay_force_sw_gpu();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("velkarion: netplay software GPU (CPU-authoritative VRAM; sim scale 1)\n"), std::string::npos)
      << err;
  EXPECT_TRUE(s_netplay_sw_gpu_locked);
  EXPECT_TRUE(s_netplay_sim_native_scale);
  EXPECT_FALSE(s_netplay_gl_present);
  EXPECT_TRUE(g_gl_fbo_present);
  EXPECT_EQ(gr_backend(), 0);
  EXPECT_EQ(gr_scale(), 1);
  EXPECT_EQ(sw_faithful_authority(), 1) << "the software rasteriser is the authority";
  // The presenter was made at native size although the video scale is 3.
  ASSERT_NE(sdl_renderer, nullptr);
  ASSERT_NE(sdl_texture, nullptr);
  EXPECT_EQ(sdl_pixel_buf_capacity, size_t(640) * 576u);
  EXPECT_EQ(g_logical_w, 640);
  EXPECT_FALSE(netplay_gl_dual_quality());

  // Called again while locked in: the scale is only re-asserted, nothing is
  // printed and the presenter objects are kept.
  sdl::Renderer* r = sdl_renderer;
  gr_set_scale(2);
  testing::internal::CaptureStderr();
  psx_frontend_netplay_force_sw_gpu();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(gr_scale(), 1);
  EXPECT_EQ(sdl_renderer, r);
  EXPECT_TRUE(s_netplay_sw_gpu_locked);
}

TEST_F(NetplaySwitch, WithoutAWindowThePresentPathFailsAndTheLockStaysOff) {
  gr_set_backend(0);
  gpu_init();
  testing::internal::CaptureStderr();
  psx_frontend_netplay_force_sw_gpu();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("velkarion: netplay SW GPU forced but present path failed (expect black/empty window "
                     "\xE2\x80\x94 will retry)\n"),
            std::string::npos)
      << err;
  EXPECT_FALSE(s_netplay_sw_gpu_locked);
  EXPECT_TRUE(s_netplay_sim_native_scale);
  EXPECT_EQ(gr_scale(), 1);

  // A window later: the next call retries and succeeds.
  sdl_window = sdl::CreateWindow("netplay", 640, 480, 0);
  ASSERT_NE(sdl_window, nullptr) << sdl::GetError();
  testing::internal::CaptureStderr();
  psx_frontend_netplay_force_sw_gpu();
  (void)testing::internal::GetCapturedStderr();
  EXPECT_TRUE(s_netplay_sw_gpu_locked);
  EXPECT_NE(sdl_renderer, nullptr);
}

TEST_F(NetplaySwitch, VulkanIsCopiedBackShutDownAndReplacedByTheSoftwarePresenter) {
  sdl_window = sdl::CreateWindow("netplay vk", 640, 480, sdl::WINDOW_VULKAN);
  ASSERT_NE(sdl_window, nullptr) << sdl::GetError();
  sdl::ShowWindow(sdl_window);
  sdl::SyncWindow(sdl_window);
  gr_set_backend(2);
  ASSERT_EQ(gr_backend(), 2);
  gpu_init();
  gr_set_scale(2);
  ASSERT_TRUE(vk_renderer_init_context(sdl_window));
  g_vk_active = true;
  s_netplay_gl_present = true;  // cleared with Vulkan

  // A fill drawn by Vulkan on its own surface.
  gpu_write_gp0(0x020000FF);  // red
  gpu_write_gp0((100u << 16) | 16u);
  gpu_write_gp0((8u << 16) | 16u);

  testing::internal::CaptureStderr();
  psx_frontend_netplay_force_sw_gpu();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("velkarion: netplay software GPU (CPU-authoritative VRAM; sim scale 1)\n"), std::string::npos)
      << err;
  EXPECT_FALSE(g_vk_active);
  EXPECT_FALSE(s_netplay_gl_present);
  EXPECT_TRUE(s_netplay_sw_gpu_locked);
  EXPECT_EQ(gr_backend(), 0);
  EXPECT_EQ(gr_scale(), 1);
  ASSERT_NE(sdl_renderer, nullptr);
  // The CPU copy now holds what Vulkan drew.
  const uint16_t* vram = gpu_get_vram();
  EXPECT_EQ(vram[100 * 1024 + 16], 0x001F);
  EXPECT_EQ(vram[107 * 1024 + 31], 0x001F);
  EXPECT_EQ(vram[108 * 1024 + 16], 0x0000);
}

TEST_F(NetplaySwitch, OpenGlPresentingStaysAtItsScaleInDualMode) {
  // OpenGL reported active (its context cannot be built here): the switch
  // keeps it as the presenter at the clamped video scale, in dual mode.
  g_gl_active = true;
  g_gl_fbo_present = true;
  g_video_scale = 40;
  testing::internal::CaptureStderr();
  psx_frontend_netplay_force_sw_gpu();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("velkarion: netplay dual-raster (SW@1x CPU-auth + OpenGL@32x present; no FBO readback)\n"),
            std::string::npos)
      << err;
  EXPECT_TRUE(s_netplay_sw_gpu_locked);
  EXPECT_TRUE(s_netplay_gl_present);
  EXPECT_TRUE(s_netplay_sim_native_scale);
  EXPECT_FALSE(g_gl_fbo_present);
  EXPECT_EQ(gl_renderer_cpu_auth_dual(), 1);
  EXPECT_TRUE(netplay_gl_dual_quality());
  EXPECT_EQ(sdl_renderer, nullptr) << "no SDL presenter beside OpenGL";
}

struct DualCase {
  bool gl_present, gl_active, fbo_present, dual;
  bool expect;
};

TEST(NetplayGlDualQuality, TrueOnlyWhenEveryConditionHolds) {
  const DualCase cases[] = {
      {true, true, false, true, true},    {false, true, false, true, false}, {true, false, false, true, false},
      {true, true, true, true, false},    {true, true, false, false, false}, {false, false, true, false, false},
  };
  for (const DualCase& c : cases) {
    s_netplay_gl_present = c.gl_present;
    g_gl_active = c.gl_active;
    g_gl_fbo_present = c.fbo_present;
    gl_renderer_set_cpu_auth_dual(c.dual);
    EXPECT_EQ(netplay_gl_dual_quality(), c.expect)
        << c.gl_present << c.gl_active << c.fbo_present << c.dual;
  }
  reset_switch_state();
}

}  // namespace
