// Device and context: the choice of device and queue family, the instance
// extension limit, the depth-stencil and present-mode fallbacks, injected
// failures of the swapchain, the work command buffer, submission and the
// present pass, and shut-down; through a fake vkGetInstanceProcAddr in
// front of lavapipe.
#include <string>

#include "tests/vk/vk_fake_loader.h"
#include "tests/vk/vk_fixture.h"

namespace {

using vkfake::FakeDevice;

// Moves on one character after each hit, so overlapping matches count as well. Used where a
// message must appear exactly once, which a plain find cannot tell from several times.
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Fixture with the fake loader between the renderer and the driver. The configuration and record
// are process-wide, so each test starts from fresh ones and arms its failures before init or
// between calls.
class VkContext : public vktest::VkFixture {
 protected:
  void SetUp() override {
    VkFixture::SetUp();
    vkfake::config() = vkfake::Config{};
    vkfake::record() = vkfake::Record{};
    vkfake::install();
  }
  void TearDown() override {
    // The renderer is shut down while the fake is still in place, so the context goes down through
    // the same entry points that built it; only then is the platform switched back.
    VkFixture::TearDown();
    vkfake::uninstall();
  }
  // Initialisation with the fake in place; returns the renderer's output.
  std::string init(int scale, bool expect) {
    // Zeroed VRAM lets a test take 0 as the value of a pixel nothing has drawn.
    vram_.assign(1024 * 512, 0);
    vk_backend_get()->init(vram_.data());
    vk_backend_get()->set_scale(scale);
    // googletest allows one stdout capture at a time, so this one ends before returning and a test
    // can open its own afterwards.
    testing::internal::CaptureStdout();
    const bool ok = vk_renderer_init_context(window_);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ok, expect) << out;
    return out;
  }
};

constexpr VkQueueFlags kGfx = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT;

// An invented device always refuses vkCreateDevice, so init is expected to fail in every case; the
// choice is read from the handle and family that f_CreateDevice recorded.
TEST_F(VkContext, DeviceAndQueueFamilyChoice) {
  struct Case {
    const char* what;
    std::vector<FakeDevice> devices;
    int device;  // -1: none qualifies
    uint32_t family;
  } cases[] = {
      {"discrete second wins",
       {{VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, "igpu", {{kGfx, true}}},
        {VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, "dgpu", {{kGfx, true}}}},
       1, 0},
      {"first of two discrete",
       {{VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, "a", {{kGfx, true}}},
        {VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, "b", {{kGfx, true}}}},
       0, 0},
      {"second family when the first cannot present",
       {{VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, "igpu", {{kGfx, false}, {kGfx, true}}}}, 0, 1},
      {"presenting family without graphics is skipped",
       {{VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, "compute", {{VK_QUEUE_COMPUTE_BIT, true}, {kGfx, false}}},
        {VK_PHYSICAL_DEVICE_TYPE_CPU, "cpu", {{kGfx, true}}}},
       1, 0},
      {"none qualifies", {{VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, "compute", {{VK_QUEUE_COMPUTE_BIT, true}}}}, -1, 0},
  };
  for (const Case& c : cases) {
    vkfake::config().devices = c.devices;
    // Cleared for each case, or the last one would find the handle 0xFA001 left in created_on by
    // the case before it instead of null.
    vkfake::record() = vkfake::Record{};
    const std::string out = init(1, false);
    if (c.device < 0) {
      EXPECT_NE(out.find("velkarion: vulkan: no graphics+present queue family\n"), std::string::npos) << c.what;
      EXPECT_EQ(vkfake::record().created_on, VK_NULL_HANDLE) << c.what;
    } else {
      EXPECT_EQ(vkfake::record().created_on, vkfake::fake_device(c.device)) << c.what;
      EXPECT_EQ(vkfake::record().created_family, c.family) << c.what;
      EXPECT_NE(out.find("velkarion: vulkan: vkCreateDevice failed\n"), std::string::npos) << c.what;
    }
    // A failed initialisation leaves nothing behind.
    EXPECT_EQ(vkr::s_dev, VK_NULL_HANDLE) << c.what;
    EXPECT_EQ(vkr::s_instance, VK_NULL_HANDLE) << c.what;
    EXPECT_EQ(vkr::s_surface, VK_NULL_HANDLE) << c.what;
    EXPECT_FALSE(vkr::s_ctx_ok) << c.what;
  }
}

TEST_F(VkContext, AtMostSixteenInstanceExtensionsAndInitialisationGoesOn) {
  uint32_t sdl_count = 0;
  ASSERT_TRUE(sdl::Vulkan_LoadLibrary(nullptr));
  ASSERT_NE(sdl::Vulkan_GetInstanceExtensions(&sdl_count), nullptr);
  // Brings the list to 17 names, one over the limit: if SDL asks for 2, 15 fake ones are added.
  // The count checked below is taken before f_CreateInstance drops the fake names.
  vkfake::config().extra_extensions = 17 - static_cast<int>(sdl_count);
  const std::string out = init(1, true);
  EXPECT_EQ(vkfake::record().instance_extensions, 16u);
  EXPECT_NE(out.find("velkarion: vulkan: instance/device/swapchain/VRAM + raw mirror/pipelines ready\n"),
            std::string::npos);
}

