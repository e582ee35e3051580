// Textured drawing on the GPU against the software renderer: the same GP0
// streams, VRAM compared after the CPU copy is brought up to date, at
// internal scales 1, 2 and 4. Raw and 128-modulated sprites and 1:1 quads in
// the three colour modes, with texture windows, cut-out texels, the mask
// bits and the four semi-transparency modes are exact; other modulation
// colours are within one 5-bit step with the same coverage. Both renderers
// store bit 15 from the set-mask flag alone, whatever a texel's STP bit.
// Triangles take their texels from the console's fixed-point planes of u
// and v, the same at every scale.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/gpu_raster_rules.h"
#include "tests/gldraw/stream.h"
#include "tests/gldraw/textured_cases.h"
#include "tests/glvram/gl_fixture.h"

namespace {

using namespace gldraw;
using gltest::GlFixture;
using gltest::first_difference;

class TexturedExact : public GlFixture, public ::testing::WithParamInterface<int> {};

TEST_P(TexturedExact, StreamsMatchTheSoftwareRenderer) {
  const int scale = GetParam();
  const Textures tex;
  for (const TexturedCase& c : textured_cases(tex)) {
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

// A textured pixel's mask bit is the set-mask flag, whatever its texel's
// STP bit (as the software renderer stores it); its colour is the software
// renderer's.
TEST_F(GlFixture, StpTexelsLeaveTheMaskBitToTheSetMaskFlag) {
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
        ASSERT_EQ(sw[at], gl[at]) << i << "," << j;
        if (t == 0) continue;
        EXPECT_EQ(gl[at] & 0x8000, 0) << i << "," << j;
        stp += (t & 0x8000) != 0;
      }
    y += 56;
  }
  EXPECT_GT(stp, 100);
}

// Which texel a textured triangle shows at each VRAM pixel: a 64 x 64
// 15-bit texture whose texel (u, v) holds u | v << 6 | 0x1000 is drawn raw,
// so every drawn word names its texel. Each pixel shows the integer parts
// of the console's planes of u and v there (gpu/gpu_raster_rules.h:
// truncated steps from the first vertex, half a unit added), as the
// software renderer draws it, and S = 1, 2 and 4 agree.
TEST_F(GlFixture, TexturedTrianglesTakeTheirTexelsFromTheConsolePlanes) {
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
      {"one row, u 0 to 1", {10, 60, 10}, {230, 230, 231}, {0, 1, 0}, {0, 0, 0}},
  };
  for (const Tri& t : tris) {
    SCOPED_TRACE(t.name);
    const uint32_t page = tpage(640, 0, 0, 2);
    auto uv = [&](int i) { return static_cast<uint32_t>(t.v[i] << 8 | t.u[i]); };
    const std::string text = base + hex_line({0x25808080u, yx(t.x[0], t.y[0]), uv(0), yx(t.x[1], t.y[1]),
                                              page << 16 | uv(1), yx(t.x[2], t.y[2]), uv(2)});
    const GpuPlane pu = gpu_tri_plane(t.x, t.y, t.u[0], t.u[1], t.u[2]);
    const GpuPlane pv = gpu_tri_plane(t.x, t.y, t.v[0], t.v[1], t.v[2]);
    auto at = [&](const GpuPlane& p, int x, int y) {
      return static_cast<int>(std::floor(gpu_plane_value(p, t.x[0], t.y[0], x, y) / (1 << kGpuPlaneFrac)));
    };
    std::string error;
    const std::vector<uint16_t> sw = run(text, 1, REPLAY_SOFTWARE, nullptr, &error);
    ASSERT_FALSE(sw.empty()) << error;
    for (int scale : {1, 2, 4}) {
      SCOPED_TRACE(scale);
      const std::vector<uint16_t> gl = run(text, scale, REPLAY_OPENGL, window_, &error);
      ASSERT_FALSE(gl.empty()) << error;
      int drawn = 0, wrong = 0;
      for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
          const uint16_t w = gl[static_cast<size_t>(y) * 1024 + x];
          if (w == 0) continue;
          ++drawn;
          const int u = at(pu, x, y), v = at(pv, x, y);
          if ((w & 63) != (u & 63) || ((w >> 6) & 63) != (v & 63)) {
            if (wrong++ < 3)
              ADD_FAILURE() << "pixel " << x << "," << y << " shows " << (w & 63) << "," << ((w >> 6) & 63)
                            << ", the planes give " << u << "," << v;
          }
        }
      EXPECT_GT(drawn, 40);
      EXPECT_EQ(wrong, 0);
      EXPECT_EQ(first_difference(sw, gl), "");
    }
  }
}

}  // namespace
