// Angle widening and the aspect cone: the widening formula, the angle sites
// and their statistics, cone containment, and the cone decision with its
// hysteresis, queue guard, latch and counters.
#include <gtest/gtest.h>

#include <cstring>

#include "core/memory.h"
#include "enhance/widescreen.h"
#include "enhance/ws_settings.h"
#include "gpu/gpu.h"
#include "gpu/gpu_ws_internal.h"
#include "support/frame_count.h"

namespace {

// An angle unit is 1/4096 of a turn, so 512 is 45 degrees. The expected values fit scaling the
// tangent by (160 + margin) / 160: for margin 54, atan(1.3375) is about 53.2 degrees, or 605 after
// truncation.
TEST(Angle, WideningFormula) {
  struct Row {
    int a, m, want;
  };
  // The later rows fix the limits: a result stops at 1023, just short of a quarter turn, a margin
  // of zero or less returns the angle unchanged, and a negative angle ends at 1023 rather than 0.
  for (const Row& r : {Row{512, 54, 605}, Row{341, 54, 428}, Row{1, 54, 1}, Row{1023, 54, 1023}, Row{2000, 10, 1023},
                       Row{0, 54, 0}, Row{512, 0, 512}, Row{512, -3, 512}, Row{-5, 54, 1023}}) {
    EXPECT_EQ(psx_ws_widen_angle_q12(r.a, r.m), r.want) << r.a << " " << r.m;
  }
}

class AngleSites : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_init("/dev/zero");
    frame_count_restore(500);
    gpu_init();
  }
};

TEST_F(AngleSites, SitesWidenTheirImmediateAndCount) {
  // The site is registered through its KSEG1 address and queried below through KSEG0 and KUSEG, so
  // the match must ignore the segment bits. The instruction word must match as well.
  const uint32_t addr[] = {0xA0010000};
  const uint32_t word[] = {(9u << 26) | (8u << 16) | 512};  // addiu t0, zero, 512
  gpu_ws_set_angle_sites(addr, word, 1);
  int out = -1;
  EXPECT_EQ(psx_ws_angle_site(0x80010000, word[0] + 1, &out), 0) << "another word";
  gpu_ws_set_margin_override(0);
  ASSERT_EQ(psx_ws_angle_site(0x80010000, word[0], &out), 1);
  EXPECT_EQ(out, 512);
  gpu_ws_set_margin_override(54);
  ASSERT_EQ(psx_ws_angle_site(0x00010000, word[0], &out), 1);
  EXPECT_EQ(out, 605);
  // A null output still reports the site but leaves the statistics alone: calls is 2 below, from
  // the margin 0 and margin 54 queries.
  EXPECT_EQ(psx_ws_angle_site(0x00010000, word[0], nullptr), 1);
  uint64_t calls = 0, identity = 0;
  uint32_t max_v = 0, max_w = 0;
  gpu_ws_get_angle_stats(&calls, &identity, &max_v, &max_w);
  EXPECT_EQ(calls, 2u);
  EXPECT_EQ(identity, 1u);
  EXPECT_EQ(max_v, 512u);
  EXPECT_EQ(max_w, 605u);
  // A negative count registers no sites, so the same address and word no longer match.
  gpu_ws_set_angle_sites(addr, word, -1);
  EXPECT_EQ(psx_ws_angle_site(0x80010000, word[0], &out), 0);
  gpu_ws_get_angle_stats(&calls, nullptr, nullptr, nullptr);
  EXPECT_EQ(calls, 0u) << "the setter resets the statistics";
}

// Arguments are the offset to the object and the forward vector, both in x, z, y order, then
// threshold and margin. The results fit a half-angle of about 45 degrees: at 1000 ahead the
// sideways limit is about 1000, and margin 54 raises it to about 1337, which admits 1100.
TEST(Cone, Containment) {
  EXPECT_EQ(psx_ws_aspect_cone_contains(500, 1000, 0, 0, 4096, 0, 724, 0), 1);
  EXPECT_EQ(psx_ws_aspect_cone_contains(1100, 1000, 0, 0, 4096, 0, 724, 0), 0);
  EXPECT_EQ(psx_ws_aspect_cone_contains(1100, 1000, 0, 0, 4096, 0, 724, 54), 1);
  EXPECT_EQ(psx_ws_aspect_cone_contains(500, -1000, 0, 0, 4096, 0, 724, 54), 0) << "behind";
  EXPECT_EQ(psx_ws_aspect_cone_contains(500, 1000, 0, 0, 4096, 0, 0, 54), 0) << "threshold outside 1..1023";
  EXPECT_EQ(psx_ws_aspect_cone_contains(500, 1000, 0, 0, 4096, 0, 724, -1), 0);
  EXPECT_EQ(psx_ws_aspect_cone_contains(500, 1000, 0, 0, 0, 4096, 724, 54), 0) << "no horizontal forward";
  // Only the horizontal extent widens: 1100 up at 1000 ahead stays outside even with margin 300.
  EXPECT_EQ(psx_ws_aspect_cone_contains(0, 1000, 1100, 0, 4096, 0, 724, 300), 0) << "above the cone";
}

