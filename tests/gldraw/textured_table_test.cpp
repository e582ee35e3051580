// The textured path's rules one at a time on the GPU: texel fetch, window
// and limits, the dual-source passes, modulation with and without accurate
// blending, the filters, texel limits of triangles and rectangles, the
// textured batch's flush reasons as real draws produce them, and the HD
// texture cache with a fake HD texture service.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "enhance/hd_texture_types.h"
#include "render/gl/gl_batch.h"
#include "render/gl/gl_debug.h"
#include "render/gl/gl_hd_textures.h"
#include "render/gl/gl_present.h"
#include "render/gl/gl_textured.h"
#include "tests/glvram/gl_fixture.h"

namespace {

using gltest::GlFixture;

constexpr int kPage4 = 640, kPage15 = 896;  // page x of the 4-bit and 15-bit pages (y 0)
uint32_t page_attr(int x, int depth, int semi_mode = 0) {
  return static_cast<uint32_t>((x / 64) | (semi_mode << 5) | (depth << 7));
}

class Draw : public GlFixture {
 protected:
  void SetUp() override {
    GlFixture::SetUp();
    if (HasFatalFailure()) return;
    start_gl(2);
    b_ = gl_backend_get();
  }
  void TearDown() override {
    gl_textured_reset_hd_service();
    gl_renderer_clear_hd_texture_cache();
    GlFixture::TearDown();
  }
  void put(int x, int y, std::vector<uint16_t> words, int w) {
    b_->vram_transfer_in(x, y, w, static_cast<int>(words.size()) / w, words.data());
  }
  uint16_t word(int x, int y) {
    gl_renderer_sync_cpu();
    uint16_t out = 0;
    b_->vram_transfer_out(x, y, 1, 1, &out);
    return out;
  }
  // The colour surface's 8-bit RGBA at VRAM pixel (x, y), first sample.
  uint32_t rgba8(int x, int y) {
    gl_renderer_flush_cpu_uploads();
    const int s = s_gl.hr_scale;
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_gl.hr_fbo);
    uint8_t px[4] = {};
    glReadPixels(x * s, y * s, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return static_cast<uint32_t>(px[0]) | px[1] << 8 | px[2] << 16 | static_cast<uint32_t>(px[3]) << 24;
  }
  GpuBackend* b_ = nullptr;
};

// Edge cases of the texel fetch and shading, one row each.
TEST_F(Draw, ShadingTable) {
  // 4-bit: the texel at u 5 is bits 4-7 of the word at page x + 1.
  put(kPage4, 0, {0x1111, 0x22A2, 0x3333}, 3);
  std::vector<uint16_t> clut(16, 0x0001);
  clut[0xA] = 0x7C1F;
  put(0, 480, clut, 16);
  b_->set_color_modulation(128, 128, 128, 1);
  b_->draw_textured_rect(10, 10, 1, 1, 5, 0, 0, 480, static_cast<int>(page_attr(kPage4, 0)));
  EXPECT_EQ(word(10, 10), 0x7C1F);

  // Window mask 0: the limits clamp the coordinate (u 0..9 drawn with limits
  // 2..3 shows texels 2, 2, 2, 3, 3, ...); a non-zero mask ignores them.
  std::vector<uint16_t> row(16);
  for (int i = 0; i < 16; ++i) row[static_cast<size_t>(i)] = static_cast<uint16_t>(0x0100 + i);
  put(kPage15, 0, row, 16);
  const int xs[3] = {20, 30, 20}, ys[3] = {20, 20, 21}, us[3] = {0, 10, 0}, vs[3] = {0, 0, 1};
  const float white[9] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
  const int lim[4] = {2, 0, 3, 0};
  gpu_textured_triangle(xs, ys, us, vs, white, static_cast<int>(page_attr(kPage15, 2)), 0, 0, 1, -1, lim);
  EXPECT_EQ(word(20, 20), 0x0102);
  EXPECT_EQ(word(22, 20), 0x0102);
  EXPECT_EQ(word(23, 20), 0x0103);
  EXPECT_EQ(word(28, 20), 0x0103);
  b_->set_texture_window(0x1F);  // mask x 31: u = u & 7 (offset 0), limits ignored
  const int ys2[3] = {22, 22, 23};
  const int us2[3] = {8, 18, 8};
  gpu_textured_triangle(xs, ys2, us2, vs, white, static_cast<int>(page_attr(kPage15, 2)), 0, 0, 1, -1, lim);
  EXPECT_EQ(word(20, 22), 0x0100);
  EXPECT_EQ(word(27, 22), 0x0107);
  EXPECT_EQ(word(28, 22), 0x0100);
  b_->set_texture_window(0);

  // Mode 1 (B + F) in the dual-source batch: a texel with STP 0 is opaque,
  // one with STP 1 adds; bit 15 comes from the set-mask flag (off).
  put(100, 100, {0x0421, 0x0421}, 2);
  put(kPage15, 1, {0x0842, 0x8842}, 2);
  b_->set_semi_transparency(1, 1);
  b_->draw_textured_rect(100, 100, 2, 1, 0, 1, 0, 0, static_cast<int>(page_attr(kPage15, 2, 1)));
  b_->set_semi_transparency(0, 0);
  EXPECT_EQ(word(100, 100), 0x0842);
  EXPECT_EQ(word(101, 100), 0x0C63);

  // Channel 31 at modulation 128 stays 31 ((31 x 128) >> 7): 248 of 255 with
  // accurate blending (5-bit steps of 8), 255 without (steps of 1/31).
  put(kPage15, 2, {0x001F}, 1);
  b_->set_color_modulation(128, 128, 128, 0);
  b_->draw_textured_rect(120, 100, 1, 1, 0, 2, 0, 0, static_cast<int>(page_attr(kPage15, 2)));
  EXPECT_EQ(rgba8(120, 100) & 0xFF, 248u);
  gl_renderer_set_accurate_blending(0);
  EXPECT_EQ(gl_renderer_accurate_blending(), 0);
  b_->draw_textured_rect(121, 100, 1, 1, 0, 2, 0, 0, static_cast<int>(page_attr(kPage15, 2)));
  EXPECT_EQ(rgba8(121, 100) & 0xFF, 255u);
  gl_renderer_set_accurate_blending(1);
  EXPECT_EQ(word(120, 100), 0x001F);
  EXPECT_EQ(word(121, 100), 0x001F);
}

// Accurate blending turns mode 0 from 0.5 into 128/255 and mode 3 from 0.25
// into 64/255: visible in the 8-bit colour surface.
TEST_F(Draw, AccurateBlendingFactors) {
  uint32_t got[2] = {0, 0};
  for (int accurate : {1, 0}) {
    gl_renderer_set_accurate_blending(accurate);
    b_->fill_rect(0, 200, 64, 16, 0x7FFF);
    b_->set_semi_transparency(1, 0);
    b_->draw_flat_rect(0, 200, 4, 4, 0x7FFF);
    b_->set_semi_transparency(1, 3);
    b_->draw_flat_rect(8, 200, 4, 4, 0x7FFF);
    b_->set_semi_transparency(0, 0);
    got[accurate] = rgba8(1, 201) | rgba8(9, 201) << 8;
    EXPECT_EQ(word(1, 201), 0x7FFF);
    EXPECT_EQ(word(9, 201), 0x7FFF);
  }
  EXPECT_NE(got[0], got[1]);
  gl_renderer_set_accurate_blending(1);
}

// A bilinear sample beside a transparent texel keeps the opaque texel's
// colour and lies between its opaque neighbours.
TEST_F(Draw, BilinearKeepsOpaqueColourBesideTransparentTexels) {
  put(kPage15, 10, {0x001F, 0x0000, 0x03E0, 0x7C00}, 4);
  b_->set_texture_filter(1);
  b_->set_color_modulation(128, 128, 128, 1);
  // Scaled 4:1 so that samples fall between texels.
  b_->draw_textured_rect_scaled(300, 300, 16, 1, 0, 10, 4, 11, 0, 0, static_cast<int>(page_attr(kPage15, 2)));
  // Pixels 2 and 3 sample texel 0 toward the transparent texel 1: pure red,
  // not darkened toward black.
  for (int i = 2; i < 4; ++i) {
    const uint32_t c = rgba8(300 + i, 300);
    EXPECT_EQ(c & 0xFFFF00, 0u) << i;
    EXPECT_GE(c & 0xFF, 240u) << i;
  }
  // Texel 1 itself is transparent: nothing drawn.
  EXPECT_EQ(word(305, 300), 0u);
  bool between = false;
  for (int i = 8; i < 16; ++i) {
    const uint32_t c = rgba8(300 + i, 300);
    const uint32_t g = (c >> 8) & 0xFF, bl = (c >> 16) & 0xFF;
    EXPECT_EQ(c & 0xFF, 0u) << i;
    EXPECT_GT(g + bl, 200u) << i;
    between |= g > 8 && bl > 8;
  }
  EXPECT_TRUE(between);
  b_->set_texture_filter(0);
}

// Texel limits of triangles and rectangles.
TEST_F(Draw, TexelLimits) {
  struct Row {
    int xs[3], ys[3];
    float us[3], vs[3];
    int persp;
    int lim[4];
    float u_after0;
  };
  const Row rows[] = {
      // A sprite-like triangle: the exclusive right and bottom edges drop a texel.
      {{0, 16, 0}, {0, 0, 16}, {0, 16, 0}, {0, 0, 16}, 0, {0, 0, 15, 15}, 0},
      // Mirrored in u: the minimum is raised and the coordinates with it.
      {{0, 16, 0}, {0, 0, 16}, {16, 0, 16}, {0, 0, 16}, 0, {1, 0, 16, 15}, 17},
      // u spans 250 to 260: the whole page.
      {{0, 10, 0}, {0, 0, 10}, {250, 260, 250}, {5, 5, 6}, 0, {0, 5, 255, 5}, 250},
      // u changes along both axes: no edge rule.
      {{0, 10, 0}, {0, 0, 10}, {0, 10, 10}, {0, 0, 10}, 0, {0, 0, 10, 9}, 0},
      // Perspective: the plain range.
      {{0, 16, 0}, {0, 0, 16}, {0, 16, 0}, {0, 0, 16}, 1, {0, 0, 16, 16}, 0},
      // Zero area: no sign.
      {{0, 5, 10}, {0, 5, 10}, {0, 5, 10}, {0, 0, 0}, 0, {0, 0, 10, 0}, 0},
  };
  for (const Row& r : rows) {
    float us[3] = {r.us[0], r.us[1], r.us[2]}, vs[3] = {r.vs[0], r.vs[1], r.vs[2]};
    int lim[4];
    gl_tex_triangle_limits(r.xs, r.ys, us, vs, r.persp, lim);
    EXPECT_EQ(std::vector<int>(lim, lim + 4), std::vector<int>(r.lim, r.lim + 4)) << r.us[0] << "," << r.us[1];
    EXPECT_EQ(us[0], r.u_after0);
  }
  // A mirrored sprite samples the unmirrored one's texels shifted by one.
  std::vector<uint16_t> row(32);
  for (int i = 0; i < 32; ++i) row[static_cast<size_t>(i)] = static_cast<uint16_t>(0x0200 + i);
  put(kPage15, 20, row, 32);
  b_->set_color_modulation(128, 128, 128, 1);
  b_->draw_textured_rect_scaled(400, 300, 16, 1, 16, 20, 0, 21, 0, 0, static_cast<int>(page_attr(kPage15, 2)));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(word(400 + i, 300), 0x0200 + 16 - i) << i;
  // A rectangle of width 0 draws nothing.
  b_->fill_rect(420, 310, 16, 16, 0x1234);
  b_->draw_textured_rect(420, 310, 0, 8, 0, 20, 0, 0, static_cast<int>(page_attr(kPage15, 2)));
  EXPECT_EQ(word(420, 310), 0x1234);
}

// With the mask check on, an opaque textured draw leaves the stencil equal
// to bit 15 of the colour surface, which the set-mask flag alone gives (not
// the texels' STP bits): with mask-set 0 a later masked draw covers every
// pixel, with mask-set 1 none.
TEST_F(Draw, OpaqueStpTexelsSetTheStencilUnderTheMaskCheck) {
  put(kPage15, 30, {0x8421, 0x0421, 0x8421, 0x0421}, 4);
  b_->fill_rect(500, 300, 16, 16, 0x0000);
  b_->set_color_modulation(128, 128, 128, 1);
  b_->set_mask_bits(0, 1);
  b_->draw_textured_rect(500, 300, 4, 1, 0, 30, 0, 0, static_cast<int>(page_attr(kPage15, 2)));
  b_->draw_flat_rect(500, 300, 4, 1, 0x7C00);
  for (int x = 500; x < 504; ++x) EXPECT_EQ(word(x, 300), 0x7C00) << x;
  b_->set_mask_bits(1, 1);
  b_->draw_textured_rect(500, 301, 4, 1, 0, 30, 0, 0, static_cast<int>(page_attr(kPage15, 2)));
  b_->draw_flat_rect(500, 301, 4, 1, 0x7C00);
  EXPECT_EQ(word(500, 301), 0x8421);
  EXPECT_EQ(word(501, 301), 0x8421);
  EXPECT_EQ(word(502, 301), 0x8421);
  EXPECT_EQ(word(503, 301), 0x8421);
  b_->set_mask_bits(0, 0);
}

// The filters of 3D (non-plain) triangles against the shading program's
// formulas evaluated here at each pixel's sample point. A texture of w x h
// 15-bit texels at (896, 0) is drawn raw over a quad at 2x; every
// framebuffer pixel inside the quad is compared in 8-bit colour and mask.
namespace filter_model {

constexpr int kS = 2;
// The pixel-centre shift of the position mapping at 2x (gl_pixel_shift).
constexpr double kShift = (0.5 - 1.0 / 1024.0) / kS;
// Where a framebuffer pixel's sample lies past its corner, in VRAM pixels.
constexpr double kSample = 1.0 / 1024.0 / kS;

struct Texture {
  int w, h;
  std::vector<uint16_t> t;
  // fetch_texel: & 255, then clamped to the limits (0..w-1, 0..h-1).
  uint16_t fetch(int u, int v) const {
    u = std::clamp(u & 255, 0, w - 1);
    v = std::clamp(v & 255, 0, h - 1);
    return t[static_cast<size_t>(v) * w + u];
  }
  // stable_texel: clamped to the limits before the wrap.
  uint16_t stable(int u, int v) const { return fetch(std::clamp(u, 0, w - 1), std::clamp(v, 0, h - 1)); }
};

struct Rgb {
  double r = 0, g = 0, b = 0;
};
Rgb col5(uint16_t w) {  // accurate blending (the default): 8/255 per step
  return {(w & 31) * 8.0 / 255.0, ((w >> 5) & 31) * 8.0 / 255.0, ((w >> 10) & 31) * 8.0 / 255.0};
}
int stp(uint16_t w) { return (w >> 15) & 1; }

double yuv_dist(uint16_t a, uint16_t b) {
  const Rgb x = col5(a), y = col5(b);
  const double dr = x.r - y.r, dg = x.g - y.g, db = x.b - y.b;
  const double dy = 0.299 * dr + 0.587 * dg + 0.114 * db;
  const double du = -0.169 * dr - 0.331 * dg + 0.5 * db;
  const double dv = 0.5 * dr - 0.419 * dg - 0.081 * db;
  return 48 * std::abs(dy) + 7 * std::abs(du) + 6 * std::abs(dv) + ((a == 0) != (b == 0) ? 64 : 0);
}

// The edge rule of mode 3 at uv with footprint fw.
Rgb edge(const Texture& t, double u, double v, double fwx, double fwy) {
  const int ex = static_cast<int>(std::floor(u)), ey = static_cast<int>(std::floor(v));
  const double fx = u - ex, fy = v - ey;
  const int sx = fx < 0.5 ? -1 : 1, sy = fy < 0.5 ? -1 : 1;
  const double lx = fx < 0.5 ? 1 - fx : fx, ly = fy < 0.5 ? 1 - fy : fy;
  const uint16_t E = t.stable(ex, ey);
  if (std::max(fwx, fwy) >= 0.5) return col5(E);
  auto at = [&](int a, int b) { return t.stable(ex + sx * a, ey + sy * b); };
  const uint16_t F = at(1, 0), H = at(0, 1);
  if (E == F || E == H) return col5(E);
  const uint16_t I = at(1, 1), B = at(0, -1), C = at(1, -1), D = at(-1, 0), G = at(-1, 1), F4 = at(2, 0), I4 = at(2, 1),
                 H5 = at(0, 2), I5 = at(1, 2);
  const double we = yuv_dist(E, C) + yuv_dist(E, G) + yuv_dist(I, H5) + yuv_dist(I, F4) + 4 * yuv_dist(H, F);
  const double wi = yuv_dist(H, D) + yuv_dist(H, I5) + yuv_dist(F, I4) + yuv_dist(F, B) + 4 * yuv_dist(E, I);
  if (!(we < wi)) return col5(E);
  const uint16_t px = yuv_dist(E, F) <= yuv_dist(E, H) ? F : H;
  if (px == 0) return col5(E);
  const double a = std::clamp((lx + ly - 1.5) / std::max(fwx + fwy, 0.001) + 0.5, 0.0, 1.0);
  const Rgb ce = col5(E), cp = col5(px);
  return {ce.r + (cp.r - ce.r) * a, ce.g + (cp.g - ce.g) * a, ce.b + (cp.b - ce.b) * a};
}

// What one pixel shows: drawn or discarded, 8-bit colour and mask bit.
struct Pixel {
  bool drawn;
  int r, g, b, mask;
};

// Filter mode 0, 2 or 3 (with the LOD box when lod is set) for a quad at
// (x0, y0) whose u grows by ku per VRAM pixel along x and v by kv along y.
Pixel shade(const Texture& t, int mode, bool lod, int aniso, int x0, int y0, double ku, double kv, int i, int j) {
  const double X = static_cast<double>(i) / kS + kSample, Y = static_cast<double>(j) / kS + kSample;
  const double u = (X - x0) * ku, v = (Y - y0) * kv;
  const double dxu = ku / kS, dyv = kv / kS;  // dx = (dxu, 0), dy = (0, dyv)
  Rgb rgb;
  int s = 0;
  if (mode == 3) {
    const uint16_t E = t.stable(static_cast<int>(std::floor(u)), static_cast<int>(std::floor(v)));
    if (E == 0) return {false, 0, 0, 0, 0};
    s = stp(E);
    rgb = edge(t, u, v, std::abs(dxu), std::abs(dyv));
  } else if (mode == 2) {
    const double su = u + kShift, sv = v + kShift;
    const uint16_t c = t.stable(static_cast<int>(std::floor(su)), static_cast<int>(std::floor(sv)));
    if (c == 0) return {false, 0, 0, 0, 0};
    s = stp(c);
    const int nx = std::clamp(static_cast<int>(std::ceil(std::abs(dxu))), 1, 4);
    const int ny = std::clamp(static_cast<int>(std::ceil(std::abs(dyv))), 1, 4);
    const double sdx = dxu * std::min(1.0, 8.0 / std::max(std::abs(dxu), 0.001));
    const double sdy = dyv * std::min(1.0, 8.0 / std::max(std::abs(dyv), 0.001));
    double sr = 0, sg = 0, sb = 0, sw = 0;
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) {
        const double pu = su + ((x + 0.5) / nx - 0.5) * sdx - 0.5, pv = sv + ((y + 0.5) / ny - 0.5) * sdy - 0.5;
        const int iu = static_cast<int>(std::floor(pu)), iv = static_cast<int>(std::floor(pv));
        const double fu = pu - iu, fv = pv - iv;
        for (int k = 0; k < 4; ++k) {
          const int ox = k & 1, oy = k >> 1;
          const uint16_t w = t.stable(iu + ox, iv + oy);
          if (w == 0 || stp(w) != s) continue;
          const double wt = (ox ? fu : 1 - fu) * (oy ? fv : 1 - fv);
          const Rgb c5 = col5(w);
          sr += c5.r * wt;
          sg += c5.g * wt;
          sb += c5.b * wt;
          sw += wt;
        }
      }
    rgb = sw > 0.00001 ? Rgb{sr / sw, sg / sw, sb / sw} : col5(c);
  } else {
    const uint16_t c = t.fetch(static_cast<int>(std::floor(u)), static_cast<int>(std::floor(v)));
    if (c == 0) return {false, 0, 0, 0, 0};
    s = stp(c);
    rgb = col5(c);
  }
  if (lod) {
    const double lx = std::abs(dxu), ly = std::abs(dyv);
    const double major = std::max(lx, ly), minor = std::max(std::min(lx, ly), 1.0);
    if (major > 1.0) {
      const int n = std::clamp(static_cast<int>(std::ceil(major / minor)), 1, aniso);
      const double box = std::max(minor, major / n);
      int k = std::clamp(static_cast<int>(std::ceil(box)), 1, 8);
      while (k > 1 && n * k * k > 64) --k;
      // Box axes along the (axis-aligned) derivatives; the n samples along
      // the major one.
      const double mu = lx >= ly ? dxu : 0, mv = lx >= ly ? 0 : dyv;
      double sr = 0, sg = 0, sb = 0, cnt = 0;
      for (int m = 0; m < n; ++m)
        for (int y = 0; y < k; ++y)
          for (int x = 0; x < k; ++x) {
            const double along = (m + 0.5) / n - 0.5;
            const double pu = u + along * mu + ((x + 0.5) / k - 0.5) * box;
            const double pv = v + along * mv + ((y + 0.5) / k - 0.5) * box;
            const uint16_t w = t.stable(static_cast<int>(std::floor(pu)), static_cast<int>(std::floor(pv)));
            if (w == 0 || stp(w) != s) continue;
            const Rgb c5 = col5(w);
            sr += c5.r;
            sg += c5.g;
            sb += c5.b;
            cnt += 1;
          }
      if (cnt > 0) rgb = {sr / cnt, sg / cnt, sb / cnt};
    }
  }
  auto q = [](double c) { return static_cast<int>(std::lround(std::clamp(c, 0.0, 1.0) * 255.0)); };
  // Bit 15 comes from the set-mask flag (off here), not the texel's STP.
  return {true, q(rgb.r), q(rgb.g), q(rgb.b), 0};
}

Texture pattern(int w, int h, uint16_t (*f)(int u, int v)) {
  Texture t{w, h, std::vector<uint16_t>(static_cast<size_t>(w) * h)};
  for (int v = 0; v < h; ++v)
    for (int u = 0; u < w; ++u) t.t[static_cast<size_t>(v) * w + u] = f(u, v);
  return t;
}

}  // namespace filter_model

