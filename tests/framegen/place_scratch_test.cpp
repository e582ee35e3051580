// Vertex placement when its scratch memory cannot be had: camera and object
// vertices still move along their paths, with the depth floor and the
// clamp count, and the margins follow them; only the neighbour and seam
// steps are skipped, so a neighbour vertex keeps its captured position.
#include <gtest/gtest.h>

#include <vector>

#include "render/gl/frame_gen.h"
#include "tests/framegen/fg_scene.h"

namespace {

using fgscene::List;

// A triangle at the given screen positions whose vertices sit at depth 100
// with distance 100 (an object vertex whose older position is offset by
// (dx, dy) moves by (dx, dy) pixels at alpha 0).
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

struct Placed {
  std::vector<float> x, y;
  float margins[16];
  uint32_t clamped, guessed;
};

Placed place(const List& l, const std::vector<FgCamVert>& verts, double alpha, bool scratch) {
  FgCamFit fit{};
  fit.ok = 1;
  fit.view_count = 1;
  fit.views[0].ok = 1;
  fit.views[0].q[0] = 1.0;
  fit.views[0].t[2] = 80;  // the older frame stood 80 nearer: camera vertices clamp at alpha 0
  fit.views[0].area[2] = 320;
  fit.views[0].area[3] = 240;
  fit.clamped = fit.guessed = 99;
  Placed p;
  p.x.assign(static_cast<size_t>(l.l.count) * 3, -1.0f);
  p.y.assign(static_cast<size_t>(l.l.count) * 3, -1.0f);
  if (!scratch) fg_place_fail_scratch_for_tests(1);
  fg_cam_place(&l.l, &fit, verts.data(), p.x.data(), p.y.data(), p.margins, alpha);
  fg_place_fail_scratch_for_tests(0);
  p.clamped = fit.clamped;
  p.guessed = fit.guessed;
  return p;
}

TEST(FgCamPlaceScratch, WithoutScratchOnlyTheNeighbourStepsAreSkipped) {
  List b;
  const float xa[3] = {10, 20, 10}, ya[3] = {10, 10, 20};
  const float xb[3] = {0, 20, 10}, yb[3] = {100, 100, 130};
  b.add(flat_tri(xa, ya));
  b.add(flat_tri(xb, yb));
  const FgPrim& t = b.l.items[1];
  const std::vector<FgCamVert> verts = {
      FgCamVert{kFgCamera, 0, 1, {0, 0, 0}},
      FgCamVert{kFgCamera, 0, 1, {0, 0, 0}},
      FgCamVert{kFgCamera, 0, 1, {0, 0, 0}},
      FgCamVert{kFgObject, 0, 1, {t.pos[0][0] + 6, t.pos[0][1], 100}},
      FgCamVert{kFgObject, 0, 1, {t.pos[1][0] + 4, t.pos[1][1], 100}},
      FgCamVert{kFgNeighbour, 0, 0, {0, 0, 0}},
  };
  for (double alpha : {0.0, 0.5}) {
    SCOPED_TRACE(alpha);
    const Placed with = place(b, verts, alpha, true);
    const Placed without = place(b, verts, alpha, false);
    // Camera and object vertices move alike either way.
    for (size_t n = 0; n < 5; ++n) {
      EXPECT_FLOAT_EQ(without.x[n], with.x[n]) << n;
      EXPECT_FLOAT_EQ(without.y[n], with.y[n]) << n;
    }
    EXPECT_NE(without.x[0], xa[0]) << "the camera vertex moved";
    EXPECT_EQ(without.clamped, with.clamped);
    EXPECT_EQ(without.clamped, alpha == 0.0 ? 3u : 0u);
    EXPECT_EQ(without.guessed, 0u);
    for (int m = 0; m < 4; ++m) EXPECT_FLOAT_EQ(without.margins[m], with.margins[m]) << m;
    // The neighbour: moved with its triangle's vertices, or left in place.
    EXPECT_NE(with.x[5], xb[2]);
    EXPECT_FLOAT_EQ(without.x[5], xb[2]);
    EXPECT_FLOAT_EQ(without.y[5], yb[2]);
  }
}

}  // namespace
