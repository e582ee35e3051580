// Textured triangles and rectangles that draw over their own texture page: the per-pixel
// walk reads each texel after the pixels before it in the row are written,
// so a pixel can show a texel its own row wrote a moment before. The span
// kernels must draw exactly that picture. Each case draws a triangle or a
// rectangle whose texel reads cross its pixels (the texels of a row lie in
// the same VRAM row, at every offset of the primitive against them), with
// the per-pixel routines and with the span kernels, from the same VRAM.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gpu/gpu_sw_renderer.h"
#include "tests/speed/xorshift_rng.h"

namespace {

struct Case {
  const char* name;
  int semi, mode, check;
  int mod;      // 0 none (128), 1 one colour, 2 a colour per vertex
  int u_span;   // texel columns across the triangle's 64 pixels (negative: mirrored)
  int depth = 1;  // 0 4-bit, 1 8-bit, 2 15-bit page
};

constexpr int kPageX = 640;  // texture page 10: its texels from byte 1280 of each row
constexpr int kTop = 20;

std::vector<uint16_t> start_vram() {
  std::vector<uint16_t> v(1024 * 512);
  Rng rng{0x2468ACE1u};
  for (uint16_t& p : v) p = static_cast<uint16_t>(rng.next());
  // A CLUT far from the triangles: some transparent entries, some with bit 15.
  for (int i = 0; i < 256; ++i)
    v[500 * 1024 + i] = static_cast<uint16_t>(i % 17 == 0 ? 0 : (i * 0x0123 + 0x0421) & 0xFFFF);
  return v;
}

void draw(const Case& c, int x0) {
  sw_set_draw_area(0, 0, 1023, 511);
  sw_set_semi_transparency(c.semi, c.mode);
  sw_set_mask_bits(c.check, c.check);
  const int texpage = 10 | c.depth << 7;
  const int u0 = c.u_span < 0 ? -c.u_span : 0, u1 = c.u_span < 0 ? 0 : c.u_span;
  if (c.mod == 2) {
    sw_draw_shaded_textured_triangle(x0, kTop, u0, kTop, 0x804020, x0 + 64, kTop, u1, kTop, 0x20C0FF, x0,
                                     kTop + 64, u0, kTop + 64, 0xFF8060, 0, 500, texpage, 0);
  } else {
    if (c.mod == 1)
      sw_set_color_modulation(200, 90, 150, 0);
    else
      sw_set_color_modulation(128, 128, 128, 0);
    sw_draw_textured_triangle(x0, kTop, u0, kTop, x0 + 64, kTop, u1, kTop, x0, kTop + 64, u0, kTop + 64, 0, 500,
                              texpage);
  }
}

TEST(SpanTexelOrder, TrianglesOverTheirOwnTexelsMatchTheReferenceAtEveryOffset) {
  const Case cases[] = {
      {"plain", 0, 0, 0, 0, 64},
      {"plain, mirrored", 0, 0, 0, 0, -64},
      {"two texels a pixel", 0, 0, 0, 0, 128},
      {"half a texel a pixel", 0, 0, 0, 0, 32},
      {"blend mode 0", 1, 0, 0, 0, 64},
      {"blend mode 2, mask check", 1, 2, 1, 0, -64},
      {"one modulation colour, mask check", 0, 0, 1, 1, 64},
      {"a colour per vertex, blend mode 1", 1, 1, 0, 2, 64},
      {"4-bit", 0, 0, 0, 0, 64, 0},
      {"4-bit, four texels a pixel, mask check", 0, 0, 1, 0, 255, 0},
      {"15-bit, two texels a pixel", 0, 0, 0, 0, 128, 2},
      {"15-bit, half a texel a pixel", 0, 0, 0, 0, 32, 2},
      {"15-bit, mirrored, blend mode 3", 1, 3, 0, 1, -128, 2},
      // Just under a texel a pixel from texel 0: the coordinates' bounds
      // reach below -0.5 but not -1, so the texel box holds and decides,
      // at each offset, whether the rows are drawn in order.
      {"just under a texel a pixel", 0, 0, 0, 0, 63},
      {"just under a texel a pixel, mirrored, mask check", 0, 0, 1, 0, -63},
      {"4-bit, just under a texel a pixel", 0, 0, 0, 0, 63, 0},
      {"15-bit, just under a texel a pixel, blend mode 0", 1, 0, 0, 0, 63, 2},
  };
  const std::vector<uint16_t> start = start_vram();
  std::vector<uint16_t> vram(start.size());
  sw_renderer_init(vram.data());
  sw_renderer_set_scale(1);
  int mismatches = 0;
  for (const Case& c : cases) {
    // Pixel x reads byte 2 * kPageX + u (8-bit; u / 2 for 4-bit, 2u for
    // 15-bit); the pixels of a row are bytes 2x, 2x + 1: every offset from
    // well left to well right of the crossing.
    for (int x0 = kPageX - 80; x0 <= kPageX + 40; ++x0) {
      std::vector<uint16_t> pictures[2];
      for (int reference = 0; reference < 2; ++reference) {
        vram = start;
        sw_set_reference_raster(reference);
        draw(c, x0);
        pictures[reference] = vram;
      }
      sw_set_reference_raster(0);
      if (pictures[0] != pictures[1] && ++mismatches <= 10) ADD_FAILURE() << c.name << ", triangle at x " << x0;
    }
  }
  EXPECT_EQ(mismatches, 0);
  ASSERT_TRUE(start != vram) << "the triangles drew nothing";
}

struct RectCase {
  const char* name;
  int semi, mode, check;
  int mod;     // 0 none (128), 1 one colour, 2 raw
  int u_span;  // texel columns across the rectangle's 64 pixels (negative: mirrored); 64 a plain sprite
  int depth;
};

void draw_rect(const RectCase& c, int x0) {
  sw_set_draw_area(0, 0, 1023, 511);
  sw_set_semi_transparency(c.semi, c.mode);
  sw_set_mask_bits(c.check, c.check);
  if (c.mod == 0)
    sw_set_color_modulation(128, 128, 128, 0);
  else
    sw_set_color_modulation(200, 90, 150, c.mod == 2);
  const int texpage = 10 | c.depth << 7;
  // Rows kTop.. read texel rows kTop..: each row its own VRAM row.
  if (c.u_span == 64) {
    sw_draw_textured_rect(x0, kTop, 64, 24, 0, kTop, 0, 500, texpage);
  } else {
    const int u0 = c.u_span < 0 ? -c.u_span - 1 : 0, u1 = c.u_span < 0 ? -1 : c.u_span;
    sw_draw_textured_rect_scaled(x0, kTop, 64, 24, u0, kTop, u1, kTop + 24, 0, 500, static_cast<uint16_t>(texpage));
  }
}

}  // namespace

