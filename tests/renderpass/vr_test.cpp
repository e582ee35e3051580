// VR pose conversions and the head-mounted display service of a
// configuration without an OpenXR runtime.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "vr/psx_openxr.h"
#include "vr/vr_pose.h"

namespace {

const VrQuat kIdentity{0, 0, 0, 1};
const VrVec3 kOrigin{0, 0, 0};
const VrFov kSymmetric{-0.7, 0.7, 0.6, -0.6};

// Most calls here keep the defaults: a 320x240 picture and 1000 guest units a metre, so 0.1 m is
// 100 units.
int view(const VrQuat& head, const VrVec3& hp, const VrQuat& ref, const VrVec3& rp, const VrFov& fov,
         PSXModRenderView* out, int width = 320, double scale = 1000.0, int height = 240) {
  return vr_pose_to_view(&head, &hp, &ref, &rp, &fov, width, scale, height, out);
}

TEST(VrPose, IdenticalPosesGiveTheIdentityAndASymmetricFovACentredProjection) {
  PSXModRenderView v{};
  // The squared norm is 0.95, so q is not a unit quaternion but is still accepted. The same pose
  // on both sides cancels out.
  const VrQuat q{0.1, 0.2, -0.3, 0.9};
  const VrVec3 p{0.5, 1.6, -2.0};
  ASSERT_EQ(view(q, p, q, p, kSymmetric, &v), 1);
  EXPECT_EQ(v.struct_size, 76u);
  EXPECT_EQ(v.mode, 1);
  EXPECT_EQ(v.ref_h, 0u);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(v.rotation[k], k % 4 == 0 ? 4096 : 0) << k;
  for (int k = 0; k < 3; ++k) EXPECT_EQ(v.translation[k], 0) << k;
  EXPECT_EQ(v.cx, 0);
  EXPECT_EQ(v.cy, 0);
  // Focal length in 16.16 fixed point: the width over the sum of the tangents of both half angles.
  // tan(0.7) is about 0.8423, so fx is about 320 / 1.6846 = 190 pixels.
  EXPECT_EQ(v.fx, int32_t(std::lround(320.0 / (2 * std::tan(0.7)) * 65536.0)));
  EXPECT_EQ(v.fy, int32_t(std::lround(240.0 / (2 * std::tan(0.6)) * 65536.0)));
}

TEST(VrPose, QuaternionNormsAreCheckedAndNormalised) {
  PSXModRenderView v{};
  const VrQuat short_q{0, 0, 0, 0.7};  // squared norm 0.49
  EXPECT_EQ(view(short_q, kOrigin, kIdentity, kOrigin, kSymmetric, &v), 0);
  const VrQuat long_q{0, 0, 0, 1.1};
  ASSERT_EQ(view(long_q, kOrigin, kIdentity, kOrigin, kSymmetric, &v), 1);
  // 1.1 squared is 1.21, which is still accepted, and the diagonal comes out as exactly 1.0 (4096)
  // all the same.
  EXPECT_EQ(v.rotation[0], 4096);
  // A NaN makes every ordered comparison false, so a check that only looks for a norm too small or
  // too large would let it through.
  const VrQuat nan_q{NAN, 0, 0, 1};
  EXPECT_EQ(view(kIdentity, kOrigin, nan_q, kOrigin, kSymmetric, &v), 0);
}

TEST(VrPose, HeadMovementAndTurnInGuestAxes) {
  PSXModRenderView v{};
  // The head 0.1 m to the right and 0.2 m up of the reference: the scene
  // moves left and (y down) down by the same amount in the view.
  const VrVec3 head{0.1, 0.2, 0.0};
  ASSERT_EQ(view(kIdentity, head, kIdentity, kOrigin, kSymmetric, &v), 1);
  EXPECT_EQ(v.translation[0], -100);
  EXPECT_EQ(v.translation[1], 200);
  EXPECT_EQ(v.translation[2], 0);
  // A quarter turn to the left (about +y in OpenXR).
  const double h = std::sqrt(0.5);
  // A quaternion holds the half angle: for 90 degrees that is 45, whose sine and cosine are both
  // sqrt(0.5).
  const VrQuat yaw{0, h, 0, h};
  double rot[9];
  VrVec3 t{};
  ASSERT_EQ(vr_pose_to_transform(&yaw, &kOrigin, &kIdentity, &kOrigin, rot, &t, 1000.0), 1);
  EXPECT_NEAR(rot[0], 0.0, 1e-12);
  EXPECT_NEAR(rot[2], -1.0, 1e-12);  // S flips the z column
  EXPECT_NEAR(rot[4], 1.0, 1e-12);
  ASSERT_EQ(vr_pose_to_transform(&kIdentity, &head, &kIdentity, &kOrigin, rot, &t, 1000.0), 1);
  // The transform places the head in guest axes, y pointing down, so 0.2 m up is -200. The view
  // above has the opposite signs because it moves the scene and not the head.
  EXPECT_DOUBLE_EQ(t.x, 100.0);
  EXPECT_DOUBLE_EQ(t.y, -200.0);
  EXPECT_DOUBLE_EQ(t.z, 0.0);
}

TEST(VrPose, InvalidInputsAreRefused) {
  PSXModRenderView v{};
  // In the far row 70 m times 1000 is 70000 units. In the last row the tangents, 2.572 and 2.634,
  // differ by only 0.061, which puts the projection centre about 43,000 pixels from the middle of
  // a 1024-pixel picture.
  const struct {
    const char* what;
    int width, height;
    double scale;
    VrFov fov;
    VrVec3 head;
  } cases[] = {
      {"width 0", 0, 240, 1000, kSymmetric, kOrigin},
      {"width 1025", 1025, 240, 1000, kSymmetric, kOrigin},
      {"height 513", 320, 513, 1000, kSymmetric, kOrigin},
      {"scale below 1", 320, 240, 0.5, kSymmetric, kOrigin},
      {"scale above 65536", 320, 240, 70000, kSymmetric, kOrigin},
      {"angle 1.56", 320, 240, 1000, {-1.56, 0.7, 0.6, -0.6}, kOrigin},
      {"narrow field", 320, 240, 1000, {0.0, 0.04, 0.6, -0.6}, kOrigin},
      {"reversed field", 320, 240, 1000, {0.7, -0.7, 0.6, -0.6}, kOrigin},
      {"far translation", 320, 240, 1000, kSymmetric, {70.0, 0, 0}},
      {"infinite position", 320, 240, 1000, kSymmetric, {INFINITY, 0, 0}},
      {"projection centre too far", 1024, 240, 1000, {1.2, 1.2079, 0.6, -0.6}, kOrigin},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(view(kIdentity, c.head, kIdentity, kOrigin, c.fov, &v, c.width, c.scale, c.height), 0) << c.what;
  }
  EXPECT_EQ(vr_pose_to_view(&kIdentity, &kOrigin, &kIdentity, &kOrigin, &kSymmetric, 320, 1000, 240, nullptr), 0);
  double rot[9];
  VrVec3 t{};
  const VrVec3 far{70.0, 0, 0};
  EXPECT_EQ(vr_pose_to_transform(&kIdentity, &far, &kIdentity, &kOrigin, rot, &t, 1000.0), 0);
  EXPECT_EQ(vr_pose_to_transform(&kIdentity, &kOrigin, &kIdentity, &kOrigin, rot, &t, 0.0), 0);
  EXPECT_EQ(vr_pose_to_transform(&kIdentity, &kOrigin, &kIdentity, &kOrigin, nullptr, &t, 1.0), 0);
}

TEST(OpenXr, EnablingIsRefusedAndTheStageSaysNotCompiled) {
  PsxOpenXrStats s{};
  psx_openxr_stats(&s);
  // stage is still null before the first enable call, so no earlier test in this process may have
  // made one.
  EXPECT_EQ(s.stage, nullptr);
  EXPECT_EQ(psx_openxr_enable(1), 0);
  psx_openxr_stats(&s);
  ASSERT_NE(s.stage, nullptr);
  EXPECT_STREQ(s.stage, "not_compiled");
  EXPECT_EQ(s.compiled + s.enabled + s.initialized + s.running, 0u);
  EXPECT_EQ(psx_openxr_session_active(), 0);
  EXPECT_EQ(psx_openxr_enable(0), 1);
  psx_openxr_shutdown();
  EXPECT_EQ(psx_openxr_session_active(), 0);
  psx_openxr_stats(nullptr);
}

TEST(OpenXr, RecordsOfTheWrongSizeAreRefused) {
  PsxOpenXrHands hands{};
  hands.size = 200;
  hands.sequence = 77;
  EXPECT_EQ(psx_openxr_hands(&hands), 0);
  // A refused call leaves the caller's record as it was: 77 is still there.
  EXPECT_EQ(hands.sequence, 77u);
  EXPECT_EQ(psx_openxr_hands(nullptr), 0);
  hands.size = 240;
  ASSERT_EQ(psx_openxr_hands(&hands), 1);
  EXPECT_EQ(hands.age_ms, -1);
  const uint64_t seq = hands.sequence;
  psx_openxr_recenter();
  ASSERT_EQ(psx_openxr_hands(&hands), 1);
  EXPECT_EQ(hands.sequence, seq + 1);

  PsxOpenXrInput in{};
  in.size = 95;
  // One byte short of 96, and refused; it does not count as a request, since the snapshot below is
  // still empty.
  EXPECT_EQ(psx_openxr_input(&in), 0);
  PsxOpenXrInput snap{};
  psx_openxr_input_snapshot(&snap);
  EXPECT_EQ(snap.size, 0u);  // no input request yet
  in.size = 96;
  in.focused = 1;
  ASSERT_EQ(psx_openxr_input(&in), 1);
  EXPECT_EQ(in.sequence, 1u);
  // The caller's 1 is overwritten by the answer, which reports no focus.
  EXPECT_EQ(in.focused, 0u);
  ASSERT_EQ(psx_openxr_input(&in), 1);
  EXPECT_EQ(in.sequence, 2u);
  psx_openxr_input_snapshot(&snap);
  EXPECT_EQ(snap.size, 96u);
  // Taking a snapshot does not advance the counter: two requests were accepted, so it stays at 2.
  EXPECT_EQ(snap.sequence, 2u);
  psx_openxr_enable(1);  // clears the input record, its counter included
  psx_openxr_input_snapshot(&snap);
  EXPECT_EQ(snap.sequence, 0u);
}

TEST(OpenXr, FramesViewsAndLayersAreNeverProduced) {
  EXPECT_EQ(psx_openxr_interp_gate(1, 1, 1, 1), 1);
  EXPECT_EQ(psx_openxr_interp_gate(1, 0, 1, 1), 0);
  PsxOpenXrEye eye{};
  EXPECT_EQ(psx_openxr_view(0, &eye), 0);
  EXPECT_EQ(psx_openxr_begin(512, 240, 100.0), 0);
  EXPECT_EQ(psx_openxr_quad(2.0, 1.5, 1.125), 0);
  // The end call never asks for a picture here.
  static int copies = 0;
  // A lambda without captures converts to a plain function pointer; copies being static lets it
  // count without one.
  EXPECT_EQ(psx_openxr_end([](int, uint32_t, int, int) { return ++copies; }), 0);
  EXPECT_EQ(psx_openxr_end(nullptr), 0);
  EXPECT_EQ(copies, 0);
  EXPECT_EQ(psx_openxr_recenter(), 0);
  psx_openxr_pair_metadata(1, 2);
  psx_openxr_native_metadata(3);
  PsxOpenXrStats s{};
  psx_openxr_stats(&s);
  EXPECT_EQ(s.submitted, 0u);
}

}  // namespace