TEST_F(VkContext, DepthStencilFallsBackToD32AndMaskChecksStillWork) {
  vkfake::config().no_d24 = true;
  init(2, true);
  EXPECT_EQ(vkr::s_ds_format, VK_FORMAT_D32_SFLOAT_S8_UINT);
  GpuBackend* b = vk_backend_get();
  b->set_mask_bits(1, 0);
  b->draw_flat_rect(10, 10, 4, 4, 0x001F);
  b->set_mask_bits(0, 1);
  b->draw_flat_rect(8, 8, 8, 8, 0x03E0);
  const std::vector<uint16_t> v = vktest::read_all(b);
  // Pixel (10, 10) lies in both rectangles: the first left 0x001F | 0x8000 = 0x801F, and the draw
  // with mask checking on must not replace it. (8, 8) lies only in the second and takes its
  // colour.
  EXPECT_EQ(v[10 * 1024 + 10], 0x801F);
  EXPECT_EQ(v[8 * 1024 + 8], 0x03E0);
}

TEST_F(VkContext, PresentModeFallsBackToFifo) {
  vkfake::config().fifo_only = true;
  // Asked for before init, since the swapchain made there carries the mode.
  vk_renderer_set_present_mode(1);
  init(1, true);
  EXPECT_EQ(vkfake::record().present_mode, VK_PRESENT_MODE_FIFO_KHR);
}

TEST_F(VkContext, SwapchainFailureFailsInitialisationAndReleasesEverything) {
  vkfake::config().fail_swapchain = true;
  const std::string out = init(1, false);
  EXPECT_NE(out.find("velkarion: vulkan: vkCreateSwapchainKHR failed\n"), std::string::npos);
  EXPECT_EQ(vkr::s_dev, VK_NULL_HANDLE);
  EXPECT_EQ(vkr::s_instance, VK_NULL_HANDLE);
  // 0 means there is no context to present with; a running renderer that merely has no swapchain
  // returns 1, as the next test shows.
  EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 0);
}

TEST_F(VkContext, FailedRebuildShowsNothingUntilASwapchainCanBeBuilt) {
  init(1, true);
  EXPECT_EQ(vkfake::record().swapchains, 1);
  // One refused acquisition makes the renderer rebuild, and the rebuild then meets the armed
  // swapchain failure. f_CreateSwapchain refuses before counting, so swapchains goes from 1
  // straight to 2 at the last present.
  vkfake::config().out_of_date_once = 1;
  vkfake::config().fail_swapchain = true;
  testing::internal::CaptureStdout();
  EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);  // out of date, rebuild fails
  EXPECT_EQ(vkr::s_swapchain, VK_NULL_HANDLE);
  EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);  // still none: nothing shown
  vk_renderer_present_blank();
  testing::internal::GetCapturedStdout();
  vkfake::config().fail_swapchain = false;
  EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
  EXPECT_NE(vkr::s_swapchain, VK_NULL_HANDLE);
  EXPECT_EQ(vkfake::record().swapchains, 2);
}

TEST_F(VkContext, AMinimisedWindowGetsNoSwapchainAndNoPresent) {
  init(1, true);
  // Set after init so that the first swapchain has a real size; the out-of-date result then forces
  // the rebuild that sees 0 x 0.
  vkfake::config().zero_extent = true;
  vkfake::config().out_of_date_once = 1;
  testing::internal::CaptureStdout();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
  vk_renderer_present_blank();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(vkr::s_swapchain, VK_NULL_HANDLE);
  EXPECT_EQ(vkfake::record().swapchains, 1);  // none was made for 0 x 0
  EXPECT_EQ(out, "");
  vkfake::config().zero_extent = false;  // restored: the next frame rebuilds
  EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
  EXPECT_NE(vkr::s_swapchain, VK_NULL_HANDLE);
  EXPECT_EQ(vkfake::record().swapchains, 2);
}