TEST_F(Draw, FiltersFollowTheirFormulas) {
  using namespace filter_model;
  constexpr uint16_t kA = 0x2D6B, kB = 0x03E0, kBlue = 0x7C00;
  struct Row {
    const char* name;
    int mode;
    bool lod;
    int aniso;
    Texture tex;
    int w, h;       // quad size in VRAM pixels (the texture is stretched over it)
    int tolerance;  // 8-bit steps: 0 where the result is one texel or an exact average
  };
  const Row rows[] = {
      {"stable: uniform stays uniform", 2, false, 1, pattern(8, 8, [](int, int) -> uint16_t { return kA; }), 32, 32, 0},
      {"stable: two STP values never mix", 2, false, 1,
       pattern(8, 8, [](int u, int) -> uint16_t { return u < 4 ? 0x001F : 0x83E0; }), 32, 32, 0},
      {"stable: transparent texels never bleed", 2, false, 1,
       pattern(8, 8, [](int u, int v) -> uint16_t { return ((u >> 1) + (v >> 1)) % 2 != 0 ? 0 : kA; }), 32, 32, 0},
      {"stable: stripes blend", 2, false, 1,
       pattern(8, 8, [](int u, int) -> uint16_t { return u % 2 != 0 ? kB : kBlue; }), 32, 32, 1},
      {"edge: uniform stays uniform", 3, false, 1, pattern(8, 8, [](int, int) -> uint16_t { return kA; }), 32, 32, 0},
      {"edge: a straight edge keeps its colours and STP", 3, false, 1,
       pattern(8, 8, [](int u, int) -> uint16_t { return u < 4 ? 0x001F : 0x83E0; }), 32, 32, 0},
      {"edge: a diagonal is smoothed", 3, false, 1,
       pattern(8, 8, [](int u, int v) -> uint16_t { return u > v ? kBlue : kB; }), 32, 32, 1},
      {"edge: at 1:1 the nearest texel", 3, false, 1,
       pattern(16, 16, [](int u, int v) -> uint16_t { return u > v ? kBlue : kB; }), 16, 16, 0},
      {"LOD: a minified checkerboard averages", 0, true, 1,
       pattern(32, 32, [](int u, int v) -> uint16_t { return (u + v) % 2 != 0 ? kB : kBlue; }), 8, 8, 0},
      {"LOD: transparent texels are left out", 0, true, 1,
       pattern(32, 32, [](int u, int v) -> uint16_t { return (u + v) % 2 != 0 ? 0 : kA; }), 8, 8, 0},
      {"LOD: only texels of the centre's STP", 0, true, 1,
       pattern(32, 32, [](int u, int v) -> uint16_t { return (u + v) % 2 != 0 ? 0x801F : kBlue; }), 8, 8, 0},
      {"LOD: anisotropic along x", 0, true, 4,
       pattern(32, 8, [](int u, int) -> uint16_t { return u % 2 != 0 ? kB : kBlue; }), 8, 8, 0},
      {"LOD: off when magnified", 0, true, 1, pattern(8, 8, [](int u, int) -> uint16_t { return u % 2 ? kB : kA; }), 32,
       32, 0},
  };
  constexpr int kX = 100, kY = 100;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    put(kPage15, 0, r.tex.t, r.tex.w);
    b_->fill_rect(kX - 8, kY - 8, r.w + 16, r.h + 16, 0x0C63);
    b_->set_texture_filter(r.mode);
    gl_renderer_set_texture_lod(r.lod ? 1 : 0, r.aniso);
    // Two triangles with precise positions on the integer corners: a 3D
    // triangle as far as the sampling word goes.
    const int xs[4] = {kX, kX + r.w, kX, kX + r.w}, ys[4] = {kY, kY, kY + r.h, kY + r.h};
    const int us[4] = {0, r.tex.w, 0, r.tex.w}, vs[4] = {0, 0, r.tex.h, r.tex.h};
    const float white[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    for (const auto& tri : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{1, 2, 3}}) {
      int tx[3], ty[3], tu[3], tv[3];
      for (int k = 0; k < 3; ++k) {
        tx[k] = xs[tri[static_cast<size_t>(k)]];
        ty[k] = ys[tri[static_cast<size_t>(k)]];
        tu[k] = us[tri[static_cast<size_t>(k)]];
        tv[k] = vs[tri[static_cast<size_t>(k)]];
        s_gl.pc_x[k] = static_cast<float>(tx[k]);
        s_gl.pc_y[k] = static_cast<float>(ty[k]);
      }
      s_gl.pc_valid = 1;
      gpu_textured_triangle(tx, ty, tu, tv, white, static_cast<int>(page_attr(kPage15, 2)), 0, 0, 1, -1, nullptr);
      s_gl.pc_valid = 0;
    }
    gl_renderer_sync_cpu();
    const int fw = r.w * kS, fh = r.h * kS;
    std::vector<uint8_t> px(static_cast<size_t>(fw) * fh * 4);
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_gl.hr_fbo);
    glReadPixels(kX * kS, kY * kS, fw, fh, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const double ku = static_cast<double>(r.tex.w) / r.w, kv = static_cast<double>(r.tex.h) / r.h;
    int bad = 0, drawn = 0, distinct_mix = 0;
    // The quad's inside; its edge pixels belong to coverage, not filtering.
    for (int j = 2; j < fh - 2; ++j)
      for (int i = 2; i < fw - 2; ++i) {
        const Pixel want = shade(r.tex, r.mode, r.lod, r.aniso, kX, kY, ku, kv, kX * kS + i, kY * kS + j);
        const uint8_t* g = &px[(static_cast<size_t>(j) * fw + i) * 4];
        const Pixel got{true, g[0], g[1], g[2], g[3] >= 128 ? 1 : 0};
        const Pixel back{true, 24, 24, 24, 0};  // 0x0C63
        const Pixel& w = want.drawn ? want : back;
        drawn += want.drawn;
        const bool same = std::abs(got.r - w.r) <= r.tolerance && std::abs(got.g - w.g) <= r.tolerance &&
                          std::abs(got.b - w.b) <= r.tolerance && got.mask == w.mask;
        if (want.drawn && w.r % 8 + w.g % 8 + w.b % 8 != 0) ++distinct_mix;
        if (!same && bad++ < 3)
          ADD_FAILURE() << "pixel " << i << "," << j << ": got " << got.r << "," << got.g << "," << got.b << " mask "
                        << got.mask << "; want " << (want.drawn ? "" : "(background) ") << w.r << "," << w.g << ","
                        << w.b << " mask " << w.mask;
      }
    EXPECT_EQ(bad, 0);
    EXPECT_GT(drawn, 0);
    // The rows that blend must show colours between texels somewhere.
    const std::string n = r.name;
    if (n.find("blend") != std::string::npos || n.find("smoothed") != std::string::npos ||
        n.find("averages") != std::string::npos || n.find("anisotropic") != std::string::npos) {
      EXPECT_GT(distinct_mix, 0);
    }
  }
  b_->set_texture_filter(0);
  gl_renderer_set_texture_lod(0, 1);
}

