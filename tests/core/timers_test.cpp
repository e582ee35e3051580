// Root counters.
#include <gtest/gtest.h>

#include "core/interrupts.h"
#include "core/psx_video_timing.h"
#include "core/timers.h"
#include "tests/core/fake_neighbours.h"

namespace {

constexpr uint32_t T0 = 0x1F801100u, T1 = 0x1F801110u, T2 = 0x1F801120u;

class Timers : public ::testing::Test {
 protected:
  void SetUp() override {
    timers_init();
    i_stat = 0;
  }
};

TEST_F(Timers, RepeatingTargetWithReset) {
  // The counter shows its target for one tick and goes to 0 on the next:
  // it counts 0..100, a period of 101 ticks after the first hit.
  timers_write(T0 + 8, 100);
  timers_write(T0 + 4, 0x58);
  timers_advance(99);
  EXPECT_EQ(timers_read(T0), 99u);
  EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFFu), 1u);
  for (int i = 0; i < 5; ++i) {
    timers_advance(i == 0 ? 1 : 100);
    EXPECT_EQ(timers_read(T0), 100u);
    EXPECT_EQ(timers_irq_count(0), uint64_t(i + 1));
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFFu), 101u);
    timers_advance(1);
    EXPECT_EQ(timers_read(T0), 0u);
  }
  EXPECT_EQ(i_stat, 1u << 4);
  const uint32_t mode = timers_read(T0 + 4);
  EXPECT_NE(mode & (1u << 11), 0u);
  EXPECT_NE(mode & (1u << 10), 0u) << "a pulse is never seen low";
  EXPECT_EQ(timers_read(T0 + 4) & (1u << 11), 0u) << "reading the mode clears the reached bits";
}

TEST_F(Timers, TargetEqualToCounterIsReachedAfterAFullTurn) {
  timers_write(T1 + 4, 0x50);  // target interrupt, repeat; counter 0
  timers_write(T1 + 8, 0);
  EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFFu), 0x10000u);
  timers_advance(0xFFFF);
  EXPECT_EQ(timers_irq_count(1), 0u);
  timers_advance(1);
  EXPECT_EQ(timers_irq_count(1), 1u);
}

TEST_F(Timers, OneShotFiresOnce) {
  timers_write(T2 + 8, 10);
  timers_write(T2 + 4, 0x10);
  EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFFu), 10u);
  EXPECT_EQ(timers_cycles_to_irq(1u << 4), 0xFFFFFFFFu) << "another counter's mask bit";
  timers_advance(0x30000);
  EXPECT_EQ(timers_irq_count(2), 1u);
  EXPECT_EQ(timers_read(T2 + 4) & 0x70u, 0u);
  EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
}

TEST_F(Timers, ToggleModeRaisesEveryOtherHit) {
  timers_write(T0 + 8, 50);
  timers_write(T0 + 4, 0xD0);
  std::vector<uint32_t> flag_after;
  std::vector<uint64_t> irqs_after;
  for (int hit = 0; hit < 5; ++hit) {
    timers_advance(hit == 0 ? 50 : 0x10000);  // no reset: next hit one full turn later
    flag_after.push_back((timers_read(T0 + 4) >> 10) & 1);
    irqs_after.push_back(timers_irq_count(0));
  }
  EXPECT_EQ(flag_after, (std::vector<uint32_t>{0, 1, 0, 1, 0}));
  EXPECT_EQ(i_stat, 1u << 4);
  EXPECT_EQ(fake_calls("device_trace_note(4,0)").size(), 3u) << "interrupts on hits 1, 3 and 5";
}

TEST_F(Timers, DividedClocks) {
  // Counter 2 at system clock / 8.
  timers_write(T2 + 4, 0x200);
  timers_advance(7);
  EXPECT_EQ(timers_read(T2), 0u);
  timers_advance(1);
  EXPECT_EQ(timers_read(T2), 1u);
  // Counter 1 on the horizontal blank, PAL.
  psx_video_timing_set_pal(1);
  timers_write(T1 + 4, 0x100);
  timers_advance(2156);
  EXPECT_EQ(timers_read(T1), 0u);
  timers_advance(1);
  EXPECT_EQ(timers_read(T1), 1u);
  // Counter 0 on the dot clock at 320 pixels: a dot is 8 x 7/11 cycles; the
  // distance accounts for the fraction and rounds up to a whole cycle.
  timers_write(T0 + 8, 3);
  timers_write(T0 + 4, 0x110);
  timers_advance(2);
  EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFFu), 14u) << "3 dots = 168/11 cycles, 2 gone";
  timers_advance(13);
  EXPECT_EQ(timers_irq_count(0), 0u);
  timers_advance(1);
  EXPECT_EQ(timers_irq_count(0), 1u);
  psx_video_timing_set_pal(0);
}

TEST_F(Timers, WrapInterrupt) {
  timers_write(T0 + 4, 0x60);  // wrap interrupt, repeat
  timers_write(T0, 0xFFF0);
  EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFFu), 0x10u);
  timers_advance(0x10);
  EXPECT_EQ(timers_read(T0), 0u);
  EXPECT_EQ(timers_irq_count(0), 1u);
  EXPECT_NE(timers_read(T0 + 4) & (1u << 12), 0u);
}

TEST_F(Timers, ModeWriteResetsCounterAndToggle) {
  timers_write(T0 + 8, 5);
  timers_write(T0 + 4, 0xD0);
  timers_advance(5);
  ASSERT_EQ((timers_read(T0 + 4) >> 10) & 1, 0u);
  timers_advance(3);
  timers_write(T0 + 4, 0xD0);  // same mode
  EXPECT_EQ(timers_read(T0), 0u);
  EXPECT_EQ((timers_read(T0 + 4) >> 10) & 1, 1u);
  timers_advance(5);  // toggle state was reset: this hit raises again
  EXPECT_EQ(timers_irq_count(0), 2u);
}

TEST_F(Timers, RegisterMap) {
  timers_write(T1 + 8, 0x12345);
  EXPECT_EQ(timers_read(T1 + 8), 0x2345u);
  EXPECT_EQ(timers_read(0x1F80110Cu), 0u);
  EXPECT_EQ(timers_read(0x1F801130u), 0u);
  timers_write(0x1F801130u, 1);
  uint16_t c[3], t[3];
  uint32_t m[3], tg[3], f[3];
  timers_get_snapshot(c, m, t, tg, f);
  EXPECT_EQ(t[1], 0x2345u);
  c[2] = 77;
  timers_set_snapshot(c, m, t, tg, f);
  EXPECT_EQ(timers_read(T2), 77u);
}

}  // namespace
