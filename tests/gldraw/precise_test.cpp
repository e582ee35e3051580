// Precise geometry and depth, and projected triangles, on the GPU: which
// triangles are depth-tested, the clears and their reasons, occlusion by
// the depth buffer, seam expansion, the triangle log and its ".on" gate;
// the five-plane clipper, the fan with shared texel limits and the guard
// that drops triangles with non-finite or out-of-range values.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "render/gl/gl_depth.h"
#include "render/gl/gl_present.h"
#include "render/gl/gl_projected.h"
#include "render/gl/gl_textured.h"
#include "tests/glvram/gl_fixture.h"
#include "tests/support/disc_builder.h"

namespace {

using gltest::GlFixture;

class Precise : public GlFixture {
 protected:
  void SetUp() override {
    GlFixture::SetUp();
    if (HasFatalFailure()) return;
    gl_depth_reset_for_tests();
  }
  void TearDown() override {
    gl_depth_reset_for_tests();
    unsetenv("PSX_PGXP_SEAM_PX");
    unsetenv("PSX_PGXP_TRI_LOG");
    unsetenv("PSX_PGXP_DEPTH_NEAR");
    GlFixture::TearDown();
  }
  void start(int scale) {
    start_gl(scale);
    b_ = gl_backend_get();
  }
  // A flat triangle with precise positions (pixels) and depths.
  void tri(float x0, float y0, float x1, float y1, float x2, float y2, float z0, float z1, float z2, uint16_t c,
           int semi = -1) {
    auto fx = [](float v) { return static_cast<int>(std::lround(v * 65536.f)); };
    b_->set_precise_triangle(1, fx(x0), fx(y0), fx(x1), fx(y1), fx(x2), fx(y2));
    b_->set_depth_triangle(1, z0, z1, z2);
    if (semi >= 0) b_->set_semi_transparency(1, semi);
    b_->draw_flat_triangle(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1), static_cast<int>(y1),
                           static_cast<int>(x2), static_cast<int>(y2), c);
    if (semi >= 0) b_->set_semi_transparency(0, 0);
  }
  uint16_t word(int x, int y) {
    gl_renderer_sync_cpu();
    uint16_t out = 0;
    b_->vram_transfer_out(x, y, 1, 1, &out);
    return out;
  }
  uint64_t stat(int i) {
    uint64_t s[3];
    gl_renderer_pgxp_render_stats(&s[0], &s[1], &s[2]);
    return s[i];
  }
  uint64_t reason(int i) {
    uint64_t r[5];
    gl_renderer_pgxp_depth_clear_reasons(r);
    return r[i];
  }
  GpuBackend* b_ = nullptr;
};

TEST_F(Precise, WhichTrianglesAreDepthTestedAndWhyTheBufferIsCleared) {
  start(2);
  gl_renderer_set_pgxp_depth(1);
  EXPECT_EQ(gl_renderer_pgxp_render_wanted(), 1);
  // Nearest vertex inside the near limit: not depth-tested.
  tri(10, 10, 50, 10, 10, 50, 900, 2000, 2000, 0x001F);
  EXPECT_EQ(stat(0), 0u);
  // Semi-transparent: not depth-tested.
  tri(10, 10, 50, 10, 10, 50, 3000, 3000, 3000, 0x001F, 0);
  EXPECT_EQ(stat(0), 0u);
  // The first depth-tested triangle clears (reason config, from switching on).
  tri(10, 10, 50, 10, 10, 50, 3000, 3000, 3000, 0x001F);
  EXPECT_EQ(stat(0), 1u);
  EXPECT_EQ(stat(1), 1u);
  EXPECT_EQ(reason(0), 1u);
  // Average 8000 after 3000 (threshold 4096): a clear for "threshold".
  tri(10, 10, 50, 10, 10, 50, 8000, 8000, 8000, 0x001F);
  EXPECT_EQ(stat(1), 2u);
  EXPECT_EQ(reason(3), 1u);
  // A smaller rise: no clear.
  tri(10, 10, 50, 10, 10, 50, 9000, 9000, 9000, 0x001F);
  EXPECT_EQ(stat(1), 2u);
  // A fill, then the next depth-tested triangle clears for "fill"; a draw
  // area change for "area".
  b_->fill_rect(200, 200, 8, 8, 0);
  tri(10, 10, 50, 10, 10, 50, 9000, 9000, 9000, 0x001F);
  EXPECT_EQ(reason(2), 1u);
  b_->set_draw_area(0, 0, 600, 400);
  tri(10, 10, 50, 10, 10, 50, 9000, 9000, 9000, 0x001F);
  EXPECT_EQ(reason(1), 1u);
  EXPECT_EQ(stat(1), 4u);
  // A NaN depth leaves the triangle's depths invalid: no depth test.
  tri(10, 10, 50, 10, 10, 50, NAN, 9000, 9000, 0x001F);
  EXPECT_EQ(stat(0), 5u);
}