// The textured batch's flush reasons as draws through the backend produce
// them.
TEST_F(Draw, TexturedBatchRows) {
  uint64_t d[9];
  auto reason = [&](int i) {
    gl_renderer_batch_diag(d);
    return d[1 + i];
  };
  const int page = static_cast<int>(page_attr(kPage15, 2));
  b_->set_color_modulation(128, 128, 128, 1);
  gl_renderer_flush_cpu_uploads();
  // 2,730 opaque triangles fill the batch (8,190 vertices); the next one
  // flushes with reason 6.
  const uint64_t r6 = reason(6);
  for (int i = 0; i < 2730; ++i) b_->draw_textured_triangle(0, 0, 0, 0, 8, 0, 8, 0, 0, 8, 0, 8, 0, 0, page);
  EXPECT_EQ(tex_batch_count(), 8190);
  b_->draw_textured_triangle(0, 0, 0, 0, 8, 0, 8, 0, 0, 8, 0, 8, 0, 0, page);
  EXPECT_EQ(reason(6), r6 + 1);
  EXPECT_EQ(tex_batch_count(), 3);
  // A semi-transparent triangle: reason 0, then flushed on its own.
  const uint64_t r0 = reason(0);
  b_->set_semi_transparency(1, 1);
  b_->draw_textured_triangle(0, 0, 0, 0, 8, 0, 8, 0, 0, 8, 0, 8, 0, 0, page);
  b_->set_semi_transparency(0, 0);
  EXPECT_EQ(reason(0), r0 + 1);
  EXPECT_EQ(tex_batch_count(), 0);
  // Mask-set: reason 2.
  b_->draw_textured_triangle(0, 0, 0, 0, 8, 0, 8, 0, 0, 8, 0, 8, 0, 0, page);
  const uint64_t r2 = reason(2);
  b_->set_mask_bits(1, 0);
  b_->draw_textured_triangle(0, 0, 0, 0, 8, 0, 8, 0, 0, 8, 0, 8, 0, 0, page);
  EXPECT_EQ(reason(2), r2 + 1);
  b_->set_mask_bits(0, 0);
  gl_renderer_flush_cpu_uploads();
  // Windows share a batch with window batching on; without it, reason 5.
  const uint64_t r5 = reason(5);
  gl_renderer_set_texture_window_batching(1);
  b_->draw_textured_triangle(0, 0, 0, 0, 8, 0, 8, 0, 0, 8, 0, 8, 0, 0, page);
  b_->set_texture_window(0x21);
  b_->draw_textured_triangle(0, 0, 0, 0, 8, 0, 8, 0, 0, 8, 0, 8, 0, 0, page);
  EXPECT_EQ(reason(5), r5);
  EXPECT_EQ(tex_batch_count(), 6);
  gl_renderer_set_texture_window_batching(0);
  b_->set_texture_window(0x42);
  b_->draw_textured_triangle(0, 0, 0, 0, 8, 0, 8, 0, 0, 8, 0, 8, 0, 0, page);
  EXPECT_EQ(reason(5), r5 + 1);
  b_->set_texture_window(0);
  gl_renderer_flush_cpu_uploads();
}

