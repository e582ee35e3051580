// The camera fit between two synthetic captured frames: views, pairing,
// random consensus, verdicts and vertex classes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "render/gl/frame_gen.h"
#include "tests/framegen/fg_scene.h"

namespace {

using fgscene::add_strip;
using fgscene::kFull;
using fgscene::List;
using fgscene::Pt;

// Builds pairs of triangle lists whose motion is known, runs the fit on them and checks the
// recovered camera, the reason for a refusal and the class given to each vertex. Sources are
// matched between the lists by key and position, and key 0 marks a vertex without a source. The
// Fit helper holds configuration, result and vertex output together, so a test changes the
// configuration before calling run and reads the rest after it. Later tests add one disturbance at
// a time: an ambiguous match, a moving object, a failing view. The sorting, hashing and rigid fit
// steps are also called directly.
const double kZ[3] = {0, 0, 1};
const double kNone[3] = {0, 0, 0};

// Keeps the order of the points, so add_strip with the same first key gives a point and its moved
// copy the same key.
std::vector<Pt> moved(const std::vector<Pt>& a, const double axis[3], double angle, const double t[3]) {
  std::vector<Pt> b;
  for (const Pt& p : a) b.push_back(fgscene::move(p, axis, angle, t));
  return b;
}

// Starts from the default configuration; the counters and verdicts in fit belong to the latest
// run.
struct Fit {
  FgCamConfig cfg;
  FgCamFit fit;
  std::vector<FgCamVert> verts;
  int ok = 0;
  Fit() { fg_cam_defaults(&cfg); }
  int run(const List& a, const List& b) {
    // Each entry starts with class 9, so a vertex the fit skips stays visible. The one extra entry
    // is a guard that shows a write past the end.
    verts.assign(static_cast<size_t>(b.l.count) * 3 + 1, FgCamVert{9, 9, 9, {1, 1, 1}});
    ok = fg_cam_fit(&a.l, &b.l, &cfg, &fit, verts.data());
    return ok;
  }
  int count(uint8_t cls) const {
    int n = 0;
    // Leaves out the guard entry. Writing i + 1 < size also holds for an empty vector, where size
    // - 1 would wrap around.
    for (size_t i = 0; i + 1 < verts.size(); ++i) n += verts[i].cls == cls ? 1 : 0;
    return n;
  }
};

TEST(FgCamFit, DefaultsAndHash) {
  FgCamConfig c;
  fg_cam_defaults(&c);
  EXPECT_EQ(c.iterations, 64u);
  EXPECT_FLOAT_EQ(c.tolerance, 1.0f);
  EXPECT_FLOAT_EQ(c.min_inlier_frac, 0.5f);
  EXPECT_EQ(c.min_count, 24u);
  EXPECT_FLOAT_EQ(c.max_turn, 0.35f);
  EXPECT_FLOAT_EQ(c.max_move, 0.5f);
  EXPECT_FLOAT_EQ(c.object_tolerance, 0.25f);
  EXPECT_EQ(c.partial, 0u);
  EXPECT_EQ(c.small_views, 0u);

  const uint32_t zero = 0;
  EXPECT_EQ(fg_hash(0x811C9DC5u, &zero, 1), 0x4B95F515u);  // FNV-1a of four zero bytes
  const uint32_t words[2] = {9, 0x7FFF};
  EXPECT_EQ(fg_hash(0x811C9DC5u, words, 2), 0x1D733992u);
  // The length counts 32-bit words, not bytes; with none to hash the seed comes back unchanged.
  EXPECT_EQ(fg_hash(1234u, words, 0), 1234u);
}

TEST(FgCamFit, GatherSortsAndDropsDuplicates) {
  List l;
  const Pt p0{1, 2, 3}, p1{1, 2, 2}, p2{0, 0, 1};
  const Pt* a[3] = {&p0, &p1, &p2};
  const uint32_t keys[3] = {7, 7, 0};
  l.add(fgscene::tri(a, keys, 1, kFull));
  l.add(fgscene::tri(a, keys, 1, kFull));  // the same sources again
  l.add(fgscene::tri(a, keys, 2, kFull));  // another view
  std::vector<FgSrc> out(9);
  // Nine vertices go in and two sources come out: key 0 is no source, the second triangle repeats
  // the first, and the third belongs to view 2. The two left share key, x and y, so z decides and
  // 2 comes before 3.
  ASSERT_EQ(gather(&l.l, 1, out.data()), 2u);
  EXPECT_EQ(out[0].key, 7u);
  EXPECT_FLOAT_EQ(out[0].z, 2.0f);
  EXPECT_FLOAT_EQ(out[1].z, 3.0f);

  const FgSrc n1{5, NAN, 0, 0, 0}, n2{5, 1, 0, 0, 0}, k4{4, 9, 9, 9, 0};
  EXPECT_EQ(src_cmp(&n1, &n2), 1);  // unordered: the left one after
  EXPECT_EQ(src_cmp(&n2, &n1), 1);
  // Key 4 against key 5 settles the order before the larger coordinates are looked at.
  EXPECT_EQ(src_cmp(&k4, &n2), -1);
  EXPECT_EQ(src_cmp(&n2, &n2), 0);
  EXPECT_EQ(src_cmp(&n1, &n1), 1);  // NaN never equals itself
}

TEST(FgCamFit, NoProjectionsAndTooManyViews) {
  Fit f;
  List empty, a, b;
  EXPECT_EQ(f.run(a, empty), 0);
  EXPECT_STREQ(f.fit.reason, "no projections");

  // Triangles without vertex keys.
  const std::vector<Pt> pts = fgscene::points(30);
  for (int i = 0; i < 30; ++i) {
    const Pt* p[3] = {&pts[i], &pts[(i + 1) % 30], &pts[(i + 2) % 30]};
    const uint32_t keys[3] = {0, 0, 0};
    b.add(fgscene::tri(p, keys, 1, kFull));
  }
  EXPECT_EQ(f.run(b, b), 0);
  EXPECT_STREQ(f.fit.reason, "no projections");
  EXPECT_EQ(f.fit.tri_count, 30u);
  EXPECT_EQ(f.count(kFgUnchanged), 90);
  for (size_t i = 0; i < 90; ++i) EXPECT_EQ(f.verts[i].view, -1);
  EXPECT_EQ(f.verts[90].cls, 9);  // nothing written past the list's vertices

  // Five draw areas in one frame.
  List five;
  // The five views differ in their id, 1000 to 1004, though they share one rectangle. Steps of 100
  // keep their keys apart.
  for (uint32_t v = 0; v < 5; ++v) add_strip(&five, pts, 3, 100 * v + 1, 1000 + v, kFull);
  EXPECT_EQ(f.run(five, five), 0);
  EXPECT_STREQ(f.fit.reason, "too many views");
}

TEST(FgCamFit, PairCountsAtTheMinimum) {
  // 24 triangles over 23 sources: a significant view with 23 pairs.
  Fit f;
  List a23, a24;
  // The strip wraps around its points, so 24 triangles can use just 23 sources, one below
  // min_count.
  add_strip(&a23, fgscene::points(23), 24, 1, 1, kFull);
  EXPECT_EQ(f.run(a23, a23), 0);
  EXPECT_STREQ(f.fit.reason, "few pairs");
  EXPECT_EQ(f.fit.views[0].pairs, 23u);
  EXPECT_EQ(f.count(kFgUnchanged), 72);

  add_strip(&a24, fgscene::points(24), 24, 1, 1, kFull);
  // The minimum is inclusive: exactly 24 pairs are enough.
  EXPECT_EQ(f.run(a24, a24), 1);
  EXPECT_EQ(f.fit.views[0].pairs, 24u);
  EXPECT_EQ(f.fit.views[0].inliers, 24u);
  EXPECT_EQ(f.fit.views[0].ok, 1u);
  EXPECT_EQ(f.fit.n_camera, 72u);

  // A view of 10 triangles that fails does not matter: ok, nothing moves.
  List small;
  add_strip(&small, fgscene::points(10), 10, 1, 1, kFull);
  // The overall result is 1 even though the only view failed, so a caller must check the ok flag
  // of each view before using its camera.
  EXPECT_EQ(f.run(small, small), 1);
  EXPECT_STREQ(f.fit.views[0].reason, "few pairs");
  EXPECT_EQ(f.fit.views[0].ok, 0u);
  EXPECT_EQ(f.fit.n_unchanged, 30u);
}

TEST(FgCamFit, PureTranslationAlongTheViewAxis) {
  const std::vector<Pt> pa = fgscene::points(60, 7);
  const double t[3] = {0, 0, 10};
  List a, b;
  add_strip(&a, pa, 60, 1, 1, kFull);
  add_strip(&b, moved(pa, kZ, 0.0, t), 60, 1, 1, kFull);
  Fit f;
  ASSERT_EQ(f.run(a, b), 1);
  const FgCamView& v = f.fit.views[0];
  EXPECT_NEAR(v.q[0], 1.0, 1e-9);
  EXPECT_NEAR(v.q[1], 0.0, 1e-6);
  EXPECT_NEAR(v.q[2], 0.0, 1e-6);
  EXPECT_NEAR(v.q[3], 0.0, 1e-6);
  EXPECT_NEAR(v.t[0], 0.0, 1e-2);
  EXPECT_NEAR(v.t[1], 0.0, 1e-2);
  EXPECT_NEAR(v.t[2], 10.0, 1e-2);
  // The absolute value is taken because q and -q are the same rotation, and the clamp because acos
  // of a value just above 1 is NaN.
  EXPECT_NEAR(2.0 * std::acos(std::min(std::fabs(v.q[0]), 1.0)), 0.0, 1e-5);
  EXPECT_EQ(v.inliers, 60u);
  EXPECT_EQ(f.fit.view_count, 1u);
  EXPECT_EQ(f.fit.n_camera, 180u);
  EXPECT_FLOAT_EQ(v.area[2], 319.0f);
  for (size_t i = 0; i < 180; ++i) {
    EXPECT_EQ(f.verts[i].view, 0);
    EXPECT_EQ(f.verts[i].paired, 1);
  }

  // The same frames give the same fit.
  Fit g;
  ASSERT_EQ(g.run(a, b), 1);
  // A bitwise comparison: the random consensus has to draw the same samples on each run for the
  // same input.
  EXPECT_EQ(std::memcmp(g.fit.views[0].q, v.q, sizeof v.q), 0);
  EXPECT_EQ(std::memcmp(g.fit.views[0].t, v.t, sizeof v.t), 0);
}

TEST(FgCamFit, TurnAndMoveLimits) {
  const std::vector<Pt> pa = fgscene::points(60, 3);
  List a;
  add_strip(&a, pa, 60, 1, 1, kFull);
  struct Case {
    double angle;
    double t[3];
    const char* reason;  // nullptr: ok
  };
  // The turn limit is 0.35 radians, between 0.2 and 0.4. The move limit of 0.5 is relative to
  // depth: 600 against about 400 is 1.5 and fails, while 400 against about 1400 is 0.29 and
  // passes.
  const Case cases[] = {
      {0.2, {0, 0, 0}, nullptr},
      {0.4, {0, 0, 0}, "camera turned too far"},
      {0.0, {0, 0, -600}, "camera moved too far"},  // median depth about 400 after the move
      {0.0, {0, 0, 400}, nullptr},
  };
  for (const Case& c : cases) {
    List b;
    add_strip(&b, moved(pa, kZ, c.angle, c.t), 60, 1, 1, kFull);
    Fit f;
    const int ok = f.run(a, b);
    if (c.reason == nullptr) {
      EXPECT_EQ(ok, 1) << c.angle;
      // The first component is the cosine of half the angle: a turn of 0.2 gives cos 0.1, and
      // doubling the acos returns 0.2.
      EXPECT_NEAR(2.0 * std::acos(f.fit.views[0].q[0]), c.angle, 1e-4);
      EXPECT_NEAR(f.fit.views[0].q[3], std::sin(c.angle / 2), 1e-4);  // about +z
    } else {
      EXPECT_EQ(ok, 0) << c.angle;
      EXPECT_STREQ(f.fit.reason, c.reason);
      EXPECT_EQ(f.count(kFgUnchanged), 180);
    }
  }
}

TEST(FgCamFit, PairingNeedsAClearNearestMatch) {
  // 30 agreeing sources, plus key 999 seen twice in A at 10 and 15 (or 25)
  // units from its place in B.
  const std::vector<Pt> pts = fgscene::points(30, 5);
  const Pt p{50, 20, 1000};
  // The nearer candidate is 10 units away in both rounds. A second one at 15 is too close to tell
  // them apart, while one at 25 leaves a clear winner.
  for (double second : {15.0, 25.0}) {
    List a, b;
    add_strip(&a, pts, 30, 1, 1, kFull);
    add_strip(&b, pts, 30, 1, 1, kFull);
    const Pt a1{p.x + 10, p.y, p.z}, a2{p.x + second, p.y, p.z};
    const Pt* ta[3] = {&a1, &pts[0], &pts[1]};
    const Pt* tb[3] = {&a2, &pts[0], &pts[1]};
    const Pt* tq[3] = {&p, &pts[0], &pts[1]};
    // Keys 1 and 2 repeat strip sources at the same positions and are dropped as duplicates, so
    // the added triangles contribute only key 999.
    const uint32_t keys[3] = {999, 1, 2};
    a.add(fgscene::tri(ta, keys, 1, kFull));
    a.add(fgscene::tri(tb, keys, 1, kFull));
    b.add(fgscene::tri(tq, keys, 1, kFull));
    Fit f;
    ASSERT_EQ(f.run(a, b), 1) << second;
    // The first vertex after the 30 strip triangles, which is the one with key 999.
    const FgCamVert& v = f.verts[3 * 30];
    if (second == 15.0) {
      EXPECT_EQ(f.fit.views[0].pairs, 30u);
      EXPECT_EQ(v.paired, 0);
      // Without a pair there is no evidence of a motion of its own, so the vertex moves with the
      // camera of its view.
      EXPECT_EQ(v.cls, kFgCamera);
    } else {
      EXPECT_EQ(f.fit.views[0].pairs, 31u);
      EXPECT_EQ(v.paired, 1);
      // Paired with the nearer one, which the camera does not explain: an
      // object whose older position is stored.
      EXPECT_EQ(v.cls, kFgObject);
      EXPECT_FLOAT_EQ(v.other[0], static_cast<float>(p.x + 10));
      EXPECT_EQ(f.fit.n_object, 1u);
    }
  }
}

TEST(FgCamFit, ObjectAndNeighbourClasses) {
  const std::vector<Pt> pa = fgscene::points(40, 11);
  std::vector<Pt> pb = pa;
  pb[5].x += 20;  // moves by itself, within a quarter of its depth
  pb[9].x += 600;  // too far for an object: stays a camera vertex
  List a, b;
  add_strip(&a, pa, 40, 1, 1, kFull);
  add_strip(&b, pb, 40, 1, 1, kFull);
  // A triangle with one vertex without a source.
  const Pt* t[3] = {&pb[0], &pb[1], &pb[2]};
  const uint32_t keys[3] = {1, 0, 3};
  b.add(fgscene::tri(t, keys, 1, kFull));
  Fit f;
  ASSERT_EQ(f.run(a, b), 1);
  // All 40 sources except numbers 5 and 9, which were displaced, agree with the still camera.
  EXPECT_EQ(f.fit.views[0].inliers, 38u);
  // Source 5 is vertex 2 of triangle 3, 1 of 4 and 0 of 5.
  EXPECT_EQ(f.verts[3 * 3 + 2].cls, kFgObject);
  EXPECT_EQ(f.verts[3 * 4 + 1].cls, kFgObject);
  EXPECT_EQ(f.verts[3 * 5 + 0].cls, kFgObject);
  EXPECT_EQ(f.verts[3 * 9 + 0].cls, kFgCamera);
  EXPECT_EQ(f.fit.n_object, 3u);
  // The unkeyed vertex follows its neighbours, in their view.
  EXPECT_EQ(f.verts[3 * 40 + 1].cls, kFgNeighbour);
  EXPECT_EQ(f.verts[3 * 40 + 1].view, 0);
  EXPECT_EQ(f.fit.n_neighbour, 1u);
  // Each vertex falls into exactly one class: 41 triangles make 123 vertices.
  EXPECT_EQ(f.fit.n_camera + f.fit.n_object + f.fit.n_neighbour + f.fit.n_unchanged, 123u);
}

TEST(FgCamFit, SplitScreenWithOneFailingView) {
  // View 1 fits; view 2 has 12 agreeing sources of 30: "few inliers".
  const std::vector<Pt> p1 = fgscene::points(30, 21), p2 = fgscene::points(30, 22);
  std::vector<Pt> p2b = p2;
  const std::vector<Pt> noise = fgscene::points(30, 99);
  // Sources 0 to 11 stay in place; 12 of 30 is 0.4, below the required inlier share of 0.5.
  for (int i = 12; i < 30; ++i) p2b[i] = noise[i];
  const float left[4] = {0, 0, 159, 239}, right[4] = {160, 0, 319, 239};
  List a, b;
  add_strip(&a, p1, 30, 1, 11, left);
  add_strip(&a, p2, 30, 1001, 22, right);
  add_strip(&b, p1, 30, 1, 11, left);
  add_strip(&b, p2b, 30, 1001, 22, right);

  Fit f;
  // With 30 triangles the failing view is large enough to count, so it fails the whole frame and
  // the vertices of the good view stay unchanged too.
  EXPECT_EQ(f.run(a, b), 0);
  EXPECT_STREQ(f.fit.reason, "few inliers");
  EXPECT_STREQ(f.fit.views[1].reason, "few inliers");
  EXPECT_EQ(f.count(kFgUnchanged), 180);

  Fit g;
  // Partial mode accepts the frame with the views that fit; vertices of the failed view get view
  // -1 and stay unchanged.
  g.cfg.partial = 1;
  ASSERT_EQ(g.run(a, b), 1);
  EXPECT_EQ(g.fit.view_count, 2u);
  EXPECT_EQ(g.fit.views[0].ok, 1u);
  EXPECT_EQ(g.fit.views[1].ok, 0u);
  EXPECT_FLOAT_EQ(g.fit.views[1].area[0], 160.0f);
  for (size_t i = 0; i < 90; ++i) EXPECT_EQ(g.verts[i].cls, kFgCamera);
  for (size_t i = 90; i < 180; ++i) {
    EXPECT_EQ(g.verts[i].cls, kFgUnchanged);
    EXPECT_EQ(g.verts[i].view, -1);
  }
  EXPECT_EQ(g.fit.n_camera, 90u);
  EXPECT_EQ(g.fit.n_unchanged, 90u);
}

TEST(FgCamFit, RigidFitRecoversARotation) {
  const std::vector<Pt> pa = fgscene::points(8, 31);
  // Already of unit length, as 0.36 + 0.64 = 1, so its components can be compared with the
  // quaternion directly.
  const double axis[3] = {0.6, 0.0, 0.8};
  const double t[3] = {3, -4, 5};
  std::vector<float> a, b;
  for (const Pt& p : pa) {
    const Pt q = fgscene::move(p, axis, 0.3, t);
    a.insert(a.end(), {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)});
    b.insert(b.end(), {static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.z)});
  }
  const uint32_t idx[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  double out[7];
  ASSERT_EQ(fit_rigid(a.data(), b.data(), idx, 8, out), 1);
  // The result is a quaternion, scalar part first, followed by the translation. A turn of 0.3
  // appears as its half, 0.15.
  EXPECT_NEAR(out[0], std::cos(0.15), 1e-5);
  EXPECT_NEAR(out[1], 0.6 * std::sin(0.15), 1e-5);
  EXPECT_NEAR(out[2], 0.0, 1e-5);
  EXPECT_NEAR(out[3], 0.8 * std::sin(0.15), 1e-5);
  // The tolerance is wider than for the rotation because the points lie far from the origin: a
  // tiny error in the angle, multiplied by their depth, shifts the translation noticeably.
  EXPECT_NEAR(out[4], 3.0, 0.05);
  EXPECT_NEAR(out[5], -4.0, 0.05);
  EXPECT_NEAR(out[6], 5.0, 0.05);
  EXPECT_EQ(fit_rigid(a.data(), b.data(), idx, 0, out), 0);
}

}  // namespace
