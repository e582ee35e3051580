/*
 * Checks the software renderer's settings, its rectangle operations on VRAM, the conversion to
 * display pixels and the separate wide surfaces. The renderer works directly in the fixture's 1024
 * x 512 vector, so tests plant and read pixels there without calling it. Above scale 1 it also
 * keeps an enlarged buffer in which each VRAM pixel is a square block, and writes made through the
 * renderer must reach both. Pixels planted straight into the vector reach only the 1x image.
 * Dirty-row tracking is shared state too, so tests that count rows switch it on and clear it
 * first.
 */
#include <gtest/gtest.h>

#include <vector>

#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_vram_dirty.h"

namespace {

// The vector owns the image and the renderer works through the pointer given in SetUp, so the
// vector must not be resized during a test.
struct SwFixture : testing::Test {
  std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);
  void SetUp() override { sw_renderer_init(vram.data()); }
  // Does not wrap: x must be 0 to 1023 and y 0 to 511.
  uint16_t& px(int x, int y) { return vram[y * 1024 + x]; }
  // Call it only at scale 2 or more, since the buffer pointer is null at scale 1. The row length
  // comes from the renderer because it changes with the scale.
  static uint16_t hr(int x, int y) {
    int w = 0;
    const uint16_t* b = sw_hires_buffer(&w, nullptr);
    return b[static_cast<size_t>(y) * w + x];
  }
};

using SwState = SwFixture;
using SwVram = SwFixture;
using SwWide = SwFixture;

}  // namespace

TEST_F(SwState, DrawAreaIsClampedAndMayBeEmpty) {
  // Each edge is clamped on its own and the pairs are not swapped. The first case ends with top
  // 511 and bottom 0, an empty area that is kept as it is.
  struct Case {
    int in[4], out[4];
  } cases[] = {
      {{-5, 600, 2000, -1}, {0, 511, 1023, 0}},
      {{10, 20, 5, 6}, {10, 20, 5, 6}},
  };
  int d[4];
  // Before any call, the area reaches the last column and row of VRAM.
  sw_get_draw_area(&d[0], &d[1], &d[2], &d[3]);
  EXPECT_EQ(d[2], 1023);
  EXPECT_EQ(d[3], 511);
  for (const Case& c : cases) {
    sw_set_draw_area(c.in[0], c.in[1], c.in[2], c.in[3]);
    sw_get_draw_area(&d[0], &d[1], &d[2], &d[3]);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(d[i], c.out[i]);
  }
}

TEST_F(SwState, FaithfulModeMasksTheFilterButKeepsTheRequest) {
  EXPECT_EQ(sw_set_faithful_authority(1), 0);
  EXPECT_EQ(sw_set_texture_filter(1), 1);
  // The filter in effect reads 0 while faithful mode is on, yet the request is remembered and
  // returns at once when the mode ends.
  EXPECT_EQ(sw_texture_filter(), 0);
  EXPECT_EQ(sw_set_faithful_authority(0), 1);
  EXPECT_EQ(sw_texture_filter(), 1);
  EXPECT_EQ(sw_faithful_authority(), 0);
  EXPECT_EQ(sw_set_texture_filter(5), 1);
}

TEST_F(SwState, PerspectiveAnnouncementsAreCountedOnlyWithPositiveWeights) {
  // One zero weight is enough to leave the announcement uncounted.
  sw_set_perspective_triangle(1, 1.0f, 0.0f, 1.0f);
  EXPECT_EQ(sw_perspective_triangle_count(), 0);
  sw_set_perspective_triangle(0, 1.0f, 1.0f, 1.0f);
  EXPECT_EQ(sw_perspective_triangle_count(), 0);
  sw_set_faithful_authority(1);
  sw_set_perspective_triangle(1, 0.5f, 0.5f, 0.5f);  // counted in faithful mode too
  EXPECT_EQ(sw_perspective_triangle_count(), 1);
}

