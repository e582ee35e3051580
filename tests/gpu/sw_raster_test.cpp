#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_vram_dirty.h"

namespace {

constexpr int kPage15 = 0x100;  // 15-bit texture page at (0, 0)

struct RasterFixture : testing::Test {
  std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);
  void SetUp() override { sw_renderer_init(vram.data()); }
  uint16_t& px(int x, int y) { return vram[y * 1024 + x]; }
  // Covered columns of a row as "a-b" (or "" when empty), for colour c.
  std::string row_span(int y, uint16_t c, int x_limit = 64) {
    int first = -1, last = -1;
    for (int x = 0; x < x_limit; ++x)
      if (px(x, y) == c) {
        if (first < 0) first = x;
        last = x;
      }
    return first < 0 ? "" : std::to_string(first) + "-" + std::to_string(last);
  }
  static uint16_t hr(int x, int y) {
    int w = 0;
    const uint16_t* b = sw_hires_buffer(&w, nullptr);
    return b[static_cast<size_t>(y) * w + x];
  }
};

using SwTriangle = RasterFixture;
using SwTexel = RasterFixture;
using SwRect = RasterFixture;
using SwLine = RasterFixture;

}  // namespace

TEST_F(SwTriangle, TopLeftCoverage) {
  struct Case {
    int v[6];
    std::vector<std::string> rows;  // rows 0.. of the result
  } cases[] = {
      {{0, 0, 4, 0, 0, 4}, {"0-3", "0-2", "0-1", "0-0", ""}},
      {{0, 0, 10, 3, 2, 8}, {"", "1-3", "1-6", "1-9", "1-8", "2-6", "2-5", "2-3", ""}},
      {{0, 5, 9, 5, 20, 5}, {"", "", "", "", "", "", ""}},  // all on one row: nothing
  };
  for (const Case& c : cases) {
    std::fill(vram.begin(), vram.end(), 0);
    sw_draw_flat_triangle(c.v[0], c.v[1], c.v[2], c.v[3], c.v[4], c.v[5], 0x1F);
    for (size_t y = 0; y < c.rows.size(); ++y)
      EXPECT_EQ(row_span(static_cast<int>(y), 0x1F), c.rows[y]) << "row " << y << " of " << c.v[2];
  }
}

TEST_F(SwTriangle, ClipBoxAndVertexOrderDoNotChangeCoverage) {
  sw_set_draw_area(1, 1, 2, 2);
  sw_draw_flat_triangle(0, 4, 0, 0, 4, 0, 0x1F);
  EXPECT_EQ(row_span(0, 0x1F), "");
  EXPECT_EQ(row_span(1, 0x1F), "1-2");
  EXPECT_EQ(row_span(2, 0x1F), "1-1");
  EXPECT_EQ(row_span(3, 0x1F), "");
}

TEST_F(SwTriangle, GouraudInterpolatesIntegerChannels) {
  // Red 0 at the left, 248 at the right, along a wide flat-topped
  // triangle: 7.75 a pixel, rounded, then cut to 5 bits.
  sw_draw_gouraud_triangle(0, 0, 0, 32, 0, 0xF8, 0, 32, 0);
  EXPECT_EQ(px(0, 0) & 31, 0);
  EXPECT_EQ(px(16, 0) & 31, 15);  // 124 >> 3
  EXPECT_EQ(px(31, 0) & 31, 30);  // 240 >> 3
  EXPECT_EQ(px(0, 16) & 31, 0);
}

TEST_F(SwTriangle, SemiTransparencyAndMaskBits) {
  std::fill(vram.begin(), vram.end(), 0x7FFF);
  sw_set_semi_transparency(1, 2);
  sw_draw_flat_triangle(0, 0, 8, 0, 0, 8, 0x001F);
  EXPECT_EQ(px(1, 1), 0x7FE0);  // red 0, green 31, blue 31
  sw_set_semi_transparency(0, 0);
  px(2, 1) = 0x8000;
  sw_set_mask_bits(1, 1);
  sw_draw_flat_triangle(0, 0, 8, 0, 0, 8, 0x0001);
  EXPECT_EQ(px(2, 1), 0x8000);  // masked pixel kept
  EXPECT_EQ(px(1, 1), 0x8001);  // set-mask flag forces bit 15
}

