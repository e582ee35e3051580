// 24-bit display handling and display capture on the GPU: the scanout band,
// which transfers skip the upload while the display is 24-bit, the band
// cleared on leaving, and the capture of the displayed area (equal to the
// software display render, alpha 255, with the fallbacks to the CPU copy).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/gldraw/stream.h"
#include "tests/glvram/gl_fixture.h"
// clang-format off
#include "render/gl/gl_depth24.h"
// clang-format on

namespace {

using namespace gldraw;
using gltest::GlFixture;

// A 320 x 240 display at (0, 0), 15-bit or 24-bit.
std::string display(bool depth24) {
  return std::string("gp1 00000000\n") + (depth24 ? "gp1 08000011\n" : "gp1 08000001\n") +
         "gp1 06C60260\ngp1 07040010\ngp1 05000000\ngp1 03000000\n";
}

TEST_F(GlFixture, ScanoutBandAndCoveredTransfers) {
  std::string error;
  ASSERT_TRUE(gpu_replay_run_text(display(false) + "gp0 02F80000 00000000 01000200\n", 2, &error, REPLAY_OPENGL,
                                  window_))
      << error;
  GpuBackend* b = gl_backend_get();
  // Entering 24-bit mode with undrawn GPU content reads it back first.
  gpu_write_gp1(0x08000011);
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  ASSERT_EQ(d.width, 320);
  ASSERT_EQ(d.height, 240);
  EXPECT_NE(s_gl.gpu_dirty, 0);
  std::vector<uint16_t> w(1024 * 512, 0x1234);
  b->vram_transfer_in(0, 0, 480, 240, w.data());  // enters skip mode first; covers the band
  EXPECT_EQ(s_gl.depth24_skip_up, 1);
  EXPECT_EQ(s_gl.gpu_dirty, 0);
  EXPECT_EQ(s_gl.up_nrects, 0);
  const VramRect band = depth24_band();
  EXPECT_EQ(band.valid, 1);
  EXPECT_EQ(band.x0, 0);
  EXPECT_EQ(band.y0, 0);
  EXPECT_EQ(band.x1, 479);
  EXPECT_EQ(band.y1, 239);
  // Covering rules.
  EXPECT_EQ(depth24_transfer_covers_band(0, 0, 16, 16), 0);    // small
  EXPECT_EQ(depth24_transfer_covers_band(500, 0, 300, 240), 0);  // beside the band
  EXPECT_EQ(depth24_transfer_covers_band(0, 4, 360, 236), 1);   // height within bh - 8 .. bh + 16, wide enough
  EXPECT_EQ(depth24_transfer_covers_band(0, 0, 300, 100), 0);   // neither size rule
  EXPECT_EQ(depth24_transfer_covers_band(0, 0, 480, 120), 1);   // half the band's area
  b->vram_transfer_in(600, 300, 16, 16, w.data());  // uploaded
  EXPECT_EQ(s_gl.up_nrects, 1);
  b->vram_transfer_in(0, 0, 1024, 512, w.data());  // uploaded (merged with the first), band restarted
  EXPECT_EQ(s_gl.up_nrects, 1);
  EXPECT_EQ(depth24_band().valid, 1);
  gl_renderer_flush_cpu_uploads();
  // Leaving: the band is black on the GPU and, after the next readback, in
  // the CPU copy.
  b->vram_transfer_in(0, 0, 480, 240, w.data());
  gpu_write_gp1(0x08000001);
  uint16_t px[2] = {1, 1};
  b->vram_transfer_out(10, 10, 1, 1, &px[0]);
  b->vram_transfer_out(700, 10, 1, 1, &px[1]);
  EXPECT_EQ(s_gl.depth24_skip_up, 0);
  EXPECT_EQ(px[0], 0u);
  EXPECT_EQ(px[1], 0x1234u);
  EXPECT_EQ(depth24_band().valid, 0);
}

TEST_F(GlFixture, CaptureEqualsTheSoftwareDisplayRender) {
  for (int scale : {1, 2, 4}) {
    SCOPED_TRACE(scale);
    std::string error;
    const std::string stream = display(false) + upload_words(0, 0, 320, 240, random_words(320 * 240, 5, 0, 3)) +
                               "gp0 2000F800 00100010 00100100 00A00010\n";
    ASSERT_TRUE(gpu_replay_run_text(stream, scale, &error, REPLAY_OPENGL, window_)) << error;
    const int o = s_gl.out_scale;
    const int w = 320, h = 240, stride = w * o * 4;
    std::vector<uint32_t> gl(static_cast<size_t>(w) * o * h * o, 0);
    ASSERT_EQ(gl_renderer_capture_display_hires(gl.data(), stride, 0, 0, w, h), w * o * h * o);
    std::vector<uint32_t> sw(320 * 240);
    gl_renderer_sync_cpu();
    ASSERT_GT(sw_render_display(sw.data(), 320 * 4, 0, 0, 320, 240), 0);
    int bad = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint32_t g = gl[static_cast<size_t>(y) * o * w * o + static_cast<size_t>(x) * o];
        const uint32_t s = sw[static_cast<size_t>(y) * 320 + x];
        if ((g >> 24) != 0xFF) ++bad;
        for (int sh : {0, 8, 16})
          if (((g >> sh) & 0xFF) >> 3 != ((s >> sh) & 0xFF) >> 3) ++bad;
      }
    EXPECT_EQ(bad, 0);
    gl_renderer_shutdown();
  }
}

TEST_F(GlFixture, CaptureFallsBackToTheCpuCopy) {
  std::string error;
  ASSERT_TRUE(gpu_replay_run_text(display(false) + "gp0 0200F800 00000000 00100010\n", 2, &error, REPLAY_OPENGL,
                                  window_))
      << error;
  // A stride below the picture's width fails; one not divisible by 4 comes
  // from the software render (at the same size).
  std::vector<uint32_t> out(64 * 64 + 64, 0);
  EXPECT_EQ(gl_renderer_capture_display_hires(out.data(), 8 * 4 - 4, 0, 0, 8, 8), 0);
  EXPECT_GT(gl_renderer_capture_display_hires(out.data(), 16 * 4 + 2, 0, 0, 8, 8), 0);
  // The GPU read refuses rectangles outside VRAM and small capacities.
  EXPECT_EQ(gl_read_display_argb(1020, 0, 8, 8, out.data(), 64 * 4, 64 * 64, nullptr, nullptr), 0);
  EXPECT_EQ(gl_read_display_argb(0, 0, 8, 8, out.data(), 64 * 4, 10, nullptr, nullptr), 0);
  int ow = 0, oh = 0;
  EXPECT_EQ(gl_read_display_argb(0, 0, 8, 8, out.data(), 64 * 4, 64 * 64, &ow, &oh), 256);
  EXPECT_EQ(ow, 16);
  EXPECT_EQ(oh, 16);
  EXPECT_EQ(out[0], 0xFF00F800u);  // green at 248, alpha 255
}

}  // namespace