TEST_F(SwState, ScaleIsClampedAndAllocatesABlackBuffer) {
  struct Case {
    // The scale is held to 1 to 4, so 9 becomes 4 and -3 becomes 1. At scale 1 there is no buffer,
    // but the size is still reported as 1024 x 512.
    int in, scale, w, h;
    bool buffer;
  } cases[] = {{9, 4, 4096, 2048, true}, {0, 1, 1024, 512, false}, {2, 2, 2048, 1024, true},
               {1, 1, 1024, 512, false}, {-3, 1, 1024, 512, false}, {3, 3, 3072, 1536, true}};
  for (const Case& c : cases) {
    sw_renderer_set_scale(c.in);
    int w = 0, h = 0;
    const uint16_t* b = sw_hires_buffer(&w, &h);
    EXPECT_EQ(sw_renderer_scale(), c.scale) << c.in;
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(b != nullptr, c.buffer);
  }
  // init leaves the scale alone
  sw_renderer_init(vram.data());
  // The last case set 3, and a new init must not bring it back to 1.
  EXPECT_EQ(sw_renderer_scale(), 3);
}

TEST_F(SwVram, FillWrapsAtTheRightEdgeAndIgnoresMaskRules) {
  px(1021, 7) = 0x8001;
  px(12, 7) = 0x1234;
  sw_set_mask_bits(1, 1);
  // 16 pixels from column 1020 cover 1020 to 1023 and then 0 to 11, so column 12 keeps its value.
  // The planted 0x8001 would survive if the mask check applied, and bit 15 would be set in the
  // result if the set rule did.
  sw_fill_rect(1020, 7, 16, 1, 0x03E0);
  for (int x = 1020; x < 1024; ++x) EXPECT_EQ(px(x, 7), 0x03E0) << x;
  for (int x = 0; x < 12; ++x) EXPECT_EQ(px(x, 7), 0x03E0) << x;
  EXPECT_EQ(px(12, 7), 0x1234);
  EXPECT_EQ(px(1019, 7), 0);
  EXPECT_EQ(px(1020, 8), 0);
}

TEST_F(SwVram, FillWrapsVerticallyAndMarksRows) {
  gpu_vram_dirty_set_tracking(1);
  gpu_vram_dirty_clear();
  // Four rows from 510 are 510, 511, 0 and 1, each counted once.
  sw_fill_rect(100, 510, 2, 4, 0x7C00);
  EXPECT_EQ(px(100, 511), 0x7C00);
  EXPECT_EQ(px(101, 1), 0x7C00);
  EXPECT_EQ(px(100, 2), 0);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 4u);
}

TEST_F(SwVram, FillAtScaleTwoCoversTheBlocks) {
  sw_renderer_set_scale(2);
  sw_fill_rect(1023, 511, 2, 2, 0x001F);  // wraps in both directions
  // VRAM pixel (1023, 511) is the block starting at (2046, 1022), and the wrapped corner is the
  // block at (0, 0). Buffer column 2 belongs to VRAM column 1, which the fill does not reach.
  EXPECT_EQ(hr(2046, 1022), 0x001F);
  EXPECT_EQ(hr(2047, 1023), 0x001F);
  EXPECT_EQ(hr(0, 0), 0x001F);
  EXPECT_EQ(hr(1, 1), 0x001F);
  EXPECT_EQ(hr(2, 0), 0);
  EXPECT_EQ(hr(0, 2), 0);
}

