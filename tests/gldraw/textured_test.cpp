// Textured drawing on the GPU against the software renderer: the same GP0
// streams, VRAM compared after the CPU copy is brought up to date, at
// internal scales 1, 2 and 4. Raw and 128-modulated sprites and 1:1 quads in
// the three colour modes, with texture windows, cut-out texels, the mask
// bits and the four semi-transparency modes are exact; other modulation
// colours are within one 5-bit step with the same coverage. The software
// renderer never stores a texel's STP bit while the GPU keeps it as the
// mask bit (as the console does), so STP texels are compared with mask-set
// on, and the STP-to-mask rule is checked against the texels themselves.
// Triangles whose texels do not map 1:1 pick their texels from the plane of
// u and v at the 1x read-back sample, the same at every scale.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/gldraw/stream.h"
#include "tests/glvram/gl_fixture.h"

namespace {

using namespace gldraw;
using gltest::GlFixture;
using gltest::first_difference;

// The textures every stream starts with: a 4-bit page at (640, 0), an 8-bit
// page at (768, 0), a 15-bit page at (896, 256), a 16-entry CLUT at (0, 480)
// and a 256-entry CLUT at (0, 481), and a background of random colours.
struct Textures {
  std::vector<uint16_t> idx4 = random_words(64 * 64, 11, 0, 0);
  std::vector<uint16_t> idx8 = random_words(128 * 64, 12, 0, 0);
  std::vector<uint16_t> tex15 = random_words(128 * 64, 13, 9, 4);
  std::vector<uint16_t> clut4 = random_words(16, 14, 5, 3);
  std::vector<uint16_t> clut8 = random_words(256, 15, 7, 3);
  std::vector<uint16_t> back = random_words(320 * 240, 16, 0, 0);

