// The backend operations on lavapipe: uploads and the pack pass, batching
// and its limits, reads through the CPU copy, the 24-bit display rules, wide
// surfaces, VRAM copies, the staging cache and the timing records.
#include <cstring>
#include <string>

#include "gpu/gpu.h"
#include "tests/vk/vk_fixture.h"

namespace {

using vktest::VkFixture;

class VkBackend : public VkFixture {
 protected:
  GpuBackend* b() { return vk_backend_get(); }
  // The GPU emulation on the Vulkan table, its VRAM the CPU copy.
  void start_with_gpu(int scale) {
    gr_set_backend(2);
    gpu_init();
    gr_set_scale(scale);
    ASSERT_TRUE(vk_renderer_init_context(window_));
  }
  // A 24-bit display of 320 x 240 at (0, 0).
  void display_24bit(bool on) {
    gpu_write_gp1(0x05000000);                                  // display start (0, 0)
    gpu_write_gp1(0x06000000 | (0x260 + 320 * 8) << 12 | 0x260);  // horizontal range
    gpu_write_gp1(0x07000000 | (16 + 240) << 10 | 16);          // 240 lines
    gpu_write_gp1(0x08000001 | (on ? 0x10 : 0));                // 320 wide
  }
  uint16_t* cpu() { return gpu_get_vram(); }
};

TEST_F(VkBackend, UploadedWordsPackBackExactly) {
  start_vulkan(2);
  const uint16_t words[4] = {0x7C1F, 0x8000, 0x7FFF, 0x0001};
  b()->vram_transfer_in(10, 10, 4, 1, words);
  b()->draw_flat_rect(500, 500, 2, 2, 0x1234);  // makes the GPU copy the one read back
  const std::vector<uint16_t> v = vktest::read_all(b());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(v[10 * 1024 + 10 + i], words[i]) << i;
  // A drawn colour (1, 0, 1) with the mask flag packs to 0xFC1F; mask check
  // then spares the 0x8000 pixel (its stencil came from the upload).
  b()->set_mask_bits(1, 1);
  b()->draw_flat_rect(10, 10, 4, 1, 0x7C1F);
  const std::vector<uint16_t> w = vktest::read_all(b());
  EXPECT_EQ(w[10 * 1024 + 10], 0xFC1F);
  EXPECT_EQ(w[10 * 1024 + 11], 0x8000);
  EXPECT_EQ(w[10 * 1024 + 12], 0xFC1F);
}

TEST_F(VkBackend, PackRunsOnlyWhenATextureReadsADrawnArea) {
  start_vulkan(1);
  const uint16_t clut[16] = {0, 0x7FFF, 0x001F};
  b()->vram_transfer_in(0, 500, 16, 1, clut);
  b()->draw_flat_triangle(0, 0, 8, 0, 0, 8, 0x1111);  // into page 0
  vkr::s_perf_cur.pack = 0;
  b()->set_color_modulation(128, 128, 128, 1);
  b()->draw_textured_rect(100, 300, 8, 8, 0, 0, 0, 500, 0);  // 4-bit, page 0
  EXPECT_EQ(vkr::s_perf_cur.pack, 1u);
  b()->draw_textured_rect(100, 320, 8, 8, 0, 0, 0, 500, 0);  // nothing drawn since
  EXPECT_EQ(vkr::s_perf_cur.pack, 1u);
  b()->draw_flat_triangle(0, 0, 8, 0, 0, 8, 0x2222);
  b()->draw_textured_rect(100, 340, 8, 8, 0, 0, 0, 500, 8);  // page 8 (x 512)
  EXPECT_EQ(vkr::s_perf_cur.pack, 1u);
  // The textured draw saw the drawn words: index 1 of 0x1111 is colour 0x7FFF.
  EXPECT_EQ(b()->vram_read(100, 300), 0x7FFF);
}

TEST_F(VkBackend, TheTextured8193rdTriangleStartsAtVertexZero) {
  start_vulkan(1);
  vk_renderer_present_blank();  // nothing pending, vertex buffers at their start
  b()->set_color_modulation(128, 128, 128, 1);
  for (int i = 0; i < 8192; ++i) b()->draw_textured_triangle(0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 2 << 7);
  EXPECT_EQ(vkr::s_tbase + vkr::s_tcount, 24576u);
  b()->draw_textured_triangle(0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 2 << 7);
  EXPECT_EQ(vkr::s_tbase, 0u);
  EXPECT_EQ(vkr::s_tcount, 3u);
}

TEST_F(VkBackend, TheSixtyFifthRectangleUploadsTheQueue) {
  start_vulkan(1);
  vk_renderer_present_blank();
  for (int i = 0; i < 64; ++i) b()->fill_rect(i * 10, 0, 5, 5, static_cast<uint16_t>(0x100 + i));
  EXPECT_EQ(vkr::s_up_nrects, 64);
  vkr::s_perf_cur.upload = 0;
  b()->fill_rect(700, 100, 5, 5, 0x7777);
  EXPECT_EQ(vkr::s_perf_cur.upload, 1u);
  EXPECT_EQ(vkr::s_up_nrects, 1);
  b()->draw_flat_rect(900, 400, 1, 1, 1);
  const std::vector<uint16_t> v = vktest::read_all(b());
  EXPECT_EQ(v[630], 0x100 + 63);
  EXPECT_EQ(v[100 * 1024 + 700], 0x7777);
}

TEST_F(VkBackend, WrappedFillReachesTheGpuCopy) {
  start_vulkan(2);
  b()->fill_rect(1020, 510, 8, 4, 0x03E0);
  b()->draw_flat_rect(500, 200, 1, 1, 1);  // the next read takes the GPU copy
  const std::vector<uint16_t> v = vktest::read_all(b());
  EXPECT_EQ(v[511 * 1024 + 1023], 0x03E0);
  EXPECT_EQ(v[1 * 1024 + 3], 0x03E0);  // the wrapped corner
  EXPECT_EQ(v[1 * 1024 + 4], 0);
}

TEST_F(VkBackend, ReadsOutsideVramWrapLikeSoftware) {
  start_vulkan(1);
  b()->vram_write(3, 2, 0x4321);
  EXPECT_EQ(b()->vram_read(1024 + 3, 512 + 2), 0x4321);
  EXPECT_EQ(b()->vram_read(-1021, -510), 0x4321);
  b()->vram_write(0, 0, 0x1111);
  b()->vram_write(1023, 511, 0x2222);
  uint16_t out[4] = {};
  b()->vram_transfer_out(1023, 511, 2, 2, out);  // over both edges
  EXPECT_EQ(out[0], 0x2222);
  EXPECT_EQ(out[3], 0x1111);
  b()->vram_transfer_out(0, 0, 0, 5, out);  // empty: nothing written, no crash
}

TEST_F(VkBackend, ZeroLengthLineDrawsOnePixel) {
  start_vulkan(2);
  b()->draw_line(40, 30, 40, 30, 0x7C00);
  const std::vector<uint16_t> v = vktest::read_all(b());
  int drawn = 0;
  for (uint16_t w : v) drawn += w != 0;
  EXPECT_EQ(drawn, 1);
  EXPECT_EQ(v[30 * 1024 + 40], 0x7C00);
}

TEST_F(VkBackend, CopyOverlappingToTheRight) {
  start_vulkan(2);
  std::vector<uint16_t> block(16 * 16);
  for (int i = 0; i < 256; ++i) block[i] = static_cast<uint16_t>(i + 1);
  b()->vram_transfer_in(0, 0, 16, 16, block.data());
  b()->copy_rect(0, 0, 8, 0, 16, 16);
  // The CPU copy repeats the first 8 columns (forward word order).
  EXPECT_EQ(vram_[8], block[0]);
  EXPECT_EQ(vram_[16], block[0]);  // source column 8 was already overwritten
  EXPECT_EQ(vram_[23], block[7]);
  // The GPU copy holds the block as it was before; a read takes that.
  const std::vector<uint16_t> v = vktest::read_all(b());
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(v[y * 1024 + 8 + x], block[y * 16 + x]) << x << "," << y;
  // Clipped, never wrapped.
  b()->copy_rect(1020, 0, 100, 100, 16, 1);
  const std::vector<uint16_t> c = vktest::read_all(b());
  EXPECT_EQ(c[100 * 1024 + 104], 0);
  b()->copy_rect(0, 0, 0, 0, 0, 5);  // empty
}

TEST_F(VkBackend, WideSurfaces) {
  start_vulkan(1);
  b()->wide_configure(428, 54);
  for (int base = 0; base < 4; ++base) {
    b()->wide_set_target(base * 320);
    EXPECT_EQ(vkr::s_wide_cur, base);
  }
  b()->wide_set_target(4 * 320);
  EXPECT_EQ(vkr::s_wide_cur, -1);  // a fifth base gets none
  for (int i = 0; i < 4; ++i) EXPECT_NE(vkr::s_wide_img[i], VK_NULL_HANDLE);
  b()->wide_configure(428, 60);  // offset only: surfaces stay
  EXPECT_NE(vkr::s_wide_img[0], VK_NULL_HANDLE);
  b()->wide_configure(428, 54);
  b()->wide_set_target(0);
  b()->draw_flat_rect(0, 10, 4, 4, 0x001F);    // VRAM x 0 lands at surface x 54
  b()->draw_flat_rect(-20, 20, 4, 4, 0x03E0);  // x -20 at 34, in the margin
  std::vector<uint32_t> px(428 * 30);
  ASSERT_EQ(b()->render_wide_display(px.data(), 428 * 4, 0, 0, 30), 428 * 30);
  EXPECT_EQ(px[10 * 428 + 54], 0xFFFF0000u);  // drawn colours are value / 31
  EXPECT_EQ(px[10 * 428 + 53], 0xFF000000u);
  EXPECT_EQ(px[20 * 428 + 34], 0xFF00FF00u);
  EXPECT_EQ(b()->render_wide_display(px.data(), 428 * 4, 999, 0, 30), 0);  // no such base
  b()->wide_clear(0, 0, 2, 0x801F);
  ASSERT_EQ(b()->render_wide_display(px.data(), 428 * 4, 0, 0, 2), 428 * 2);
  EXPECT_EQ(px[0], 0xFFFF0000u);
  b()->wide_clear_margins(0, 0, 2, 0x03E0, 1);  // left margin only
  b()->wide_clear_margins(0, 0, 2, 0x7C00, 0);  // neither: nothing cleared
  ASSERT_EQ(b()->render_wide_display(px.data(), 428 * 4, 0, 0, 2), 428 * 2);
  EXPECT_EQ(px[53], 0xFF00FF00u);
  EXPECT_EQ(px[54], 0xFFFF0000u);
  EXPECT_EQ(px[427], 0xFFFF0000u);
  // Textured draws are mirrored too.
  const uint16_t texel[4] = {0x7C00, 0x7C00, 0x7C00, 0x7C00};
  b()->vram_transfer_in(512, 256, 4, 1, texel);
  b()->set_color_modulation(128, 128, 128, 1);
  b()->draw_textured_rect(100, 40, 4, 1, 0, 0, 0, 0, 8 | 16 | 2 << 7);
  ASSERT_EQ(b()->render_wide_display(px.data(), 428 * 4, 0, 40, 1), 428);
  EXPECT_EQ(px[154], 0xFF0000FFu);  // x 100 + 54
  EXPECT_EQ(px[158], 0xFF000000u);
  EXPECT_EQ(vk_renderer_present_wide(0, 0, 240, 0), 1);
  EXPECT_EQ(vk_renderer_present_wide(77, 0, 240, 0), 0);
  b()->wide_configure(480, 80);  // another width releases them
  for (int i = 0; i < 4; ++i) EXPECT_EQ(vkr::s_wide_img[i], VK_NULL_HANDLE);
  b()->wide_configure(0, 5);
  EXPECT_EQ(vkr::s_wide_w, 0);
  EXPECT_EQ(vkr::s_wide_offset, 0);
}

TEST_F(VkBackend, StagingCacheTakesTheBestFit) {
  start_vulkan(1);
  vk_renderer_present_blank();
  for (vkr::StagingEntry& e : vkr::s_staging_cache)
    if (e.buf != VK_NULL_HANDLE) vkr::staging_destroy(e.buf, e.mem);
  VkBuffer b4, b2, b1;
  VkDeviceMemory m4, m2, m1;
  void* p = nullptr;
  ASSERT_TRUE(vkr::make_staging(4 << 20, &b4, &m4, &p));
  ASSERT_TRUE(vkr::make_staging(2 << 20, &b2, &m2, &p));
  vkr::staging_release(b4, m4);
  vkr::staging_release(b2, m2);
  ASSERT_TRUE(vkr::make_staging(1 << 20, &b1, &m1, &p));
  EXPECT_EQ(b1, b2);
  vkr::staging_release(b1, m1);
  // All 16 entries full and busy: a new buffer comes back uncached.
  std::vector<std::pair<VkBuffer, VkDeviceMemory>> held;
  for (int i = 0; i < 16; ++i) {
    VkBuffer x;
    VkDeviceMemory m;
    ASSERT_TRUE(vkr::make_staging(4096, &x, &m, &p));
    held.push_back({x, m});
  }
  VkBuffer extra;
  VkDeviceMemory extra_m;
  ASSERT_TRUE(vkr::make_staging(8 << 20, &extra, &extra_m, &p));
  bool cached = false;
  for (const vkr::StagingEntry& e : vkr::s_staging_cache) cached = cached || e.buf == extra;
  EXPECT_FALSE(cached);
  vkr::staging_release(extra, extra_m);  // destroyed
  for (auto& [x, m] : held) vkr::staging_release(x, m);
}

TEST_F(VkBackend, TimingRecords) {
  start_vulkan(1);
  for (int i = 0; i < 10; ++i) vk_renderer_present_blank();
  std::vector<char> buf(128 * 1024);
  vk_perf_json(buf.data(), static_cast<int>(buf.size()), 60);
  std::string s(buf.data());
  int n = 0;
  for (size_t p = s.find("{\"f\":"); p != std::string::npos; p = s.find("{\"f\":", p + 1)) ++n;
  EXPECT_EQ(n, 10);
  EXPECT_EQ(s.rfind("{\"f\":9,", 0) == std::string::npos, true);
  EXPECT_NE(s.find("{\"f\":9,"), std::string::npos);
  EXPECT_EQ(vk_perf_json(buf.data(), static_cast<int>(buf.size()), 0), 2);
  EXPECT_STREQ(buf.data(), "[]");
  for (int i = 0; i < 290; ++i) vk_renderer_present_blank();
  const int len = vk_perf_json(buf.data(), static_cast<int>(buf.size()), 300);
  s.assign(buf.data());
  EXPECT_EQ(static_cast<size_t>(len), s.size());
  n = 0;
  for (size_t p = s.find("{\"f\":"); p != std::string::npos; p = s.find("{\"f\":", p + 1)) ++n;
  EXPECT_EQ(n, 256);
  EXPECT_EQ(s.find("{\"f\":44,"), 1u);  // the 256 newest: 44 to 299
  EXPECT_EQ(s.back(), ']');
  // A small buffer stops early but stays a terminated string.
  const int small = vk_perf_json(buf.data(), 600, 300);
  EXPECT_LT(small, 600);
  EXPECT_EQ(std::strlen(buf.data()), static_cast<size_t>(small));
}

TEST_F(VkBackend, DisplayBandTransfersIn24BitMode) {
  start_with_gpu(1);
  display_24bit(true);
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  ASSERT_EQ(info.depth24, 1);
  ASSERT_EQ(info.width, 320);
  ASSERT_EQ(info.height, 240);
  std::vector<uint16_t> big(1024 * 512, 0x1234);
  vkr::s_up_nrects = 0;
  b()->vram_transfer_in(0, 0, 480, 240, big.data());
  EXPECT_EQ(vkr::s_up_nrects, 0);  // covers the displayed band: CPU copy only
  b()->vram_transfer_in(0, 0, 256, 256, big.data());
  EXPECT_EQ(vkr::s_up_nrects, 1);  // small
  vkr::s_up_nrects = 0;
  b()->vram_transfer_in(0, 0, 1024, 512, big.data());
  EXPECT_EQ(vkr::s_up_nrects, 1);  // all of VRAM
}

TEST_F(VkBackend, MovieFramesSurviveAReadbackAndGoUpWhen24BitModeEnds) {
  start_with_gpu(1);
  display_24bit(true);
  std::vector<uint16_t> frame(480 * 240, 0x5A5A);
  b()->vram_transfer_in(0, 0, 480, 240, frame.data());  // a movie frame, CPU copy only
  b()->draw_flat_rect(600, 400, 4, 4, 0x7C00);           // a draw elsewhere
  EXPECT_EQ(b()->vram_read(100, 100), 0x5A5A);           // the readback spared the frame
  EXPECT_EQ(b()->vram_read(601, 401), 0x7C00);
  display_24bit(false);
  b()->vram_write(700, 300, 0x0001);  // leaving 24-bit mode uploads the frame
  b()->draw_flat_rect(600, 410, 1, 1, 0x7C00);
  EXPECT_EQ(b()->vram_read(479, 239), 0x5A5A);
  EXPECT_EQ(b()->vram_read(700, 300), 0x0001);
  // Now the GPU copy has the frame: a copy of it lands in the CPU copy too.
  b()->copy_rect(0, 0, 0, 300, 8, 8);
  b()->vram_write(0, 0, 0);  // the CPU-side copy source changes after the copy
  EXPECT_EQ(b()->vram_read(3, 303), 0x5A5A);
}

TEST_F(VkBackend, ASwitchTo24BitKeepsQueuedRectangles) {
  start_with_gpu(1);
  display_24bit(false);
  const uint16_t w[4] = {0x1111, 0x2222, 0x3333, 0x4444};
  b()->vram_transfer_in(700, 20, 4, 1, w);  // queued
  display_24bit(true);
  b()->vram_write(900, 500, 0x0F0F);  // the mode change flushes the queue
  b()->draw_flat_rect(800, 100, 2, 2, 0x7C00);
  EXPECT_EQ(b()->vram_read(700, 20), 0x1111);
  EXPECT_EQ(b()->vram_read(703, 20), 0x4444);
  EXPECT_EQ(b()->vram_read(900, 500), 0x0F0F);
}

TEST_F(VkBackend, RestageAfterAStateLoad) {
  start_with_gpu(2);
  b()->draw_flat_rect(0, 0, 10, 10, 0x7C00);
  (void)b()->vram_read(0, 0);
  // A state load writes the CPU copy directly and asks for a restage.
  for (int i = 0; i < 1024 * 512; ++i) cpu()[i] = static_cast<uint16_t>(i & 0x7FFF);
  vk_renderer_restage_vram_after_savestate();
  b()->draw_flat_rect(1000, 500, 1, 1, 0x0001);
  const std::vector<uint16_t> v = vktest::read_all(b());
  EXPECT_EQ(v[5], 5);
  EXPECT_EQ(v[300 * 1024 + 200], (300 * 1024 + 200) & 0x7FFF);
}

}  // namespace
