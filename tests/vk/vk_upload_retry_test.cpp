// Vulkan uploads when no staging buffer can be had (lavapipe behind the fake
// loader, which makes buffer creation fail on demand): the rectangles stay
// queued, the next flush uploads them, and the GPU copy equals the CPU copy
// again; a readback made meanwhile keeps the queued rectangles' CPU words.
#include <string>
#include <vector>

#include "tests/vk/vk_fake_loader.h"
#include "tests/vk/vk_fixture.h"

namespace {

class VkUploadRetry : public vktest::VkFixture {
 protected:
  void SetUp() override {
    VkFixture::SetUp();
    vkfake::config() = vkfake::Config{};
    vkfake::install();
  }
  void TearDown() override {
    VkFixture::TearDown();
    vkfake::uninstall();
  }
  // Brings the renderer up and empties the staging cache, so that an
  // upload creates its buffers; `cached` keeps one free 1 MiB buffer.
  void start(bool cached) {
    start_vulkan(2);
    vk_renderer_present_blank();  // the pending buffers go back to the cache
    for (vkr::StagingEntry& e : vkr::s_staging_cache)
      if (e.buf != VK_NULL_HANDLE) vkr::staging_destroy(e.buf, e.mem);
    if (cached) {
      VkBuffer b;
      VkDeviceMemory m;
      void* p = nullptr;
      ASSERT_TRUE(vkr::make_staging(1 << 20, &b, &m, &p));
      vkr::staging_release(b, m);
    }
  }
  static std::vector<uint16_t> pattern(void) {
    std::vector<uint16_t> w(16 * 8);
    for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<uint16_t>(0x0421 * (i % 31) + 1);
    return w;
  }
  static void expect_pattern(const std::vector<uint16_t>& v, const std::vector<uint16_t>& w) {
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x)
        ASSERT_EQ(v[(100 + y) * 1024 + 100 + x], w[static_cast<size_t>(y) * 16 + static_cast<size_t>(x)])
            << x << "," << y;
  }
};

// Either staging buffer failing once: the flush records nothing and keeps
// the rectangle; the next flush takes it up.
TEST_F(VkUploadRetry, RectanglesStayQueuedUntilStagingCanBeHad) {
  struct Case {
    const char* name;
    int skip, fail;
  };
  for (const Case c : {Case{"16-bit buffer", 0, 1}, Case{"RGBA buffer", 1, 1}}) {
    SCOPED_TRACE(c.name);
    start(false);
    GpuBackend* b = vk_backend_get();
    const std::vector<uint16_t> w = pattern();
    b->vram_transfer_in(100, 100, 16, 8, w.data());
    ASSERT_EQ(vkr::s_up_nrects, 1);
    vkfake::config().skip_buffers = c.skip;
    vkfake::config().fail_buffers = c.fail;
    b->draw_flat_rect(500, 500, 2, 2, 0x1234);  // the draw's upload finds no staging
    EXPECT_EQ(vkr::s_up_nrects, 1);
    EXPECT_EQ(vkfake::config().fail_buffers, 0);
    b->draw_flat_rect(600, 500, 2, 2, 0x1234);
    EXPECT_EQ(vkr::s_up_nrects, 0);
    // The readback brings the GPU copy over: it holds the transfer.
    expect_pattern(vktest::read_all(b), w);
    vk_renderer_shutdown();
  }
}

// The upload fails again inside the readback, whose own buffer comes from
// the cache: the GPU copy lacks the transfer, and the CPU copy keeps it.
TEST_F(VkUploadRetry, ReadbackKeepsTheCpuWordsOfQueuedRectangles) {
  start(true);
  GpuBackend* b = vk_backend_get();
  const std::vector<uint16_t> w = pattern();
  b->draw_flat_rect(500, 500, 2, 2, 0x1234);
  b->vram_transfer_in(100, 100, 16, 8, w.data());
  vkfake::config().fail_buffers = 2;
  // Two uploads refused (the draw's and the readback's); the readback runs
  // and brings the GPU's own drawing over.
  b->draw_flat_rect(600, 500, 2, 2, 0x4321);
  std::vector<uint16_t> v = vktest::read_all(b);
  EXPECT_EQ(vkfake::config().fail_buffers, 0);
  EXPECT_EQ(vkr::s_up_nrects, 1);
  expect_pattern(v, w);
  EXPECT_EQ(v[500 * 1024 + 600], 0x4321) << "the GPU's own drawing came back";
  // The next flush uploads the rectangle: both copies agree.
  b->draw_flat_rect(700, 500, 2, 2, 0x1111);
  EXPECT_EQ(vkr::s_up_nrects, 0);
  expect_pattern(vktest::read_all(b), w);
}

}  // namespace