TEST_F(SwVram, CopyRespectsTheMaskCheckAtOneXAndAtScaleTwo) {
  for (int scale : {1, 2}) {
    std::fill(vram.begin(), vram.end(), 0);
    sw_renderer_set_scale(scale);
    // Switches off the rules the scale 1 pass left on, so both passes set up their pixels alike.
    sw_set_mask_bits(0, 0);
    // Source row: 4 pixels 1..4, the second with its own mask bit.
    const uint16_t src[4] = {1, 0x8002, 3, 4};
    sw_vram_transfer_in(10, 20, 4, 1, src);
    // Destination: the third pixel is masked.
    sw_vram_write(102, 30, 0x8000 | 0x0155);
    // The first flag sets bit 15 on what is written, so 1 becomes 0x8001. The second protects
    // destination pixels that already have it, so 0x8155 stays.
    sw_set_mask_bits(1, 1);
    sw_copy_rect(10, 20, 100, 30, 4, 1);
    EXPECT_EQ(px(100, 30), 0x8001);
    EXPECT_EQ(px(101, 30), 0x8002);
    EXPECT_EQ(px(102, 30), 0x8155);  // untouched
    EXPECT_EQ(px(103, 30), 0x8004);
    if (scale == 2) {
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
          EXPECT_EQ(hr(200 + i, 60 + j), 0x8001);
          EXPECT_EQ(hr(204 + i, 60 + j), 0x8155);
          EXPECT_EQ(hr(206 + i, 60 + j), 0x8004);
        }
    }
  }
}

TEST_F(SwVram, CopyDownOverlappingRowsRepeatsAlreadyCopiedRows) {
  px(0, 0) = 0xA;
  px(0, 1) = 0xB;
  // Rows are copied from the top down: row 0 replaces 0xB in row 1, and row 2 then receives that
  // new row 1. The 0xB is lost.
  sw_copy_rect(0, 0, 0, 1, 1, 2);
  EXPECT_EQ(px(0, 1), 0xA);
  EXPECT_EQ(px(0, 2), 0xA);
  // Horizontal overlap is safe: each source row is read whole first.
  for (int x = 0; x < 4; ++x) px(x, 5) = static_cast<uint16_t>(x + 1);
  sw_copy_rect(0, 5, 1, 5, 4, 1);
  EXPECT_EQ(px(1, 5), 1);
  EXPECT_EQ(px(4, 5), 4);
  // Wrapping source and destination.
  px(1023, 511) = 0x77;
  sw_copy_rect(1023, 511, 1022, 0, 2, 1);
  EXPECT_EQ(px(1022, 0), 0x77);
}

TEST_F(SwVram, WholeVramUploadAtScaleTwoIsAnExactEnlargement) {
  sw_renderer_set_scale(2);
  std::vector<uint16_t> img(1024 * 512);
  // The multiplier scatters the values, so a row or column copied to the wrong place does not
  // match its neighbour by chance.
  for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint16_t>(i * 2654435761u >> 7);
  gpu_vram_dirty_set_tracking(1);
  gpu_vram_dirty_clear();
  sw_vram_transfer_in(0, 0, 1024, 512, img.data());
  EXPECT_EQ(vram, img);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
  int w = 0, h = 0;
  const uint16_t* b = sw_hires_buffer(&w, &h);
  ASSERT_EQ(w, 2048);
  ASSERT_EQ(h, 1024);
  // ASSERT stops at the first mismatch; there are 2048 x 1024 pixels to compare.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      ASSERT_EQ(b[static_cast<size_t>(y) * w + x], img[(y / 2) * 1024 + x / 2]) << x << "," << y;
}

TEST_F(SwVram, WrappingUploadAndDownloadKeepRectangleOrder) {
  for (int scale : {1, 3}) {
    sw_renderer_set_scale(scale);
    // The first four values go to columns 1022, 1023, 0 and 1 of row 511 and the last four to the
    // same columns of row 0, so 8 lands at (1, 0).
    const uint16_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};  // 4 x 2 at (1022, 511)
    sw_vram_transfer_in(1022, 511, 4, 2, in);
    EXPECT_EQ(px(1022, 511), 1);
    EXPECT_EQ(px(1023, 511), 2);
    EXPECT_EQ(px(0, 511), 3);
    EXPECT_EQ(px(1, 0), 8);
    uint16_t out[8] = {};
    sw_vram_transfer_out(1022, 511, 4, 2, out);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], in[i]);
    if (scale == 3) {
      // At scale 3, pixel (1, 0) is the block from (3, 0) to (5, 2), so these are two opposite
      // corners.
      EXPECT_EQ(hr(3, 0), 8);
      EXPECT_EQ(hr(5, 2), 8);
      EXPECT_EQ(hr(3069, 1535), 2);
    }
  }
  // Non-positive sizes and null pointers do nothing.
  sw_vram_transfer_in(0, 0, 0, 5, nullptr);
  sw_vram_transfer_out(0, 0, 5, -1, nullptr);
}