// A fake HD texture service: one replacement per texture page, keyed by the
// page; its images are small and solid.
struct FakeHd {
  static inline std::map<uint64_t, std::vector<uint8_t>> images;
  static inline int created = 0, evicted = 0, applied = 0, released = 0;
  static inline uint32_t stride_extra = 0;
  static inline uint64_t generation = 1;
  static bool source(uint16_t tpage, uint16_t, uint16_t, const int*, uint32_t, int, GpuHdTextureImage* img) {
    const uint64_t key = tpage;
    *img = GpuHdTextureImage{};
    img->key = key;
    img->generation = generation;
    img->width = 4;
    img->height = 4;
    img->stride = 16 + stride_extra;
    img->x0 = 0;
    img->y0 = 0;
    img->texel_width = 8;
    img->texel_height = 8;
    img->kind = 4;
    uint32_t w = 0, h = 0;
    if (gl_renderer_hd_texture_cached(key, generation, &w, &h) == 0) {
      std::vector<uint8_t>& px = images[key];
      px.assign(static_cast<size_t>(img->stride) * 4, 0);
      for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = 255;
        px[i + 3] = 255;
      }
      img->pixels = px.data();
    }
    return true;
  }
  static void release(GpuHdTextureImage* img) {
    ++released;
    *img = GpuHdTextureImage{};
  }
  static void note(int e) { (e != 0 ? evicted : created)++; }
  static void note_applied() { ++applied; }
};