TEST_F(Precise, ReasonsBeforeAnyDepthUseCountNothing) {
  start(1);
  gl_renderer_set_pgxp_depth(1);
  b_->fill_rect(0, 0, 8, 8, 0);
  b_->set_draw_area(0, 0, 500, 400);
  tri(10, 10, 50, 10, 10, 50, 3000, 3000, 3000, 0x001F);
  EXPECT_EQ(reason(1), 0u);
  EXPECT_EQ(reason(2), 0u);
  EXPECT_EQ(reason(0), 1u);
}

// Across batches the nearer triangle wins where two overlap, whichever is
// drawn first, and the tolerance lets a coplanar triangle draw over itself;
// inside one batch, triangles draw in submission order (a batch does not
// occlude itself).
TEST_F(Precise, DepthBufferOccludes) {
  start(2);
  gl_renderer_set_pgxp_depth(1);
  b_->fill_rect(0, 0, 256, 256, 0);
  tri(10, 10, 90, 10, 10, 90, 2000, 2000, 2000, 0x001F);  // near, red
  gl_renderer_flush_cpu_uploads();
  tri(30, 30, 110, 30, 30, 110, 5000, 5000, 5000, 0x03E0);  // far, green
  EXPECT_EQ(word(40, 40), 0x001F);
  EXPECT_EQ(word(100, 35), 0x03E0);
  tri(130, 10, 210, 10, 130, 90, 5000, 5000, 5000, 0x03E0);  // far first
  gl_renderer_flush_cpu_uploads();
  tri(150, 30, 230, 30, 150, 110, 2000, 2000, 2000, 0x001F);
  EXPECT_EQ(word(160, 40), 0x001F);
  tri(10, 130, 90, 130, 10, 210, 4000, 4000, 4000, 0x7C00);
  gl_renderer_flush_cpu_uploads();
  tri(10, 130, 90, 130, 10, 210, 4000, 4000, 4000, 0x001F);  // same depth again
  EXPECT_EQ(word(20, 140), 0x001F);
  tri(130, 130, 210, 130, 130, 210, 2000, 2000, 2000, 0x001F);  // one batch: the later one shows
  tri(130, 130, 210, 130, 130, 210, 3000, 3000, 3000, 0x03E0);
  EXPECT_EQ(word(140, 140), 0x03E0);
  // Without depth rendering, submission order.
  gl_renderer_set_pgxp_depth(0);
  tri(10, 10, 90, 10, 10, 90, 9000, 9000, 9000, 0x7FFF);
  EXPECT_EQ(word(40, 40), 0x7FFF);
}

TEST_F(Precise, SeamWidthAndExpansion) {
  setenv("PSX_PGXP_SEAM_PX", "2", 1);
  start(4);
  gl_renderer_set_pgxp_seam(1);
  EXPECT_FLOAT_EQ(gl_seam_width(), 0.5f);
  gl_renderer_set_pgxp_seam(2);
  EXPECT_FLOAT_EQ(gl_seam_width(), 0.5f);
  gl_renderer_set_pgxp_seam(7);
  EXPECT_EQ(gl_renderer_get_pgxp_seam(), 2);
  gl_renderer_set_pgxp_seam(0);
  EXPECT_FLOAT_EQ(gl_seam_width(), 0.f);
  // A right triangle grows outward along its corners' miters; the weights
  // re-evaluate attributes at the moved corners.
  float xs[3] = {0, 10, 0}, ys[3] = {0, 0, 10}, w[9];
  ASSERT_EQ(seam_expand(xs, ys, w, 0.5f), 1);
  EXPECT_NEAR(xs[0], -0.5f, 1e-5);
  EXPECT_NEAR(ys[0], -0.5f, 1e-5);
  EXPECT_GT(xs[1], 10.5f);
  EXPECT_NEAR(ys[1], -0.5f, 1e-5);
  float attrs[3] = {0, 10, 0};  // equal to x
  seam_attr(w, attrs, 1, 1, nullptr);
  EXPECT_NEAR(attrs[0], xs[0], 1e-4);
  EXPECT_NEAR(attrs[1], xs[1], 1e-4);
  // Degenerate triangles and a zero width are refused.
  float dx[3] = {0, 5, 10}, dy[3] = {0, 5, 10};
  EXPECT_EQ(seam_expand(dx, dy, w, 0.5f), 0);
  EXPECT_EQ(dx[1], 5.f);
  float ex[3] = {0, 10, 0}, ey[3] = {0, 0, 10};
  EXPECT_EQ(seam_expand(ex, ey, w, 0.f), 0);
  // The depth of a moved corner, clamped.
  const float z[3] = {100, 200, 400}, w0[3] = {1, 0, 0};
  EXPECT_FLOAT_EQ(seam_depth(w0, z, 7), 100.f);
}

