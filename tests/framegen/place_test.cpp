// Vertex placement at an intermediate phase, the interface pieces'
// interpolation and the per-view motion of reprojection.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "render/gl/frame_gen.h"
#include "tests/framegen/fg_scene.h"

namespace {

using fgscene::add_strip;
using fgscene::kFull;
using fgscene::List;
using fgscene::Pt;

// A fit of one full-screen view with no motion, for hand-made classes.
FgCamFit still_fit(int views = 1) {
  FgCamFit f{};
  f.ok = 1;
  f.view_count = static_cast<uint32_t>(views);
  for (int k = 0; k < views; ++k) {
    f.views[k].ok = 1;
    f.views[k].q[0] = 1.0;
    f.views[k].area[0] = 0;
    f.views[k].area[1] = 0;
    f.views[k].area[2] = 320;
    f.views[k].area[3] = 240;
  }
  return f;
}

// A triangle at the given screen positions whose vertices sit at depth 100
// with distance 100, so that an object vertex whose older position is
// (x + dx, y + dy, 100) moves by (dx, dy) pixels at alpha 0.
FgPrim flat_tri(const float x[3], const float y[3]) {
  FgPrim p{};
  for (int v = 0; v < 3; ++v) {
    p.vkey[v] = 1;
    p.sx[v] = x[v];
    p.sy[v] = y[v];
    p.pos[v][0] = x[v];
    p.pos[v][1] = y[v];
    p.pos[v][2] = 100;
    p.scale[v] = 100;
  }
  return p;
}

FgCamVert object(const FgPrim& p, int v, float dx, float dy, int8_t view = 0) {
  return FgCamVert{kFgObject, view, 1, {p.pos[v][0] + dx, p.pos[v][1] + dy, 100}};
}
const FgCamVert kKeep{kFgUnchanged, -1, 0, {0, 0, 0}};
const FgCamVert kNeighbour{kFgNeighbour, 0, 0, {0, 0, 0}};

struct Placed {
  std::vector<float> x, y;
  float margins[16];
};

Placed place(const List& l, FgCamFit* fit, const std::vector<FgCamVert>& verts, double alpha) {
  Placed p;
  p.x.assign(static_cast<size_t>(l.l.count) * 3, -1.0f);
  p.y.assign(static_cast<size_t>(l.l.count) * 3, -1.0f);
  fg_cam_place(&l.l, fit, verts.data(), p.x.data(), p.y.data(), p.margins, alpha);
  return p;
}

TEST(FgCamPlace, AlphaOneOrFailedFitLeavesPositions) {
  const std::vector<Pt> pa = fgscene::points(40, 2);
  const double t[3] = {30, 0, 0}, axis[3] = {0, 0, 1};
  std::vector<Pt> pb;
  for (const Pt& p : pa) pb.push_back(fgscene::move(p, axis, 0.0, t));
  List a, b;
  add_strip(&a, pa, 40, 1, 1, kFull);
  add_strip(&b, pb, 40, 1, 1, kFull);
  FgCamConfig cfg;
  fg_cam_defaults(&cfg);
  FgCamFit fit;
  std::vector<FgCamVert> verts(120);
  ASSERT_EQ(fg_cam_fit(&a.l, &b.l, &cfg, &fit, verts.data()), 1);
  for (double alpha : {1.0, 1.5}) {
    const Placed p = place(b, &fit, verts, alpha);
    for (size_t n = 0; n < 120; ++n) {
      EXPECT_EQ(p.x[n], b.l.items[n / 3].sx[n % 3]);
      EXPECT_EQ(p.y[n], b.l.items[n / 3].sy[n % 3]);
    }
    for (float m : p.margins) EXPECT_EQ(m, 0.0f);
  }
  fit.ok = 0;
  const Placed p = place(b, &fit, verts, 0.5);
  for (size_t n = 0; n < 120; ++n) EXPECT_EQ(p.x[n], b.l.items[n / 3].sx[n % 3]);
}

TEST(FgCamPlace, CameraVerticesFollowTheFittedPath) {
  const std::vector<Pt> pa = fgscene::points(50, 4);
  const double t[3] = {30, -10, 20}, axis[3] = {0, 1, 0};
  std::vector<Pt> pb;
  for (const Pt& p : pa) pb.push_back(fgscene::move(p, axis, 0.05, t));
  List a, b;
  add_strip(&a, pa, 50, 1, 1, kFull);
  add_strip(&b, pb, 50, 1, 1, kFull);
  FgCamConfig cfg;
  fg_cam_defaults(&cfg);
  FgCamFit fit;
  std::vector<FgCamVert> verts(150);
  ASSERT_EQ(fg_cam_fit(&a.l, &b.l, &cfg, &fit, verts.data()), 1);

  // Alpha 0: every vertex lands on the projection of its older position.
  const Placed p0 = place(b, &fit, verts, 0.0);
  for (size_t n = 0; n < 150; ++n) {
    const Pt& older = pa[(n / 3 + n % 3) % 50];
    EXPECT_NEAR(p0.x[n], fgscene::sx_of(older), 0.02) << n;
    EXPECT_NEAR(p0.y[n], fgscene::sy_of(older), 0.02) << n;
  }
  EXPECT_EQ(fit.clamped, 0u);
  // Alpha below 0 counts as 0.
  const Placed pn = place(b, &fit, verts, -2.0);
  EXPECT_EQ(pn.x, p0.x);

  // A pure sideways translation: half-way at alpha 0.5.
  const double side[3] = {40, 0, 0};
  std::vector<Pt> pc;
  for (const Pt& p : pa) pc.push_back(fgscene::move(p, axis, 0.0, side));
  List c;
  add_strip(&c, pc, 50, 1, 1, kFull);
  ASSERT_EQ(fg_cam_fit(&a.l, &c.l, &cfg, &fit, verts.data()), 1);
  const Placed ph = place(c, &fit, verts, 0.5);
  for (size_t n = 0; n < 150; ++n) {
    const Pt& older = pa[(n / 3 + n % 3) % 50];
    EXPECT_NEAR(ph.x[n], fgscene::sx_of(Pt{older.x + 20, older.y, older.z}), 0.02) << n;
  }
}

TEST(FgCamPlace, DepthIsClampedInFrontOfTheCamera) {
  // B = A + (0, 0, 80): a vertex at depth 100 stood at 20 in the older frame,
  // below the floor of max(25, 16).
  List b;
  const float x[3] = {10, 20, 10}, y[3] = {10, 10, 20};
  b.add(flat_tri(x, y));
  FgCamFit fit = still_fit();
  fit.views[0].t[2] = 80;
  std::vector<FgCamVert> verts(3, FgCamVert{kFgCamera, 0, 1, {0, 0, 0}});
  const Placed p = place(b, &fit, verts, 0.0);
  EXPECT_EQ(fit.clamped, 3u);
  for (int v = 0; v < 3; ++v) {
    const float want_dx = 100.0f * x[v] / 25.0f - 100.0f * x[v] / 100.0f;
    EXPECT_NEAR(p.x[v], x[v] + want_dx, 1e-4);
  }
  // Half-way the depth is 60: nothing clamped.
  place(b, &fit, verts, 0.5);
  EXPECT_EQ(fit.clamped, 0u);
}

TEST(FgCamPlace, NeighbourOnAnEdgeOrFromItsTriangle) {
  for (float off : {0.5f, 1.0f}) {
    List b;
    const float x0[3] = {0, 20, 10}, y0[3] = {0, 0, -30};
    const float x1[3] = {10, 100, 120}, y1[3] = {off, 100, 100};
    b.add(flat_tri(x0, y0));
    b.add(flat_tri(x1, y1));
    FgCamFit fit = still_fit();
    std::vector<FgCamVert> verts = {object(b.l.items[0], 0, 0, 0), object(b.l.items[0], 1, 4, 0),
                                    object(b.l.items[0], 2, 2, 0), kNeighbour,
                                    object(b.l.items[1], 1, 10, 10), object(b.l.items[1], 2, 10, 10)};
    const Placed p = place(b, &fit, verts, 0.0);
    if (off == 0.5f) {
      // Half-way along the edge: the average of its ends' motions.
      EXPECT_NEAR(p.x[3], 10 + 2.0f, 1e-4);
      EXPECT_NEAR(p.y[3], off, 1e-4);
    } else {
      // Too far from the edge: the mean of its own triangle's vertices.
      EXPECT_NEAR(p.x[3], 10 + 10.0f, 1e-4);
      EXPECT_NEAR(p.y[3], off + 10.0f, 1e-4);
    }
    EXPECT_EQ(fit.guessed, 0u);
  }
}

TEST(FgCamPlace, DisagreeingTriangleCountsAGuess) {
  List b;
  const float x[3] = {0, 20, 10}, y[3] = {0, 0, 30};
  b.add(flat_tri(x, y));
  FgCamFit fit = still_fit();
  std::vector<FgCamVert> verts = {object(b.l.items[0], 0, 0, 0), object(b.l.items[0], 1, 4, 0), kNeighbour};
  const Placed p = place(b, &fit, verts, 0.0);
  EXPECT_EQ(fit.guessed, 1u);
  EXPECT_NEAR(p.x[2], 10 + 2.0f, 1e-4);
}

TEST(FgCamPlace, SharedVerticesMoveTogether) {
  List b;
  const float xa[3] = {50, 80, 80}, ya[3] = {50, 50, 80};
  const float xb[3] = {50, 20, 20}, yb[3] = {50, 50, 20};
  b.add(flat_tri(xa, ya));
  b.add(flat_tri(xb, yb));
  FgCamFit fit = still_fit();
  std::vector<FgCamVert> verts = {object(b.l.items[0], 0, 2, 0), kKeep, kKeep,
                                  object(b.l.items[1], 0, 4, 2), kKeep, kKeep};
  const Placed p = place(b, &fit, verts, 0.0);
  EXPECT_NEAR(p.x[0], 53.0f, 1e-4);
  EXPECT_NEAR(p.y[0], 51.0f, 1e-4);
  EXPECT_EQ(p.x[0], p.x[3]);
  EXPECT_EQ(p.y[0], p.y[3]);
  // In different views the same position is not a seam.
  fit = still_fit(2);
  verts[3].view = 1;
  const Placed q = place(b, &fit, verts, 0.0);
  EXPECT_NEAR(q.x[0], 52.0f, 1e-4);
  EXPECT_NEAR(q.x[3], 54.0f, 1e-4);
}

TEST(FgCamPlace, MarginsAndSmallViews) {
  List b;
  const float x[3] = {0, 40, 20}, y[3] = {100, 100, 239};
  b.add(flat_tri(x, y));
  FgCamFit fit = still_fit();
  std::vector<FgCamVert> verts = {object(b.l.items[0], 0, 6, 0), kKeep, object(b.l.items[0], 2, 0, -3)};
  const Placed p = place(b, &fit, verts, 0.0);
  EXPECT_FLOAT_EQ(p.margins[0], 6.0f);  // left
  EXPECT_FLOAT_EQ(p.margins[1], 0.0f);
  EXPECT_FLOAT_EQ(p.margins[2], 0.0f);
  EXPECT_FLOAT_EQ(p.margins[3], 4.0f);  // bottom: 240 - (239 - 3)

  // A view under 15 % of the largest keeps still when asked.
  List c;
  c.add(flat_tri(x, y));
  c.add(flat_tri(x, y));
  FgCamFit two = still_fit(2);
  two.views[1].area[2] = 40;
  two.views[1].area[3] = 30;
  two.small_views = 1;
  std::vector<FgCamVert> v2 = {object(c.l.items[0], 0, 6, 0), kKeep, kKeep,
                               kKeep, object(c.l.items[1], 1, 5, 0, 1), kKeep};
  const Placed q = place(c, &two, v2, 0.0);
  EXPECT_NEAR(q.x[0], 6.0f, 1e-4);
  EXPECT_NEAR(q.x[4], 40.0f, 1e-4);
  two.small_views = 0;
  const Placed r = place(c, &two, v2, 0.0);
  EXPECT_NEAR(r.x[4], 45.0f, 1e-4);
}

TEST(FgCamPlace, PlacedPositionsRoundOrDropTheTriangle) {
  int ix[3], iy[3], whole = -1;
  double ex[3], ey[3];
  const float x[3] = {1.5f, 2.0f, -0.5f}, y[3] = {3.0f, 4.25f, 5.0f};
  ASSERT_EQ(fg_round_positions(x, y, 100, 200, ix, iy, ex, ey, &whole), 1);
  EXPECT_EQ(ix[0], 102);
  EXPECT_EQ(ix[2], 100);  // -0.5 + 100 rounds up
  EXPECT_EQ(iy[1], 204);
  EXPECT_DOUBLE_EQ(ey[1], 204.25);
  EXPECT_EQ(whole, 0);
  const float wx[3] = {1, 2, 3}, wy[3] = {4, 5, 6};
  ASSERT_EQ(fg_round_positions(wx, wy, 0, 0, ix, iy, ex, ey, &whole), 1);
  EXPECT_EQ(whole, 1);
  // Any coordinate that is not a number or beyond a surface drops the
  // triangle, in x as well as in y.
  const float bad[] = {NAN, INFINITY, -INFINITY, 3.0e9f, -40000.0f};
  for (float b : bad) {
    for (int v = 0; v < 3; ++v) {
      float bx[3] = {1, 2, 3}, by[3] = {4, 5, 6};
      bx[v] = b;
      EXPECT_EQ(fg_round_positions(bx, by, 0, 0, ix, iy, ex, ey, &whole), 0) << b << " x" << v;
      bx[v] = 2;
      by[v] = b;
      EXPECT_EQ(fg_round_positions(bx, by, 0, 0, ix, iy, ex, ey, &whole), 0) << b << " y" << v;
    }
  }
  // The display origin counts towards the limit.
  const float edge[3] = {32000, 1, 1}, ok_y[3] = {1, 1, 1};
  EXPECT_EQ(fg_round_positions(edge, ok_y, 767, 0, ix, iy, ex, ey, &whole), 1);
  EXPECT_EQ(fg_round_positions(edge, ok_y, 768, 0, ix, iy, ex, ey, &whole), 0);
}

FgPrim hud(float x, float y, float w, uint32_t key) {
  FgPrim p{};
  p.draw_key = key;
  p.view_key = 77;
  const float xs[3] = {x, x + w, x}, ys[3] = {y, y, y + w};
  for (int v = 0; v < 3; ++v) {
    p.sx[v] = xs[v];
    p.sy[v] = ys[v];
  }
  return p;
}

TEST(FgHud, LerpMatchesInOrderWithinTolerance) {
  List a, b;
  a.add(hud(10, 10, 8, 5));
  a.add(hud(50, 10, 8, 5));
  b.add(hud(35, 10, 8, 5));  // 25 pixels: beyond the tolerance of 24
  b.add(hud(60, 10, 8, 5));
  std::vector<float> xs(6), ys(6);
  auto reset = [&]() {
    for (int n = 0; n < 6; ++n) {
      xs[n] = a.l.items[n / 3].sx[n % 3];
      ys[n] = a.l.items[n / 3].sy[n % 3];
    }
  };
  for (double t : {0.0, 1.0}) {
    reset();
    fg_hud_lerp(t, 24, &a.l, &b.l, xs.data(), ys.data());
    EXPECT_EQ(xs[0], 10.0f);
    EXPECT_EQ(xs[3], 50.0f);
  }
  reset();
  fg_hud_lerp(0.5, 24, &a.l, &b.l, xs.data(), ys.data());
  EXPECT_EQ(xs[0], 10.0f);  // left in place, but the cursor moved past its partner
  EXPECT_EQ(xs[3], 55.0f);
  EXPECT_EQ(xs[4], 63.0f);

  // Look-ahead of eight primitives without a geometry source.
  List c, d;
  c.add(hud(10, 10, 8, 9));
  for (int i = 0; i < 8; ++i) d.add(hud(0, 0, 8, 100 + i));
  d.add(hud(12, 10, 8, 9));
  reset();
  fg_hud_lerp(0.5, 24, &c.l, &d.l, xs.data(), ys.data());
  EXPECT_EQ(xs[0], 10.0f);
  // Primitives with a geometry source are not counted.
  List e;
  for (int i = 0; i < 8; ++i) {
    FgPrim g = hud(0, 0, 8, 100 + i);
    g.vkey[1] = 3;
    e.add(g);
  }
  e.add(hud(12, 10, 8, 9));
  fg_hud_lerp(0.5, 24, &c.l, &e.l, xs.data(), ys.data());
  EXPECT_EQ(xs[0], 11.0f);
}

TEST(FgHud, MatchFlagsSmallMovingPieces) {
  List a, b;
  a.add(hud(10, 10, 8, 1));   // moves: flagged
  a.add(hud(10, 60, 60, 2));  // moves but too wide
  a.add(hud(10, 150, 8, 3));  // does not move
  b.add(hud(14, 10, 8, 1));
  b.add(hud(14, 60, 60, 2));
  b.add(hud(10, 150, 8, 3));
  uint8_t flags[3] = {9, 9, 9};
  fg_hud_match(&a.l, &b.l, flags, 24);
  EXPECT_EQ(flags[0], 1);
  EXPECT_EQ(flags[1], 0);
  EXPECT_EQ(flags[2], 0);
  fg_hud_match(&a.l, nullptr, flags, 24);
  EXPECT_EQ(flags[0], 0);
}

TEST(FgViewAffine, IdentityRotationAndFittedMotion) {
  FgCamFit fit = still_fit();
  fit.views[0].t[0] = 10;
  fit.views[0].t[1] = -4;
  fit.views[0].t[2] = 2;
  float M[9], T[3];
  for (double w : {1.0, -1.0}) {
    fit.views[0].q[0] = w;
    ASSERT_EQ(fg_view_affine(&fit, 0, M, T, 0.25), 1);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(M[3 * r + c], r == c ? 1.0f : 0.0f);
    EXPECT_FLOAT_EQ(T[0], -7.5f);
    EXPECT_FLOAT_EQ(T[1], 3.0f);
    EXPECT_FLOAT_EQ(T[2], -1.5f);
  }
  EXPECT_EQ(fg_view_affine(&fit, 1, M, T, 0.5), 0);
  EXPECT_EQ(fg_view_affine(&fit, -1, M, T, 0.5), 0);
  EXPECT_EQ(fg_view_affine(nullptr, 0, M, T, 0.5), 0);

  // With a fitted rotation, t = 0 takes a newer point back to its older place.
  const std::vector<Pt> pa = fgscene::points(40, 8);
  const double axis[3] = {0, 1, 0}, tr[3] = {5, 0, 12};
  std::vector<Pt> pb;
  for (const Pt& p : pa) pb.push_back(fgscene::move(p, axis, 0.1, tr));
  List a, b;
  add_strip(&a, pa, 40, 1, 1, kFull);
  add_strip(&b, pb, 40, 1, 1, kFull);
  FgCamConfig cfg;
  fg_cam_defaults(&cfg);
  std::vector<FgCamVert> verts(120);
  ASSERT_EQ(fg_cam_fit(&a.l, &b.l, &cfg, &fit, verts.data()), 1);
  ASSERT_EQ(fg_view_affine(&fit, 0, M, T, 0.0), 1);
  for (int i = 0; i < 40; ++i) {
    const Pt& q = pb[i];
    const double x = M[0] * q.x + M[1] * q.y + M[2] * q.z + T[0];
    const double z = M[6] * q.x + M[7] * q.y + M[8] * q.z + T[2];
    EXPECT_NEAR(x, pa[i].x, 0.05);
    EXPECT_NEAR(z, pa[i].z, 0.05);
  }
  // A triangle whose object vertices stand where the camera alone puts them
  // does not move by itself; one displaced by 100 units does.
  for (int v = 0; v < 3; ++v) {
    const Pt& q = pa[v];
    verts[v] = FgCamVert{kFgObject, 0, 1, {static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.z)}};
  }
  EXPECT_EQ(fg_moves_alone(&b.l, &fit, verts.data(), 0), 0);
  verts[1].other[0] += 100;
  EXPECT_EQ(fg_moves_alone(&b.l, &fit, verts.data(), 0), 1);
  verts[2].cls = kFgCamera;
  EXPECT_EQ(fg_moves_alone(&b.l, &fit, verts.data(), 0), 0);
}

}  // namespace