TEST(SwBlend, FourModes) {
  const uint16_t b = 20 | 10 << 5 | 31 << 10;
  const uint16_t f = 16 | 20 << 5 | 8 << 10;
  EXPECT_EQ(blend_pixels(b, f, 0), 18 | 15 << 5 | 19 << 10);
  EXPECT_EQ(blend_pixels(b, f, 1), 31 | 30 << 5 | 31 << 10);
  EXPECT_EQ(blend_pixels(b, f, 2), 4 | 0 << 5 | 23 << 10);
  EXPECT_EQ(blend_pixels(b, f, 3), 24 | 15 << 5 | 31 << 10);
  EXPECT_EQ(blend_pixels(0x8000, 0x8000, 1), 0);  // bit 15 clear
}

TEST_F(SwTriangle, TexturedCollinearDrawsNothingInAnySurface) {
  sw_renderer_set_scale(2);
  px(0, 0) = 0x7FFF;
  sw_draw_textured_triangle(10, 10, 0, 0, 20, 20, 0, 0, 30, 30, 0, 0, 0, 0, kPage15);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(px(x, y + 100), 0);
  EXPECT_EQ(px(15, 15), 0);
  EXPECT_EQ(hr(30, 30), 0);
}

TEST_F(SwTexel, TransparencyModulationAndSemiBit) {
  // Texture row 0 of a 15-bit page: texels 0x8000, 0x0000, channel 20.
  px(0, 256) = 0x8000;
  px(1, 256) = 0x0000;
  px(2, 256) = 20 | 20 << 5 | 20 << 10;
  const int page = kPage15 | 16;  // y base 256
  std::fill(vram.begin(), vram.begin() + 1024 * 4, 0x1234);
  sw_set_semi_transparency(1, 1);
  sw_draw_textured_rect(0, 0, 3, 1, 0, 0, 0, 0, page);
  EXPECT_EQ(px(0, 0), 0x1234);  // 0x8000 blended in mode 1 adds black
  EXPECT_EQ(px(1, 0), 0x1234);  // 0x0000 transparent
  EXPECT_EQ(px(2, 0), (20 | 20 << 5 | 20 << 10));
  sw_set_semi_transparency(0, 1);
  sw_draw_textured_rect(0, 1, 1, 1, 0, 0, 0, 0, page);
  EXPECT_EQ(px(0, 1), 0x0000);  // black, bit 15 not stored
  struct Case {
    int mod, out;
  } cases[] = {{31 << 3, 31}, {8 << 3, 10}, {128, 20}};
  for (const Case& c : cases) {
    sw_set_color_modulation(c.mod, c.mod, c.mod, 0);
    sw_draw_textured_rect(0, 2, 1, 1, 2, 0, 0, 0, page);
    EXPECT_EQ(px(0, 2) & 31, c.out) << c.mod;
  }
  sw_set_color_modulation(0, 0, 0, 1);  // raw ignores modulation
  sw_draw_textured_rect(0, 3, 1, 1, 2, 0, 0, 0, page);
  EXPECT_EQ(px(0, 3) & 31, 20);
}

TEST_F(SwTexel, PagesWrapAtTheRightEdgeOfVram) {
  // 4-bit page at x base 960: u = 255 reads column 1023, nibble 3.
  px(1023, 0) = 0xA000;
  px(10, 300) = 0x0155;  // CLUT entry 10 at (0, 300)
  EXPECT_EQ(texel_fetch(255, 0, 15, 0, 300), 0x0155);
  // 8-bit page at x base 960: u = 200 reads column (960 + 100) & 1023 = 36, low byte.
  px(36, 1) = 0x3307;
  px(7, 301) = 0x0AAA;
  px(0x33, 301) = 0x0BBB;
  EXPECT_EQ(texel_fetch(200, 1, 15 | 1 << 7, 0, 301), 0x0AAA);
  EXPECT_EQ(texel_fetch(201, 1, 15 | 1 << 7, 0, 301), 0x0BBB);
  // 15-bit: texpage depth 3 reads like depth 2.
  px(965, 511) = 0x4321;
  EXPECT_EQ(texel_fetch(5, 255, 15 | 16 | 3 << 7, 0, 0), 0x4321);
}