TEST_F(Precise, SeamGrowsOnlyAboveScaleOne) {
  for (int scale : {1, 2}) {
    start(scale);
    gl_renderer_set_pgxp_depth(1);
    gl_renderer_set_pgxp_seam(2);
    const uint64_t before = stat(2);
    tri(10, 10, 50, 10, 10, 50, 3000, 3000, 3000, 0x001F);
    EXPECT_EQ(stat(2) - before, scale == 1 ? 0u : 1u);
    gl_renderer_shutdown();
  }
}

TEST_F(Precise, TriangleLogFollowsItsGateFile) {
  disc_builder::TempDir dir;
  const std::string log = (dir / "tris.log").string();
  setenv("PSX_PGXP_TRI_LOG", log.c_str(), 1);
  start(1);
  gl_renderer_set_pgxp_depth(1);
  tri(10, 10, 50, 10, 10, 50, 3000, 3000, 3000, 0x001F);
  EXPECT_NE(access(log.c_str(), F_OK), 0);  // no ".on": nothing written
  { std::ofstream(log + ".on") << ""; }
  b_->fill_rect(0, 0, 4, 4, 0);
  tri(10, 10, 50, 10, 10, 50, 3000, 3000, 3000, 0x001F);
  std::remove((log + ".on").c_str());
  tri(10, 10, 50, 10, 10, 50, 3000, 3000, 3000, 0x001F);
  std::ifstream f(log);
  std::stringstream s;
  s << f.rdbuf();
  EXPECT_EQ(s.str(),
            "C\nG 1 -1 1 10.000 10.000 3000.0 50.000 10.000 3000.0 10.000 50.000 3000.0 area 0 0 1023 511\n");
}

GlProjVertex pv(double x, double y, double w, double u, double v) { return GlProjVertex{x * w, y * w, w, u, v, 0.5, 0.5, 0.5}; }

TEST_F(Precise, ClipperCases) {
  start(1);
  GlProjVertex out[9];
  // Wholly behind the near plane: nothing.
  const GlProjVertex behind[3] = {{10, 10, 0.5, 0, 0, 1, 1, 1}, {20, 10, 0.5, 8, 0, 1, 1, 1}, {10, 20, 0.2, 0, 8, 1, 1, 1}};
  EXPECT_EQ(gl_projected_clip(behind, out, 9), 0);
  // Crossing the near plane: cut into a quadrilateral.
  const GlProjVertex cross[3] = {pv(100, 100, 2, 0, 0), pv(200, 100, 2, 16, 0), {50, 60, 0.5, 0, 16, 1, 1, 1}};
  const int n = gl_projected_clip(cross, out, 9);
  EXPECT_EQ(n, 4);
  for (int i = 0; i < n; ++i) EXPECT_GE(out[i].w, 1.0 - 1e-9);
  // Inside: unchanged.
  const GlProjVertex inside[3] = {pv(10, 10, 1, 0, 0), pv(20, 10, 1, 8, 0), pv(10, 20, 1, 0, 8)};
  EXPECT_EQ(gl_projected_clip(inside, out, 9), 3);
  // Bounds: one pixel beyond the draw area, or the wide view's left edge.
  double bx[4];
  gl_projected_clip_bounds(bx);
  EXPECT_EQ(bx[0], -1.0);
  EXPECT_EQ(bx[1], 1025.0);
  EXPECT_EQ(bx[2], -1.0);
  EXPECT_EQ(bx[3], 512.0);
  s_gl.wide_w = 1400;
  s_gl.wide_off = 60;
  s_gl.wide_view_shift = 0;
  s_gl.wide_cur_base = 0;
  gl_projected_clip_bounds(bx);
  EXPECT_EQ(bx[0], -61.0);
  EXPECT_EQ(bx[1], 1341.0);
  const GlProjVertex left[3] = {pv(-200, 10, 1, 0, 0), pv(20, 10, 1, 8, 0), pv(20, 30, 1, 8, 8)};
  const int m = gl_projected_clip(left, out, 9);
  double minx = 1e9;
  for (int i = 0; i < m; ++i) minx = std::min(minx, out[i].x / out[i].w);
  EXPECT_NEAR(minx, -61.0, 1e-9);
  s_gl.wide_w = s_gl.wide_off = 0;
}