TEST_F(Draw, HdCacheKeepsTheNewestThousandTwentyFourImages) {
  FakeHd::created = FakeHd::evicted = FakeHd::applied = FakeHd::released = 0;
  FakeHd::stride_extra = 0;
  gl_textured_set_hd_service(FakeHd::source, FakeHd::release, FakeHd::note, FakeHd::note_applied);
  gl_renderer_set_hd_texture_mode(1);
  b_->set_color_modulation(128, 128, 128, 1);
  put(kPage15, 40, {0x0001}, 1);
  // A replacement is drawn in place of the native texel: red from the image.
  b_->draw_textured_rect(600, 300, 1, 1, 0, 40, 0, 0, static_cast<int>(page_attr(kPage15, 2)));
  EXPECT_EQ(rgba8(600, 300) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(FakeHd::created, 1);
  EXPECT_EQ(FakeHd::applied, 2);  // two triangles, one upload
  EXPECT_EQ(FakeHd::released, 2);
  EXPECT_EQ(gl_hd_cache_count(), 1);
  EXPECT_EQ(gl_hd_cache_bytes(), 64u);
  // 1,025 distinct images (tpage values) through the triangle path: the
  // oldest is evicted, the one touched last stays.
  const int xs[3] = {0, 1, 0}, ys[3] = {0, 0, 1}, uv[3] = {0, 1, 0};
  const float c[9] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
  for (int t = 2000; t < 3024; ++t) {
    gpu_textured_triangle(xs, ys, uv, uv, c, t, 0, 0, 1, -1, nullptr);
    if (t == 3022) gpu_textured_triangle(xs, ys, uv, uv, c, page_attr(kPage15, 2), 0, 0, 1, -1, nullptr);
  }
  EXPECT_EQ(gl_hd_cache_count(), 1024);
  EXPECT_EQ(FakeHd::evicted, 1);
  uint32_t w = 0, h = 0;
  EXPECT_EQ(gl_renderer_hd_texture_cached(page_attr(kPage15, 2), 1, &w, &h), 1);
  EXPECT_EQ(w, 4u);
  EXPECT_EQ(gl_renderer_hd_texture_cached(2000, 1, &w, &h), 0);
  // A new generation never reuses an old texture.
  EXPECT_EQ(gl_renderer_hd_texture_cached(page_attr(kPage15, 2), 2, &w, &h), 0);
  gl_renderer_clear_hd_texture_cache();
  EXPECT_EQ(gl_hd_cache_count(), 0);
  EXPECT_EQ(gl_hd_cache_bytes(), 0u);
  // An image whose stride is not width x 4 is ignored: drawn from VRAM.
  FakeHd::stride_extra = 4;
  b_->draw_textured_rect(602, 300, 1, 1, 0, 40, 0, 0, static_cast<int>(page_attr(kPage15, 2)));
  EXPECT_EQ(gl_hd_cache_count(), 0);
  EXPECT_EQ(word(602, 300), 0x0001);
  gl_renderer_set_hd_texture_mode(0);
}

}  // namespace
