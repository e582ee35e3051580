// The Vulkan renderer's test fixture: a private Xvfb server, an SDL window
// made for Vulkan, lavapipe as the only driver, and the renderer brought up
// on it at a chosen internal scale. A missing display or driver fails the
// test; nothing is skipped.
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "host/sdl/sdl_adapter.h"
#include "render/vk/vk_backend.h"
#include "render/vk/vk_internal.h"
#include "render/vk/vk_renderer.h"
#include "tests/support/xvfb_display.h"

namespace vktest {

inline constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

class VkFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VK_ICD_FILENAMES", kLavapipeIcd, 1);
    // Kept loaded for the life of the process: leak reports can then name
    // the driver's frames (see tests/support/xvfb_display.cpp).
    dlopen("libvulkan.so.1", RTLD_NOW | RTLD_NODELETE);
    dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
    ASSERT_TRUE(xvfb_.started()) << xvfb_.error();
    ASSERT_TRUE(sdl::Init(sdl::INIT_VIDEO)) << sdl::GetError();
    sdl_install_render_platform();
    window_ = sdl::CreateWindow("velkarion vk test", win_w_, win_h_, sdl::WINDOW_VULKAN);
    ASSERT_NE(window_, nullptr) << sdl::GetError();
    sdl::ShowWindow(window_);
    sdl::SyncWindow(window_);
  }
  void TearDown() override {
    vk_renderer_shutdown();
    if (window_ != nullptr) sdl::DestroyWindow(window_);
    sdl::Quit();
  }

  // Brings the Vulkan backend up at scale S on a CPU VRAM of its own.
  void start_vulkan(int scale) {
    vram_.assign(1024 * 512, 0);
    start_vulkan_on(scale, vram_.data());
  }
  void start_vulkan_on(int scale, uint16_t* vram) {
    GpuBackend* b = vk_backend_get();
    ASSERT_NE(b, nullptr);
    b->init(vram);
    b->set_scale(scale);
    ASSERT_TRUE(vk_renderer_init_context(window_));
  }

  int win_w_ = 640;
  int win_h_ = 480;
  xvfb::XvfbDisplay xvfb_{1024, 768};
  sdl::Window* window_ = nullptr;
  std::vector<uint16_t> vram_;
};

// VRAM words through the backend's transfer out.
inline std::vector<uint16_t> read_all(GpuBackend* b) {
  std::vector<uint16_t> out(1024 * 512);
  b->vram_transfer_out(0, 0, 1024, 512, out.data());
  return out;
}

}  // namespace vktest