// The rectangles' rows are drawn a batch at a time: every texel still read
// after the pixels before it in its row and every row before it.
TEST(SpanTexelOrder, RectanglesOverTheirOwnTexelsMatchTheReferenceAtEveryOffset) {
  const RectCase cases[] = {
      {"8-bit sprite", 0, 0, 0, 0, 64, 1},
      {"8-bit sprite, blend mode 0, one modulation colour", 1, 0, 0, 1, 64, 1},
      {"8-bit sprite, blend mode 2, mask check, raw", 1, 2, 1, 2, 64, 1},
      {"8-bit, two texels a pixel", 0, 0, 0, 0, 128, 1},
      {"8-bit, mirrored, mask check", 0, 0, 1, 1, -64, 1},
      {"4-bit sprite", 0, 0, 0, 0, 64, 0},
      {"4-bit, four texels a pixel, blend mode 1", 1, 1, 0, 0, 255, 0},
      {"15-bit sprite, blend mode 3", 1, 3, 0, 1, 64, 2},
      {"15-bit, half a texel a pixel", 0, 0, 0, 0, 32, 2},
  };
  const std::vector<uint16_t> start = start_vram();
  std::vector<uint16_t> vram(start.size());
  sw_renderer_init(vram.data());
  sw_renderer_set_scale(1);
  int mismatches = 0;
  for (const RectCase& c : cases) {
    for (int x0 = kPageX - 80; x0 <= kPageX + 40; ++x0) {
      std::vector<uint16_t> pictures[2];
      for (int reference = 0; reference < 2; ++reference) {
        vram = start;
        sw_set_reference_raster(reference);
        draw_rect(c, x0);
        pictures[reference] = vram;
      }
      sw_set_reference_raster(0);
      if (pictures[0] != pictures[1] && ++mismatches <= 10) ADD_FAILURE() << c.name << ", rectangle at x " << x0;
    }
  }
  EXPECT_EQ(mismatches, 0);
  ASSERT_TRUE(start != vram) << "the rectangles drew nothing";
}