TEST_F(SwTexel, TextureWindowMapsIntoTheWindow) {
  sw_set_texture_window(31 | 2 << 10);  // mask x 31, offset x 2
  for (int u = 0; u < 256; ++u) px(u, 0) = static_cast<uint16_t>(u + 1);
  for (int u : {0, 7, 8, 100, 255}) EXPECT_EQ(texel_fetch(u, 0, kPage15, 0, 0), ((u & 7) | 16) + 1) << u;
}

TEST_F(SwTexel, BilinearCentreAndTransparentNeighbour) {
  px(4, 0) = 0;
  px(5, 0) = 20;
  px(6, 0) = 10;
  sw_set_texture_filter(1);
  const int u[3] = {0, 255, 0}, v[3] = {0, 0, 255}, x[3] = {0, 255, 0}, y[3] = {0, 0, 255};
  sw_tri_uv_limits(x, y, u, v);  // wide limits
  EXPECT_EQ(texel_fetch_bilinear(5.5f, 0.5f, kPage15, 0, 0), 20);  // texel centre
  EXPECT_EQ(texel_fetch_bilinear(6.0f, 0.5f, kPage15, 0, 0), 15);  // half-way 20 and 10
  EXPECT_EQ(texel_fetch_bilinear(5.0f, 0.5f, kPage15, 0, 0), 20);  // neighbour 4 transparent
  EXPECT_EQ(texel_fetch_bilinear(4.5f, 0.5f, kPage15, 0, 0), 0);   // main texel transparent
}

TEST_F(SwTriangle, PreciseAnnouncementHoldsForExactlyOneTriangle) {
  sw_renderer_set_scale(2);
  // Precise first vertex at x 10.5 instead of 10 (16.16).
  sw_set_precise_triangle(1, 10 * 65536 + 32768, 0, 20 * 65536, 0, 10 * 65536, 10 * 65536);
  sw_draw_flat_rect(100, 100, 2, 2, 0x1F);  // rectangles leave the flag alone
  sw_draw_flat_triangle(10, 0, 20, 0, 10, 10, 0x3E0);
  EXPECT_EQ(hr(20, 0), 0);       // precise x 21 at scale 2: column 20 uncovered
  EXPECT_EQ(hr(21, 0), 0x3E0);
  EXPECT_EQ(px(10, 0), 0x3E0);   // the 1x pass uses the integer vertices
  sw_draw_flat_triangle(10, 0, 20, 0, 10, 10, 0x7C00);
  EXPECT_EQ(hr(20, 0), 0x7C00);  // the flag was cleared
  // Faithful mode drops announcements.
  sw_set_faithful_authority(1);
  sw_set_precise_triangle(1, 10 * 65536 + 32768, 0, 20 * 65536, 0, 10 * 65536, 10 * 65536);
  sw_draw_flat_triangle(10, 0, 20, 0, 10, 10, 0x001F);
  EXPECT_EQ(hr(20, 0), 0x001F);
}

TEST_F(SwTriangle, TexturedAffineMapping) {
  for (int u = 0; u < 16; ++u) px(u, 256) = static_cast<uint16_t>(u + 1);
  for (int u = 0; u < 16; ++u) px(u, 257) = static_cast<uint16_t>(u + 100);
  sw_draw_textured_triangle(0, 0, 0, 0, 16, 0, 16, 0, 0, 16, 0, 16, 0, 0, kPage15 | 16);
  for (int x = 0; x < 15; ++x) EXPECT_EQ(px(x, 0), x + 1) << x;
  EXPECT_EQ(px(0, 1), 100);
  EXPECT_EQ(px(13, 1), 113);
  EXPECT_EQ(px(15, 0), 16);
  EXPECT_EQ(px(16, 0), 0);  // the right edge is outside
}