TEST_F(SwVram, PixelAccessWrapsAndWritesTheBlock) {
  sw_renderer_set_scale(2);
  sw_set_mask_bits(1, 1);
  sw_vram_write(1024 + 5, 512 + 6, 0x8123);  // no mask rules
  EXPECT_EQ(px(5, 6), 0x8123);
  // A negative x wraps as well: -1019 comes back to column 5.
  EXPECT_EQ(sw_vram_read(5 - 1024, 6 + 512), 0x8123);
  EXPECT_EQ(hr(10, 12), 0x8123);
  EXPECT_EQ(hr(11, 13), 0x8123);
}

TEST_F(SwVram, DisplayConversion) {
  // Red is the low five bits and ends up in bits 16 to 23. Five bits widen to eight by repeating
  // the top ones: 16 gives 0x80 + 4 = 0x84, and 31 gives 0xFF. Bit 15 is ignored and alpha is
  // 0xFF.
  struct Case {
    uint16_t in;
    uint32_t out;
  } cases[] = {{0x801F, 0xFFFF0000}, {0x7FFF, 0xFFFFFFFF}, {0x0001, 0xFF080000},
               {0x0010, 0xFF840000}, {0x0000, 0xFF000000}, {0x7C00, 0xFF0000FF}};
  for (size_t i = 0; i < std::size(cases); ++i) px(static_cast<int>(i), 0) = cases[i].in;
  uint32_t out[2][8] = {};
  EXPECT_EQ(sw_render_display(&out[0][0], sizeof out[0], 0, 0, 6, 1), 6);
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(out[0][i], cases[i].out) << i;
  EXPECT_EQ(sw_render_display(&out[0][0], 32, 0, 0, 0, 1), 0);
  // Pitch and wrap: a 2 x 2 window at (1023, 511).
  px(1023, 511) = 0x001F;
  px(0, 0) = 0x7C00;
  // The pitch is in bytes. The lower right pixel of this window wraps to VRAM (0, 0), hence blue.
  EXPECT_EQ(sw_render_display(&out[0][0], sizeof out[0], 1023, 511, 2, 2), 4);
  EXPECT_EQ(out[0][0], 0xFFFF0000u);
  EXPECT_EQ(out[1][1], 0xFF0000FFu);
}

TEST_F(SwVram, HiresDisplayReadsTheBufferOrFallsBack) {
  px(3, 4) = 0x03E0;
  uint32_t out[4][4] = {};
  // With no enlarged buffer the pixel comes from VRAM, and the count is that of the 1x image.
  EXPECT_EQ(sw_render_display_hires(&out[0][0], sizeof out[0], 3, 4, 1, 1), 1);
  EXPECT_EQ(out[0][0], 0xFF00FF00u);
  sw_renderer_set_scale(2);  // the new buffer is black
  // Position and size stay in VRAM units, so 2 x 2 gives 4 x 4 = 16 output pixels. The green pixel
  // is missing because changing the scale does not copy VRAM into the new buffer.
  EXPECT_EQ(sw_render_display_hires(&out[0][0], sizeof out[0], 3, 4, 2, 2), 16);
  EXPECT_EQ(out[0][0], 0xFF000000u);
  sw_fill_rect(3, 4, 1, 1, 0x001F);
  EXPECT_EQ(sw_render_display_hires(&out[0][0], sizeof out[0], 3, 4, 2, 2), 16);
  EXPECT_EQ(out[1][1], 0xFFFF0000u);
  EXPECT_EQ(out[1][2], 0xFF000000u);
}