TEST_F(VkContext, FailedSubmitKeepsTheCpuCopyAndStopsTheRenderer) {
  init(1, true);
  GpuBackend* b = vk_backend_get();
  // (5, 5) is covered by the fill and the draw, (40, 40) by the fill alone. Reading 0x1111 at both
  // shows that the fill had reached the CPU copy while the draw, 0x7FFF, was lost with the
  // submission.
  b->fill_rect(0, 0, 64, 64, 0x1111);
  b->draw_flat_rect(0, 0, 32, 32, 0x7FFF);
  vkfake::config().fail_submit = true;
  testing::internal::CaptureStdout();
  EXPECT_EQ(b->vram_read(5, 5), 0x1111);  // the draw never reached the CPU copy
  EXPECT_EQ(b->vram_read(40, 40), 0x1111);
  EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 0);
  // Drawing after the loss must change nothing: no second message, and vram_[0] stays 0x1111.
  b->draw_flat_rect(0, 0, 8, 8, 0x1234);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(count_of(out, "velkarion: vulkan: device lost; the renderer stops\n"), 1);
  EXPECT_EQ(vram_[0], 0x1111);
  vkfake::config().fail_submit = false;
}

TEST_F(VkContext, WorkBufferFailureRecordsNothingAndKeepsTheBatch) {
  init(1, true);
  GpuBackend* b = vk_backend_get();
  vk_renderer_present_blank();  // submits the initial upload: no work buffer is open
  // The failure strikes only when a buffer is allocated; with one still open, the draw could be
  // recorded and the test would prove nothing.
  vkfake::config().fail_work_cb = true;
  b->draw_flat_rect(100, 100, 10, 10, 0x7C00);
  EXPECT_EQ(b->vram_read(105, 105), 0);  // nothing could be recorded yet
  vkfake::config().fail_work_cb = false;
  EXPECT_EQ(b->vram_read(105, 105), 0x7C00);  // the kept batch is drawn now
}

TEST_F(VkContext, PresentPassFailureFallsBackToTheBlitOnce) {
  init(1, true);
  // Armed after init, so the pipelines made there exist and only those created later fail.
  vkfake::config().fail_graphics_pipelines = true;
  testing::internal::CaptureStdout();
  EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
  EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 1, 0), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(count_of(out, "velkarion: vulkan: present pass unavailable, using blit\n"), 1);
  vkfake::config().fail_graphics_pipelines = false;
}

TEST_F(VkContext, ShutdownTwiceDoesNothingTheSecondTime) {
  init(1, true);
  vk_renderer_shutdown();
  EXPECT_EQ(vkr::s_dev, VK_NULL_HANDLE);
  EXPECT_FALSE(vkr::s_ctx_ok);
  vk_renderer_shutdown();
  EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 0);
}

TEST_F(VkContext, OperationsAfterShutdownTouchOnlyTheCpuCopy) {
  init(2, true);
  vk_renderer_shutdown();
  GpuBackend* b = vk_backend_get();
  b->fill_rect(0, 0, 4, 4, 0x1234);
  // The triangle covers (1, 1), inside the filled square. Reading 0x1234 there later shows that
  // draws are dropped without a context, while the fill still writes the CPU copy.
  b->draw_flat_triangle(0, 0, 9, 0, 0, 9, 0x7FFF);
  b->draw_textured_rect(10, 10, 8, 8, 0, 0, 0, 0, 2 << 7);
  b->copy_rect(0, 0, 100, 100, 4, 4);
  b->wide_configure(428, 54);
  b->wide_set_target(0);
  b->wide_clear(0, 0, 10, 0x1F);
  uint32_t px[16];
  EXPECT_EQ(b->render_wide_display(px, 64, 0, 0, 1), 0);
  EXPECT_EQ(b->vram_read(1, 1), 0x1234);
  vk_renderer_present_blank();
  vk_renderer_present_cpu(px, 4, 4, 0, 0);
  vk_renderer_sync_cpu();
  vk_renderer_restage_vram_after_savestate();
  EXPECT_EQ(vram_[0], 0x1234);
}

// Runs without the fixture, so the setters have to work with no window and no device.
TEST(VkSettings, DisplayAspectAndPresentMode) {
  vk_renderer_set_display_aspect(16, 9);
  EXPECT_EQ(vkr::s_aspect_num, 16);
  EXPECT_EQ(vkr::s_aspect_den, 9);
  // A zero or negative term resets the ratio to 4:3 and does not keep the 16:9 set above.
  for (auto [n, d] : {std::pair{0, 9}, {16, -1}, {-4, 3}}) {
    vk_renderer_set_display_aspect(n, d);
    EXPECT_EQ(vkr::s_aspect_num, 4);
    EXPECT_EQ(vkr::s_aspect_den, 3);
  }
  vk_renderer_set_present_mode(0);
  EXPECT_EQ(vkr::s_present_mode_req, 0);
  vk_renderer_set_present_mode(2);
  EXPECT_EQ(vkr::s_present_mode_req, 1);
  GpuBackend* b = vk_backend_get();
  b->set_scale(3);
  // A bad scale, unlike a bad aspect, leaves the previous value: 3 survives 0, 5 and -1.
  for (int bad : {0, 5, -1}) {
    b->set_scale(bad);
    EXPECT_EQ(b->scale(), 3);
  }
}

}  // namespace