class ConeSites : public AngleSites {
 protected:
  static constexpr uint32_t kSite = 0x80070000, kForward = 0x80060000, kObject = 0x80050000, kQueue = 0x80050100;
  void SetUp() override {
    // The base set-up has to come first, because the writes below need initialised guest memory.
    AngleSites::SetUp();
    // Forward (0, 4096, 0) as x, z, y.
    psx_write_half(kForward, 0);
    psx_write_half(kForward + 2, 4096);
    psx_write_half(kForward + 4, 0);
    psx_write_byte(kObject + 8, 3);  // type 3
    GpuWsAspectConeSite site{kSite, 0, 724, 4, 5, 6, 7, 1};
    GpuWsAspectConeValues v{};
    v.forward_addr = kForward;
    v.object_type_offset = 8;
    v.hysteresis_pixels = 40;
    v.queue_reserve = 8;
    // With capacity 40 and reserve 8 the queue counts as nearly full from 32 entries. Bit 3 of the
    // mask ties it to the type byte 3 written above.
    v.queue_count_addrs[0] = kQueue;
    v.queue_capacities[0] = 40;
    v.queue_type_masks[0] = 1u << 3;
    gpu_ws_set_aspect_cone(&site, 1, &v);
    gpu_ws_set_margin_override(54);
  }
  // The result follows the vanilla convention: 0 keeps the object, 1 rejects it. Depth is fixed at
  // 1000, so x alone decides: the limit is about 1337 at margin 54 and about 1587 with the 40
  // hysteresis pixels added.
  static int decide(int vanilla, uint32_t object, int x) {
    return psx_ws_aspect_cone_result(kSite, vanilla, object, x, 1000, 0);
  }
};

TEST_F(ConeSites, VanillaKeepMarksVisible) {
  // x = 5000 is far outside every limit, yet a vanilla keep is passed through and recorded, which
  // the next call relies on.
  EXPECT_EQ(decide(0, kObject, 5000), 0);
  EXPECT_EQ(decide(1, kObject, 1450), 0) << "visible before: the hysteresis keeps it";
  EXPECT_EQ(psx_ws_aspect_cone_result(kSite + 4, 1, kObject, 0, 1000, 0), 1) << "no site: vanilla";
}

TEST_F(ConeSites, HysteresisKeepsRecentlyVisibleObjectsFor120Frames) {
  EXPECT_EQ(decide(1, kObject, 1450), 1) << "outside the widened cone, never visible";
  EXPECT_EQ(decide(1, kObject, 1200), 0) << "inside";
  frame_count_restore(frame_count() + 1);
  EXPECT_EQ(decide(1, kObject, 1450), 0) << "inside the hysteresis band and visible";
  EXPECT_EQ(decide(1, kObject, 2000), 1) << "beyond the band";
  EXPECT_EQ(decide(1, kObject, 1450), 1) << "no longer visible";
  EXPECT_EQ(decide(1, kObject, 1200), 0);
  // The previous call made the object visible again, so only the age of that record can cause the
  // rejection.
  frame_count_restore(frame_count() + 121);
  EXPECT_EQ(decide(1, kObject, 1450), 1) << "the slot expired";
  uint32_t out[18];
  std::memset(out, 0xAB, sizeof out);
  ASSERT_EQ(gpu_ws_get_aspect_cone_site_debug(kSite, out), 1);
  EXPECT_EQ(out[0], (kSite & 0x1FFFFFFFu) | 0x80000000u);
  EXPECT_EQ(out[1], 0xABABABABu) << "left untouched";
  uint64_t c[8];
  // The counters start at the third word of a 32-bit array, so they are copied out instead of
  // being read through a uint64_t pointer.
  std::memcpy(c, out + 2, sizeof c);
  // The seven decisions above split into 2 + 1 + 4.
  EXPECT_EQ(c[0], 7u);  // calls
  EXPECT_EQ(c[3], 2u);  // visible keeps
  EXPECT_EQ(c[5], 1u);  // hysteresis keep
  EXPECT_EQ(c[6], 4u);  // outside rejects
  EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(kSite + 4, out), 0);
  EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(kSite, nullptr), 0);
}

TEST_F(ConeSites, QueueGuardRefusesNearlyFullQueues) {
  gpu_ws_set_cull_guard_pixels(20);  // V = 34: x = 1250 is outside V, inside M
  // 32 + 8 reaches the capacity of 40 and is refused; 31 + 8 does not and is kept.
  psx_write_half(kQueue, 32);
  EXPECT_EQ(decide(1, kObject, 1250), 1);
  psx_write_half(kQueue, 31);
  EXPECT_EQ(decide(1, kObject, 1250), 0);
  EXPECT_EQ(decide(1, 0, 1250), 1) << "no object";
  psx_write_byte(kObject + 8, 4);  // a type of no queue
  // The queue is completely full, but type 4 is not in its mask, so the object is kept.
  psx_write_half(kQueue, 40);
  EXPECT_EQ(decide(1, kObject, 1250), 0);
  uint64_t c[8];
  uint32_t high[3];
  gpu_ws_get_aspect_cone_stats(c, high);
  // The rejects are the call at 32 entries and the one without an object.
  EXPECT_EQ(c[7], 2u);  // queue rejects
  EXPECT_EQ(c[4], 2u);  // guard keeps
  EXPECT_EQ(high[0], 40u);
}

TEST_F(ConeSites, UnwidenedUseDropsTheHistory) {
  EXPECT_EQ(decide(1, kObject, 1200), 0);
  gpu_ws_set_margin_override(0);
  EXPECT_EQ(decide(1, kObject, 1200), 1) << "vanilla at margin 0";
  gpu_ws_set_margin_override(54);
  // The frame count has not moved since the keep at 1200, so expiry cannot explain this rejection;
  // the decision at margin 0 cleared the record.
  EXPECT_EQ(decide(1, kObject, 1450), 1) << "the visible flag was dropped";
}

}  // namespace