TEST_F(SwWide, SurfacesAreKeptPerBaseUntilTheWidthChanges) {
  sw_renderer_set_scale(2);
  sw_wide_configure(424, 52);
  sw_wide_set_target(0);
  // 424 x 512 at scale 2.
  std::vector<uint32_t> dump(848 * 1024);
  int w = 0, h = 0;
  sw_wide_clear(0, 0, 1, 0x001F);
  ASSERT_EQ(sw_wide_dump_full(dump.data(), static_cast<int>(dump.size()), &w, &h, 0), 848 * 1024);
  EXPECT_EQ(w, 848);
  EXPECT_EQ(h, 1024);
  EXPECT_EQ(dump[0], 0xFFFF0000u);
  EXPECT_EQ(dump[848 * 2], 0xFF000000u);  // row 2 (VRAM row 1) untouched
  // Too small a buffer: nothing.
  EXPECT_EQ(sw_wide_dump_full(dump.data(), 100, &w, &h, 0), 0);
  sw_wide_configure(424, 40);  // same width: kept
  EXPECT_EQ(sw_wide_dump_full(dump.data(), static_cast<int>(dump.size()), &w, &h, 0), 848 * 1024);
  sw_wide_configure(400, 40);  // new width: freed
  EXPECT_EQ(sw_wide_dump_full(dump.data(), static_cast<int>(dump.size()), &w, &h, 0), 0);
}

TEST_F(SwWide, AFifthBaseGetsNoSurfaceAndReadOutsOnlySearch) {
  sw_wide_configure(400, 40);
  uint32_t row[400];
  EXPECT_EQ(sw_render_wide_display(row, sizeof row, 7, 0, 1), 0);  // never created
  // Clearing creates the surface for a base. These four take all the places, so base 100 is
  // dropped and the earlier ones remain readable.
  for (int base : {0, 320, 640, 960}) sw_wide_clear(base, 0, 1, 1);
  sw_wide_clear(100, 0, 1, 1);
  EXPECT_EQ(sw_render_wide_display(row, sizeof row, 100, 0, 1), 0);
  EXPECT_EQ(sw_render_wide_display(row, sizeof row, 960, 0, 1), 400);
  EXPECT_EQ(row[0], sw_rgb555_to_argb(1));
  // A scale change frees every surface but keeps the width.
  sw_renderer_set_scale(1);
  EXPECT_EQ(sw_render_wide_display(row, sizeof row, 960, 0, 1), 0);
}

TEST_F(SwWide, ClearMarginsNeedsAMarginBelowHalfTheWidth) {
  uint32_t row[100];
  struct Case {
    // Offset 0 leaves no margin, and two margins of 50 would leave no picture in a width of 100.
    // In both cases not even a surface is created, so the read-out gives 0.
    int width, offset;
    bool cleared;
  } cases[] = {{100, 0, false}, {100, 50, false}, {100, 10, true}};
  for (const Case& c : cases) {
    // Going through width 0 frees the surfaces of the previous case, which the same width would
    // have kept.
    sw_wide_configure(0, 0);
    sw_wide_configure(c.width, c.offset);
    sw_wide_clear_margins(0, 5, 1, 0x7FFF, 3);
    ASSERT_EQ(sw_render_wide_display(row, sizeof row, 0, 5, 1), c.cleared ? 100 : 0);
    if (c.cleared) {
      EXPECT_EQ(row[0], 0xFFFFFFFFu);
      // With offset 10 the margins are columns 0 to 9 and 90 to 99; what lies between stays black.
      EXPECT_EQ(row[9], 0xFFFFFFFFu);
      EXPECT_EQ(row[10], 0xFF000000u);
      EXPECT_EQ(row[89], 0xFF000000u);
      EXPECT_EQ(row[90], 0xFFFFFFFFu);
    }
  }
}