  std::string text() const {
    std::vector<uint16_t> b = back;
    for (uint16_t& w : b) w &= 0x7FFF;
    return upload_words(640, 0, 64, 64, idx4) + upload_words(768, 0, 128, 64, idx8) +
           upload_words(896, 256, 128, 64, tex15) + upload_words(0, 480, 16, 1, clut4) +
           upload_words(0, 481, 256, 1, clut8) + upload_words(0, 0, 320, 240, b);
  }
  // The texel (u, v) of a page as the console reads it, window applied.
  uint16_t texel(int depth, int u, int v, int mx = 0, int my = 0, int ox = 0, int oy = 0) const {
    u &= 255;
    v &= 255;
    u = (u & ~(mx * 8)) | ((ox & mx) * 8);
    v = (v & ~(my * 8)) | ((oy & my) * 8);
    if (depth == 2) return tex15[static_cast<size_t>(v) * 128 + (u & 127)];
    if (depth == 1) return clut8[(idx8[static_cast<size_t>(v) * 128 + u / 2] >> ((u & 1) * 8)) & 255];
    return clut4[(idx4[static_cast<size_t>(v) * 64 + u / 4] >> ((u & 3) * 4)) & 15];
  }
};

struct Page {
  int x, y, depth;
};
constexpr Page kPages[3] = {{640, 0, 0}, {768, 0, 1}, {896, 256, 2}};

// Sprites of every GP0 size and quads at 1:1 in the three modes, raw or
// modulated with `rgb`, semi-transparent in `semi_mode` when >= 0.
std::string sprites_and_quads(uint32_t rgb, bool raw, int semi_mode) {
  std::string s;
  const bool semi = semi_mode >= 0;
  int y = 8;
  for (const Page& p : kPages) {
    const uint32_t page = tpage(p.x, p.y, semi ? semi_mode : 0, p.depth);
    s += draw_mode(page);
    const int clut_y = p.depth == 0 ? 480 : 481;
    s += sprite(8, y, 40, 30, 3, 5, 0, clut_y, raw, semi, rgb);
    s += sprite(56, y, 16, 16, 17, 9, 0, clut_y, raw, semi, rgb);
    s += sprite(80, y, 8, 8, 60, 40, 0, clut_y, raw, semi, rgb);
    s += sprite(96, y, 33, 7, 120, 50, 0, clut_y, raw, semi, rgb);  // u runs past 127 in the 15-bit page's width
    s += quad_1to1(140, y, 48, 36, 7, 2, 0, clut_y, page, raw, semi, rgb);
    s += quad_1to1(200, y, 20, 44, 90, 11, 0, clut_y, page, raw, semi, rgb);
    y += 52;
  }
  return s;
}

std::string windowed() {
  std::string s;
  int y = 200;
  for (const Page& p : kPages) {
    const uint32_t page = tpage(p.x, p.y, 0, p.depth);
    const int clut_y = p.depth == 0 ? 480 : 481;
    s += draw_mode(page) + window(0x1E, 0x1C, 0x03, 0x05);
    s += sprite(8, y, 64, 40, 2, 1, 0, clut_y, true, false);
    s += quad_1to1(90, y, 60, 40, 30, 20, 0, clut_y, page, true, false);
    s += window(0x18, 0, 0x08, 0) + sprite(170, y, 70, 12, 0, 0, 0, clut_y, true, false);
    s += window(0, 0, 0, 0);
    y += 48;
  }
  return s;
}

struct Case {
  const char* name;
  std::string stream;
  bool exact;  // else: same coverage, colour within one 5-bit step
};

std::vector<Case> cases(const Textures& t) {
  std::vector<Case> c;
  const std::string base = t.text();
  c.push_back({"raw_mask_set", base + mask_bits(1, 0) + sprites_and_quads(0x808080, true, -1) + windowed(), true});
  c.push_back({"modulated_128", base + mask_bits(1, 0) + sprites_and_quads(0x808080, false, -1), true});
  for (int mode = 0; mode < 4; ++mode) {
    c.push_back({"semi_raw_texels", base + mask_bits(1, 0) + sprites_and_quads(0x808080, true, mode), true});
    c.push_back({"semi_flat",
                 base + hex_line({0xE1000000u | static_cast<uint32_t>(mode << 5)}) +
                     hex_line({0x62000000u | 0x70A0F0u, yx(10, 10), yx(200, 100)}) +
                     hex_line({0x22000000u | 0x3050F0u, yx(20, 120), yx(220, 120), yx(20, 230)}),
                 true});
  }
  // The mask check: texels land only where the background has no mask bit.
  std::vector<uint16_t> masked = random_words(256 * 128, 21, 0, 2);
  c.push_back({"mask_check",
               base + upload_words(0, 0, 256, 128, masked) + mask_bits(1, 1) +
                   sprites_and_quads(0x808080, true, -1) + mask_bits(1, 1) + sprites_and_quads(0x808080, true, 1),
               true});
  c.push_back({"modulated_other", base + mask_bits(1, 0) + sprites_and_quads(0x40A0F0, false, -1), false});
  c.push_back({"modulated_other_semi", base + mask_bits(1, 0) + sprites_and_quads(0x90C030, false, 0), false});
  return c;
}

class TexturedExact : public GlFixture, public ::testing::WithParamInterface<int> {};

TEST_P(TexturedExact, StreamsMatchTheSoftwareRenderer) {
  const int scale = GetParam();
  const Textures tex;
  for (const Case& c : cases(tex)) {
    SCOPED_TRACE(c.name);
    std::string error;
    const std::vector<uint16_t> sw = run(c.stream, 1, REPLAY_SOFTWARE, nullptr, &error);
    ASSERT_FALSE(sw.empty()) << error;
    const std::vector<uint16_t> gl = run(c.stream, scale, REPLAY_OPENGL, window_, &error);
    ASSERT_FALSE(gl.empty()) << error;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    if (c.exact) {
      EXPECT_EQ(first_difference(sw, gl), "");
      continue;
    }
    int far = 0, mask = 0, changed = 0;
    const std::vector<uint16_t> before = run(tex.text(), 1, REPLAY_SOFTWARE, nullptr, &error);
    for (size_t i = 0; i < sw.size(); ++i) {
      changed += sw[i] != before[i];
      far += channel_gap(sw[i], gl[i]) > 1;
      mask += (sw[i] & 0x8000) != (gl[i] & 0x8000);
    }
    EXPECT_GT(changed, 10000);
    EXPECT_EQ(far, 0);
    EXPECT_EQ(mask, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, TexturedExact, ::testing::Values(1, 2, 4));

// With mask-set off, an opaque textured pixel's mask bit is its texel's STP
// bit; its colour is the software renderer's.
TEST_F(GlFixture, StpTexelsSetTheMaskBit) {
  const Textures tex;
  std::string s = tex.text();
  int y = 300;
  for (const Page& p : kPages) {
    const int clut_y = p.depth == 0 ? 480 : 481;
    s += draw_mode(tpage(p.x, p.y, 0, p.depth)) + sprite(400, y, 64, 48, 5, 7, 0, clut_y, true, false);
    y += 56;
  }
  std::string error;
  const std::vector<uint16_t> sw = run(s, 1, REPLAY_SOFTWARE, nullptr, &error);
  const std::vector<uint16_t> gl = run(s, 2, REPLAY_OPENGL, window_, &error);
  ASSERT_FALSE(gl.empty()) << error;
  int stp = 0;
  y = 300;
  for (const Page& p : kPages) {
    for (int j = 0; j < 48; ++j)
      for (int i = 0; i < 64; ++i) {
        const size_t at = static_cast<size_t>(y + j) * 1024 + 400 + i;
        const uint16_t t = tex.texel(p.depth, 5 + i, 7 + j);
        ASSERT_EQ(sw[at] & 0x7FFF, gl[at] & 0x7FFF) << i << "," << j;
        if (t == 0) continue;
        EXPECT_EQ(gl[at] & 0x8000, t & 0x8000) << i << "," << j;
        stp += (t & 0x8000) != 0;
      }
    y += 56;
  }
  EXPECT_GT(stp, 100);
}

// Which texel a textured triangle shows at each VRAM pixel: a 64 x 64
// 15-bit texture whose texel (u, v) holds u | v << 6 | 0x1000 is drawn raw,
// so every drawn word names its texel. On the GPU, u and v are interpolated
// per pixel and floored; the pixel read back into VRAM is the first sample
// of its S x S block, whose centre lies 1/64 right of and below the pixel's
// integer position at every scale. So each pixel shows exactly
// floor(plane(x + 1/64, y + 1/64)), and S = 1, 2 and 4 agree. (The software
// renderer walks the edges instead, see the golden streams' exactness test.)
TEST_F(GlFixture, TexturedTrianglesTakeTheirTexelsFromThePlaneAtTheFirstSample) {
  std::vector<uint16_t> coords(64 * 64);
  for (int i = 0; i < 64 * 64; ++i)
    coords[static_cast<size_t>(i)] = static_cast<uint16_t>((i % 64) | (i / 64) << 6 | 0x1000);
  const std::string base = upload_words(640, 0, 64, 64, coords);
  struct Tri {
    const char* name;
    int x[3], y[3], u[3], v[3];
  };
  const Tri tris[] = {
      {"minified quad half", {10, 74, 10}, {10, 10, 74}, {0, 31, 0}, {0, 0, 31}},
      {"magnified", {10, 40, 10}, {100, 100, 130}, {0, 60, 0}, {0, 0, 61}},
      {"slanted", {220, 310, 240}, {10, 30, 100}, {0, 32, 0}, {0, 0, 32}},
      {"long and thin", {10, 120, 40}, {110, 100, 220}, {0, 31, 0}, {0, 0, 31}},
      {"rotated", {210, 160, 230}, {100, 200, 180}, {31, 0, 31}, {0, 31, 31}},
      {"mirrored and sheared", {300, 260, 310}, {120, 130, 200}, {40, 2, 50}, {3, 9, 60}},
  };
  for (const Tri& t : tris) {
    SCOPED_TRACE(t.name);
    const uint32_t page = tpage(640, 0, 0, 2);
    auto uv = [&](int i) { return static_cast<uint32_t>(t.v[i] << 8 | t.u[i]); };
    const std::string text = base + hex_line({0x25808080u, yx(t.x[0], t.y[0]), uv(0), yx(t.x[1], t.y[1]),
                                              page << 16 | uv(1), yx(t.x[2], t.y[2]), uv(2)});
    const double x0 = t.x[0], y0 = t.y[0];
    const double ax = t.x[1] - x0, ay = t.y[1] - y0, bx = t.x[2] - x0, by = t.y[2] - y0;
    const double det = ax * by - bx * ay;
    auto plane = [&](const int* a, double px, double py) {
      const double l1 = ((px - x0) * by - bx * (py - y0)) / det, l2 = (ax * (py - y0) - (px - x0) * ay) / det;
      return a[0] + (a[1] - a[0]) * l1 + (a[2] - a[0]) * l2;
    };
    std::vector<uint16_t> first;
    for (int scale : {1, 2, 4}) {
      SCOPED_TRACE(scale);
      std::string error;
      const std::vector<uint16_t> gl = run(text, scale, REPLAY_OPENGL, window_, &error);
      ASSERT_FALSE(gl.empty()) << error;
      int drawn = 0, wrong = 0;
      for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
          const uint16_t w = gl[static_cast<size_t>(y) * 1024 + x];
          if (w == 0) continue;
          ++drawn;
          const int u = static_cast<int>(std::floor(plane(t.u, x + 1.0 / 64, y + 1.0 / 64)));
          const int v = static_cast<int>(std::floor(plane(t.v, x + 1.0 / 64, y + 1.0 / 64)));
          if ((w & 63) != (u & 63) || ((w >> 6) & 63) != (v & 63)) {
            if (wrong++ < 3)
              ADD_FAILURE() << "pixel " << x << "," << y << " shows " << (w & 63) << "," << ((w >> 6) & 63)
                            << ", the plane gives " << u << "," << v;
          }
        }
      EXPECT_GT(drawn, 400);
      EXPECT_EQ(wrong, 0);
      if (first.empty()) {
        first = gl;
      } else {
        EXPECT_EQ(first_difference(first, gl), "");
      }
    }
  }
}

}  // namespace