TEST_F(SwRect, TexturedRectScaleTwoAndWrap) {
  sw_renderer_set_scale(2);
  for (int u = 0; u < 256; ++u) px(u, 256) = static_cast<uint16_t>(u + 1);
  sw_draw_textured_rect(0, 0, 10, 1, 250, 0, 0, 0, kPage15 | 16);
  EXPECT_EQ(px(0, 0), 251);
  EXPECT_EQ(px(5, 0), 256);
  EXPECT_EQ(px(6, 0), 1);  // u wraps to 0
  EXPECT_EQ(px(9, 0), 4);
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(hr(12 + i, j), 1);
      EXPECT_EQ(hr(18 + i, j), 4);
    }
}

TEST_F(SwRect, ScaledRectStretchesAndMirrors) {
  for (int u = 0; u < 32; ++u) px(u, 256) = static_cast<uint16_t>(u + 1);
  sw_draw_textured_rect_scaled(0, 0, 32, 1, 0, 0, 16, 1, 0, 0, kPage15 | 16);
  for (int x = 0; x < 32; ++x) EXPECT_EQ(px(x, 0), x / 2 + 1) << x;
  sw_draw_textured_rect_scaled(0, 1, 32, 1, 16, 0, 0, 1, 0, 0, kPage15 | 16);
  EXPECT_EQ(px(0, 1), 17);
  EXPECT_EQ(px(1, 1), 17);
  EXPECT_EQ(px(2, 1), 16);
  EXPECT_EQ(px(31, 1), 2);
  sw_draw_textured_rect_scaled(0, 2, 0, 1, 0, 0, 16, 1, 0, 0, kPage15 | 16);
  EXPECT_EQ(px(0, 2), 0);
}

TEST_F(SwRect, FlatRectClipsAndHonoursState) {
  sw_set_draw_area(2, 0, 5, 0);
  sw_draw_flat_rect(0, 0, 10, 3, 0x1F);
  EXPECT_EQ(row_span(0, 0x1F), "2-5");
  EXPECT_EQ(row_span(1, 0x1F), "");
  sw_set_draw_area(0, 0, 1023, 511);
  sw_set_mask_bits(1, 0);
  sw_draw_flat_rect(1020, 5, 10, 1, 0x1F);  // no wrap: clipped at the edge
  EXPECT_EQ(px(1023, 5), 0x801F);
  EXPECT_EQ(px(0, 5), 0);
}

TEST_F(SwRect, FlatRectCoveringThePictureFillsTheWideMargins) {
  sw_wide_configure(424, 52);
  sw_wide_set_target(0);
  sw_draw_flat_rect(0, 10, 320, 2, 0x7C00);
  uint32_t row[424];
  ASSERT_EQ(sw_render_wide_display(row, sizeof row, 0, 10, 1), 424);
  EXPECT_EQ(row[0], sw_rgb555_to_argb(0x7C00));
  EXPECT_EQ(row[423], sw_rgb555_to_argb(0x7C00));
  // A smaller rectangle lands shifted by the offset.
  sw_draw_flat_rect(0, 20, 10, 1, 0x001F);
  ASSERT_EQ(sw_render_wide_display(row, sizeof row, 0, 20, 1), 424);
  EXPECT_EQ(row[51], 0xFF000000u);
  EXPECT_EQ(row[52], sw_rgb555_to_argb(0x001F));
  EXPECT_EQ(row[61], sw_rgb555_to_argb(0x001F));
  EXPECT_EQ(row[62], 0xFF000000u);
}