TEST_F(Precise, ProjectedTrianglesDrawAsFanPieces) {
  start(2);
  GpuBackend* b = gl_backend_get();
  std::vector<uint16_t> tex(16 * 16);
  for (size_t i = 0; i < tex.size(); ++i) tex[i] = static_cast<uint16_t>(0x0400 + i);
  b->vram_transfer_in(896, 0, 16, 16, tex.data());
  const int page = (896 / 64) | (2 << 7);
  const uint64_t prims = s_gl.scene_prims_tex;
  const GlProjVertex cross[3] = {pv(100, 100, 2, 0, 0), pv(200, 100, 2, 15, 0), {50, 60, 0.5, 0, 15, 0.5, 0.5, 0.5}};
  gl_renderer_draw_projected_triangle(cross, page, 0, 0, 1, -1, 1);
  EXPECT_EQ(s_gl.scene_prims_tex - prims, 2u);  // two fan pieces
  EXPECT_EQ(s_gl.pc_valid + s_gl.pq_valid + s_gl.projected_uv_valid, 0);
  // Perspective and affine texturing of the same triangle differ.
  const GlProjVertex slanted[3] = {pv(300, 100, 1, 0, 0), pv(420, 100, 4, 15, 0), pv(300, 220, 1, 0, 15)};
  gl_renderer_draw_projected_triangle(slanted, page, 0, 0, 1, -1, 1);
  GlProjVertex moved[3] = {slanted[0], slanted[1], slanted[2]};
  for (GlProjVertex& v : moved) v.y += 150 * v.w;
  gl_renderer_draw_projected_triangle(moved, page, 0, 0, 1, -1, 0);
  gl_renderer_sync_cpu();
  int differ = 0;
  uint16_t a = 0, c = 0;
  for (int x = 305; x < 400; x += 5) {
    b->vram_transfer_out(x, 110, 1, 1, &a);
    b->vram_transfer_out(x, 260, 1, 1, &c);
    differ += a != c;
  }
  EXPECT_GT(differ, 3);
  // Non-finite or far out-of-range values drop the triangle.
  const uint64_t before = s_gl.scene_prims_tex;
  GlProjVertex bad[3] = {pv(10, 10, 1, 0, 0), pv(20, 10, 1, 8, 0), pv(10, 20, 1, 0, 8)};
  bad[1].x = NAN;
  gl_renderer_draw_projected_triangle(bad, page, 0, 0, 1, -1, 1);
  bad[1].x = 20;
  bad[2].u = 1e12;
  gl_renderer_draw_projected_triangle(bad, page, 0, 0, 1, -1, 1);
  EXPECT_EQ(s_gl.scene_prims_tex - before, 0u);
  EXPECT_EQ(s_gl.pc_valid + s_gl.pq_valid + s_gl.projected_uv_valid, 0);
  // A vertex at W near 0 is cut away at the near plane: the rest draws.
  bad[2].u = 0;
  bad[0].w = 1e-30;
  bad[0].x = 1e-29;
  gl_renderer_draw_projected_triangle(bad, page, 0, 0, 1, -1, 1);
  EXPECT_GE(s_gl.scene_prims_tex - before, 1u);
  EXPECT_EQ(s_gl.pc_valid + s_gl.pq_valid + s_gl.projected_uv_valid, 0);
}

}  // namespace
