// Motion tracking over guest RAM: recording, pairing across frames with the
// plausibility limits, and blending back into guest memory.
#include <gtest/gtest.h>

#include <cmath>

#include "mods/mod_interface.h"
#include "renderpass/motion_tracking.h"
#include "tests/renderpass/renderpass_fixture.h"

namespace rp_test {
namespace {

// Drives a motion set over real guest RAM. A test writes a value, begins a numbered frame, tracks
// the address under a kind and a key, and calls prepare, which pairs the entries with those of the
// frame before. Only after that can a blend be read with blend_at or written back to RAM with
// apply. The set and guest RAM are the state that carries over between these steps, so frames run
// in order and a test that starts afresh invalidates the set first.
constexpr uint32_t kA = 0x80120000u;
constexpr uint32_t kB = 0x80120100u;

// The set is made with the fixture object, before SetUp prepares the machine, and is given back
// before the base class's TearDown. Its capacity of 16 is what the refusal test fills.
class Motion : public Machine {
 protected:
  void TearDown() override {
    psx_motion_set_destroy(set);
    Machine::TearDown();
  }
  static void put_vec32(uint32_t a, int32_t x, int32_t y, int32_t z) {
    psx_mod_write_word(a, uint32_t(x));
    psx_mod_write_word(a + 4, uint32_t(y));
    psx_mod_write_word(a + 8, uint32_t(z));
  }
  // Writes consecutive halfwords, moving on two bytes each time. Negative values are stored as
  // their low 16 bits, and half() brings the sign back.
  static void put_halves(uint32_t a, std::initializer_list<int> v) {
    for (int x : v) {
      psx_mod_write_half(a, uint16_t(x));
      a += 2;
    }
  }
  static int16_t half(uint32_t a) { return int16_t(psx_mod_read_half(a)); }
  PSXMotionSet* set = psx_motion_set_create(16);
};

TEST_F(Motion, CreationAndTrackingRefusals) {
  EXPECT_EQ(psx_motion_set_create(0), nullptr);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(psx_motion_track(set, 6, kA, 1), 0u);  // no frame begun
  psx_motion_begin(set, 1);
  EXPECT_EQ(psx_motion_track(set, 0, kA, 1), 0u);
  EXPECT_EQ(psx_motion_track(set, 8, kA, 1), 0u);
  EXPECT_EQ(psx_motion_track(nullptr, 6, kA, 1), 0u);
  // Sixteen different addresses fill the set, so the seventeenth, at kA + 64, is refused although
  // its kind and key are valid.
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(psx_motion_track(set, 6, kA + 4 * i, 1), 1u);
  EXPECT_EQ(psx_motion_track(set, 6, kA + 64, 1), 0u);
  PSXMotionStats st{};
  EXPECT_EQ(psx_motion_prepare(nullptr, nullptr, &st), 0u);
  EXPECT_EQ(st.entries, 0u);
  EXPECT_EQ(psx_motion_identity(1, 2, 3), psx_motion_identity(1, 2, 3));
  EXPECT_NE(psx_motion_identity(1, 2, 3), psx_motion_identity(3, 2, 1));
  // The two fixed values pin the hash itself. The comparisons above would still hold if the
  // function changed, but identities would then differ from those expected here.
  EXPECT_EQ(psx_motion_identity(0, 0, 0), 0xE23C62B5u);
  EXPECT_EQ(psx_motion_identity(1, 2, 3), 0x794671B5u);
}

TEST_F(Motion, TheSameAddressTrackedTwiceKeepsTheLaterValue) {
  psx_motion_begin(set, 1);
  psx_mod_write_word(kA, 100);
  psx_motion_track(set, 6, kA, 7);
  psx_mod_write_word(kA, 200);
  psx_motion_track(set, 6, kA, 7);
  PSXMotionStats st{};
  psx_motion_prepare(set, nullptr, &st);
  EXPECT_EQ(st.entries, 1u);
  psx_motion_begin(set, 2);
  psx_mod_write_word(kA, 300);
  psx_motion_track(set, 6, kA, 7);
  EXPECT_EQ(psx_motion_prepare(set, nullptr, &st), 1u);
  int32_t v = 0;
  // Factor 0.0 gives the previous frame's value. RAM already holds 300 here, so the 200 comes from
  // what the set recorded in frame 1, and 0.5 lands on 250.
  EXPECT_EQ(psx_motion_blend_at(set, 6, kA, &v, 0.0), 1u);
  EXPECT_EQ(v, 200);
  EXPECT_EQ(psx_motion_blend_at(set, 6, kA, &v, 0.5), 1u);
  EXPECT_EQ(v, 250);
}

TEST_F(Motion, FrameGapsAndTheDistanceLimit) {
  // The first limit is a distance per frame and is multiplied by the gap: 8 frames allow 80 units,
  // so 80 pairs and 81 is rejected. Over one frame the edge lies between 10 and 11.
  const PSXMotionLimits limits{10.0, 0.0};
  struct Case {
    uint32_t first, second;
    int32_t moved;
    uint32_t pairs, rejected, unmatched;
  } cases[] = {
      {10, 19, 0, 0, 0, 1},   // gap 9
      {10, 10, 0, 0, 0, 1},   // gap 0
      {10, 18, 80, 1, 0, 0},  // D = 8 x 10 exactly
      {10, 18, 81, 0, 1, 0},
      {10, 11, 10, 1, 0, 0},
      {10, 11, 11, 0, 1, 0},
      {10, 9, 0, 0, 0, 1},    // backwards
  };
  for (const Case& c : cases) {
    // Drops the frames of the case before, so that each case's first frame has nothing to pair
    // with.
    psx_motion_invalidate(set);
    put_vec32(kA, 0, 0, 0);
    psx_motion_begin(set, c.first);
    psx_motion_track(set, 3, kA, 1);
    psx_motion_prepare(set, &limits, nullptr);
    // Only y moves, which makes the distance equal to c.moved.
    put_vec32(kA, 0, c.moved, 0);
    psx_motion_begin(set, c.second);
    psx_motion_track(set, 3, kA, 1);
    PSXMotionStats st{};
    EXPECT_EQ(psx_motion_prepare(set, &limits, &st), c.pairs) << c.first << "->" << c.second << " by " << c.moved;
    EXPECT_EQ(st.rejected, c.rejected) << c.second << " " << c.moved;
    EXPECT_EQ(st.unmatched, c.unmatched) << c.second << " " << c.moved;
    // A rejected pair still reports its gap, because a partner was found. With no partner the gap
    // reads 0, whatever the frame numbers were.
    EXPECT_EQ(st.gap, c.pairs + c.rejected != 0 ? c.second - c.first : 0u);
  }
}

TEST_F(Motion, DifferentKeysAndNewAddressesAreUnmatched) {
  psx_motion_begin(set, 1);
  psx_motion_track(set, 6, kA, 1);
  psx_motion_prepare(set, nullptr, nullptr);
  psx_motion_begin(set, 2);
  // The address is known from frame 1 but the key is not; the next call has the known key at a new
  // address. Both parts must agree, so both entries stay unmatched.
  psx_motion_track(set, 6, kA, 2);
  psx_motion_track(set, 6, kB, 1);
  PSXMotionStats st{};
  EXPECT_EQ(psx_motion_prepare(set, nullptr, &st), 0u);
  EXPECT_EQ(st.unmatched, 2u);
  // Only tracked in the current frame: the current value, answer 0.
  psx_mod_write_word(kB, 0);
  int32_t v = -1;
  EXPECT_EQ(psx_motion_blend_at(set, 6, kB, &v, 0.5), 0u);
  EXPECT_EQ(v, int32_t(psx_mod_read_word(kB)));
  // Three answers are told apart: 1 for a blend, 0 for the current value alone, and all ones when
  // the address is not tracked or there is nowhere to write.
  EXPECT_EQ(psx_motion_blend_at(set, 6, kB + 4, &v, 0.5), 0xFFFFFFFFu);
  EXPECT_EQ(psx_motion_blend_at(set, 6, kB, nullptr, 0.5), 0xFFFFFFFFu);
}

// Kind 5 takes three halfwords as angles with 4096 units to a turn. From 4090 to 6 is +12 across
// the wrap and not -4084, so halfway is 4096, the same angle as 0.
TEST_F(Motion, AnglesBlendTheShortWayRound) {
  put_halves(kA, {4090, 100, 2000});
  psx_motion_begin(set, 1);
  psx_motion_track(set, 5, kA, 1);
  psx_motion_prepare(set, nullptr, nullptr);
  put_halves(kA, {6, 4000, 2100});
  psx_motion_begin(set, 2);
  psx_motion_track(set, 5, kA, 1);
  ASSERT_EQ(psx_motion_prepare(set, nullptr, nullptr), 1u);
  psx_motion_apply(set, 0.5);
  EXPECT_EQ(half(kA), 0);       // 4096 written as 0
  EXPECT_EQ(half(kA + 2), 2);  // 100 -> 4000 goes back through 0: -196 / 2
  EXPECT_EQ(half(kA + 4), 2050);
  // An angle limit of 0.15 radians (about 98 units) rejects a 200-unit move.
  const PSXMotionLimits narrow{0.0, 0.15};
  PSXMotionStats st{};
  psx_motion_invalidate(set);
  put_halves(kA, {0, 0, 0});
  psx_motion_begin(set, 1);
  psx_motion_track(set, 5, kA, 1);
  psx_motion_prepare(set, &narrow, nullptr);
  put_halves(kA, {200, 0, 0});
  psx_motion_begin(set, 2);
  psx_motion_track(set, 5, kA, 1);
  EXPECT_EQ(psx_motion_prepare(set, &narrow, &st), 0u);
  EXPECT_EQ(st.rejected, 1u);
}

// Builds a row-major rotation about z in which 4096 stands for 1.0. Rounding to the nearest
// integer matters at a quarter turn, where the cosine comes out as a tiny number instead of
// exactly 0.
PSXMotionMatrix rot_z(double radians, int32_t tx) {
  PSXMotionMatrix m{};
  const double c = std::cos(radians) * 4096, s = std::sin(radians) * 4096;
  const double r[9] = {c, -s, 0, s, c, 0, 0, 0, 4096};
  for (int k = 0; k < 9; ++k) m.rotation[k] = int16_t(std::lround(r[k]));
  m.translation[0] = tx;
  return m;
}

TEST_F(Motion, MatricesBlendOnTheQuaternionSphere) {
  const PSXMotionMatrix start = rot_z(0, 0);
  psx_motion_write_matrix(kA, &start, 1);
  psx_motion_begin(set, 1);
  psx_motion_track(set, 1, kA, 1);
  psx_motion_prepare(set, nullptr, nullptr);
  const PSXMotionMatrix cur = rot_z(M_PI / 2, 1001);
  psx_motion_write_matrix(kA, &cur, 1);
  psx_motion_begin(set, 2);
  psx_motion_track(set, 1, kA, 1);
  ASSERT_EQ(psx_motion_prepare(set, nullptr, nullptr), 1u);
  PSXMotionMatrix out{};
  EXPECT_EQ(psx_motion_blend_at(set, 1, kA, &out, 0.5), 1u);
  // Half of a quarter turn is 45 degrees, and 0.7071 x 4096 is 2896. Averaging the elements would
  // give 2048 and shrink the matrix.
  EXPECT_EQ(out.rotation[0], 2896);
  EXPECT_EQ(out.rotation[1], -2896);
  EXPECT_EQ(out.rotation[3], 2896);
  EXPECT_EQ(out.rotation[8], 4096);
  EXPECT_EQ(out.translation[0], 501);  // 500.5 rounds away from zero
  psx_motion_apply(set, 0.5);
  PSXMotionMatrix guest{};
  psx_motion_read_matrix(kA, &guest);
  EXPECT_EQ(std::memcmp(&guest, &out, sizeof guest), 0);
  // A quarter turn is beyond a limit of 1.2 radians at factor 0.5 testing.
  PSXMotionMatrix prev = rot_z(0, 0), blended{};
  EXPECT_EQ(psx_motion_blend_matrix(&prev, &cur, &blended, 0.5, 1.2), 0u);
  // A refused blend still fills the output, with the current matrix and not the previous one.
  EXPECT_EQ(std::memcmp(&blended, &cur, sizeof cur), 0);
  // A quarter turn is about 1.571 radians, which lies between the two limits tried.
  EXPECT_EQ(psx_motion_blend_matrix(&prev, &cur, &blended, 0.5, 2.0), 1u);
}

TEST_F(Motion, AHandednessFlipIsNotBlended) {
  const PSXMotionMatrix prev = rot_z(0, 0);
  PSXMotionMatrix flipped = rot_z(0.1, 40);
  // Negating the third row turns the rotation into a mirror image, with determinant -1. No
  // rotation leads there from prev, however small the 0.1 radian turn is.
  for (int k = 6; k < 9; ++k) flipped.rotation[k] = int16_t(-flipped.rotation[k]);
  PSXMotionMatrix out{};
  EXPECT_EQ(psx_motion_blend_matrix(&prev, &flipped, &out, 0.5, 0.0), 0u);
  EXPECT_EQ(std::memcmp(&out, &flipped, sizeof out), 0);
  // Through the set: the pair is rejected by the rotation test, so nothing is written.
  psx_motion_write_matrix(kA, &prev, 1);
  psx_motion_begin(set, 1);
  psx_motion_track(set, 7, kA, 1);
  psx_motion_prepare(set, nullptr, nullptr);
  psx_motion_write_matrix(kA, &flipped, 1);
  psx_motion_begin(set, 2);
  psx_motion_track(set, 7, kA, 1);
  PSXMotionStats st{};
  EXPECT_EQ(psx_motion_prepare(set, nullptr, &st), 0u);
  EXPECT_EQ(st.rejected, 1u);
  psx_motion_apply(set, 0.5);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(half(kA + 2 * k), flipped.rotation[k]) << k;
  // Two improper rotations blend, and the result stays improper.
  PSXMotionMatrix flipped2 = rot_z(0.3, 0);
  for (int k = 6; k < 9; ++k) flipped2.rotation[k] = int16_t(-flipped2.rotation[k]);
  // A limit of 0.0 does not mean that no turn is allowed: these two are 0.2 radians apart and
  // still blend.
  EXPECT_EQ(psx_motion_blend_matrix(&flipped, &flipped2, &out, 0.5, 0.0), 1u);
  EXPECT_EQ(out.rotation[8], -4096);
}

// Rows such as 0, 100, 200 form no rotation, so there is no quaternion to go through. Element 2
// goes from 200 to 1200, and a quarter of the way is 450.
TEST_F(Motion, NonOrthonormalRotationsBlendElementwiseWhenClose) {
  PSXMotionMatrix a{}, b{}, out{};
  for (int k = 0; k < 9; ++k) {
    a.rotation[k] = int16_t(100 * k);
    b.rotation[k] = int16_t(100 * k + 1000);
  }
  EXPECT_EQ(psx_motion_blend_matrix(&a, &b, &out, 0.25, 0.0), 1u);
  EXPECT_EQ(out.rotation[2], 450);
  // One element that differs by 4097, just over 1.0 in this format, is enough to refuse the whole
  // matrix.
  b.rotation[4] = int16_t(a.rotation[4] + 4097);
  EXPECT_EQ(psx_motion_blend_matrix(&a, &b, &out, 0.25, 0.0), 0u);
}

// Kind, address and key agree and the gap is 1, which leaves the invalidate as the reason for the
// 0.
TEST_F(Motion, InvalidateForgetsBothFrames) {
  psx_motion_begin(set, 1);
  psx_motion_track(set, 6, kA, 1);
  psx_motion_prepare(set, nullptr, nullptr);
  psx_motion_invalidate(set);
  psx_motion_begin(set, 2);
  psx_motion_track(set, 6, kA, 1);
  EXPECT_EQ(psx_motion_prepare(set, nullptr, nullptr), 0u);
}

}  // namespace
}  // namespace rp_test