TEST_F(SwLine, BresenhamPointsAndShading) {
  sw_draw_line(0, 0, 3, 1, 0x1F);
  EXPECT_EQ(row_span(0, 0x1F), "0-1");
  EXPECT_EQ(row_span(1, 0x1F), "2-3");
  sw_draw_line(5, 5, 5, 5, 0x3E0);
  EXPECT_EQ(row_span(5, 0x3E0), "5-5");
  sw_draw_shaded_line(0, 10, 0, 3, 10, 0xF8);
  EXPECT_EQ(px(0, 10), 0);
  EXPECT_EQ(px(1, 10), 10);
  EXPECT_EQ(px(2, 10), 20);
  EXPECT_EQ(px(3, 10), 31);
  // Reverse direction walks from the first end.
  sw_draw_line(3, 20, 0, 20, 0x1F);
  EXPECT_EQ(row_span(20, 0x1F), "0-3");
}

TEST_F(SwLine, PointsOutsideTheAreaStillGetTheirHighResolutionBlocks) {
  sw_renderer_set_scale(2);
  sw_set_draw_area(0, 0, 1, 1);
  sw_draw_line(5, 0, 5, 0, 0x1F);
  EXPECT_EQ(px(5, 0), 0);
  EXPECT_EQ(hr(10, 0), 0);  // the high-resolution clip box holds too
  sw_set_draw_area(0, 0, 1023, 511);
  sw_draw_line(-1, 0, 1, 0, 0x1F);
  EXPECT_EQ(px(0, 0), 0x1F);
  EXPECT_EQ(hr(0, 0), 0x1F);
  EXPECT_EQ(hr(3, 1), 0x1F);
}

TEST_F(SwTriangle, WidePassMapsThroughOffsetAndView) {
  sw_wide_configure(424, 52);
  sw_wide_set_view(0, 7, 8, 9);  // disabled: shift and pads are stored as 0
  sw_wide_set_target(320);       // display base 320
  sw_draw_flat_triangle(320, 0, 330, 0, 320, 10, 0x1F);
  uint32_t row[424];
  ASSERT_EQ(sw_render_wide_display(row, sizeof row, 320, 0, 1), 424);
  EXPECT_EQ(row[51], 0xFF000000u);
  EXPECT_EQ(row[52], sw_rgb555_to_argb(0x1F));  // base lands at the offset
  EXPECT_EQ(row[61], sw_rgb555_to_argb(0x1F));
  EXPECT_EQ(row[62], 0xFF000000u);
  sw_wide_set_view(1, 7, 60, 0);  // shift 7, left pad 60
  sw_draw_flat_triangle(320, 20, 330, 20, 320, 30, 0x3E0);
  ASSERT_EQ(sw_render_wide_display(row, sizeof row, 320, 20, 1), 424);
  EXPECT_EQ(row[59], 0xFF000000u);  // inside the pad
  EXPECT_EQ(row[60], sw_rgb555_to_argb(0x3E0));
  EXPECT_EQ(row[68], sw_rgb555_to_argb(0x3E0));
  EXPECT_EQ(row[69], 0xFF000000u);
  // Without a target only 1x is drawn.
  sw_wide_disable_target();
  sw_draw_flat_triangle(320, 40, 330, 40, 320, 50, 0x7C00);
  ASSERT_EQ(sw_render_wide_display(row, sizeof row, 320, 40, 1), 424);
  EXPECT_EQ(row[52], 0xFF000000u);
  EXPECT_EQ(px(320, 40), 0x7C00);
}

TEST_F(SwTriangle, WritesMarkDirtyRowsOfTheBoundImageOnly) {
  gpu_vram_dirty_set_tracking(1);
  gpu_vram_dirty_clear();
  sw_renderer_set_scale(2);
  sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x1F);  // rows 0-3 at 1x
  EXPECT_EQ(gpu_vram_dirty_row_count(), 4u);
  sw_draw_line(0, 100, 5, 100, 0x1F);
  sw_draw_flat_rect(0, 200, 3, 2, 0x1F);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 7u);
}
