// The root counters stepped in line while every counter is short of its
// target and its wrap: a register write, a snapshot restore or a mode change
// that brings a target, a wrap or a divided clock close takes effect on the
// very next step, as it does when each step goes through the tick loop.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/interrupts.h"
#include "core/timers.h"

namespace {

constexpr uint32_t kT0 = 0x1F801100u, kT2 = 0x1F801120u;
constexpr uint32_t kMode = 4, kTarget = 8;
constexpr uint32_t kIrqAtTarget = 0x50;  // interrupt at the target, repeat, no reset

uint16_t counter(uint32_t base) { return uint16_t(timers_read(base)); }

TEST(TimerHeadroom, AChangeThatBringsAnEventCloseIsSeenOnTheNextStep) {
  struct Case {
    const char* what;
    std::function<void()> change;  // made after a long run of in-line steps
    uint32_t timer;                // the counter whose event comes 5 cycles later
    uint16_t at;                   // its counter value 10 cycles later
    bool target;                   // the event is its target (else its wrap)
  };
  const Case cases[] = {
      {"target written just ahead", [] { timers_write(kT0 + kTarget, 1005); }, 0, 1010, true},
      {"counter written just below the target", [] { timers_write(kT2, 0x7FFB); }, 2, 0x8005, true},
      {"counter written just below the wrap", [] { timers_write(kT0, 0xFFFB); }, 0, 0x0005, false},
      {"mode written: the counter restarts, its target 5 ahead",
       [] {
         timers_write(kT2 + kTarget, 5);
         timers_write(kT2 + kMode, kIrqAtTarget);
       },
       2, 10, true},
      {"snapshot restored with a counter just below its target",
       [] {
         uint16_t c[3], t[3];
         uint32_t m[3], g[3], f[3];
         timers_get_snapshot(c, m, t, g, f);
         c[2] = uint16_t(t[2] - 5);
         timers_set_snapshot(c, m, t, g, f);
       },
       2, 0x8005, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    timers_init();
    i_stat = 0;
    timers_write(kT0 + kTarget, 0xF000);
    timers_write(kT0 + kMode, kIrqAtTarget | 0x20);  // and at the wrap
    timers_write(kT2 + kTarget, 0x8000);
    timers_write(kT2 + kMode, kIrqAtTarget);
    timers_advance(1);  // the counters stand far from every event
    for (int i = 0; i < 999; ++i) timers_advance(1);
    ASSERT_EQ(counter(kT0), 1000);
    timers_read(c.timer == 0 ? kT0 + kMode : kT2 + kMode);  // clear the reached flags
    const uint64_t irqs = timers_irq_count(c.timer);
    c.change();
    timers_advance(4);
    EXPECT_EQ(timers_irq_count(c.timer), irqs) << "raised early";
    timers_advance(6);
    const uint32_t base = c.timer == 0 ? kT0 : kT2;
    EXPECT_EQ(counter(base), c.at);
    EXPECT_EQ(timers_irq_count(c.timer), irqs + 1);
    const uint32_t mode = timers_read(base + kMode);
    EXPECT_NE(mode & (c.target ? 0x800u : 0x1000u), 0u);
  }
}

TEST(TimerHeadroom, StepsAcrossTargetsAndWrapsRaiseOnTheSameCyclesAsSingleCycles) {
  // A run of steps of 1 to 300 cycles against one-cycle steps: counter values
  // and interrupt counts agree after every step, across many targets and wraps.
  auto setup = [] {
    timers_init();
    i_stat = 0;
    timers_write(kT0 + kTarget, 700);
    timers_write(kT0 + kMode, 0x58);  // reset at the target
    timers_write(0x1F801110u + kTarget, 0x3000);
    timers_write(0x1F801110u + kMode, 0x70);
    timers_write(kT2 + kTarget, 4321);
    timers_write(kT2 + kMode, 0x70);  // at the target and the wrap
  };
  std::vector<uint32_t> steps;
  uint64_t total = 0;
  for (uint32_t i = 0; total < 300000; ++i) {
    steps.push_back(1 + (i * 7919u) % 300u);
    total += steps.back();
  }
  // Counter values and interrupts since the set-up.
  auto state = [](const uint64_t* base) {
    return std::array<uint64_t, 6>{counter(kT0),                    counter(0x1F801110u),
                                   counter(kT2),                    timers_irq_count(0) - base[0],
                                   timers_irq_count(1) - base[1], timers_irq_count(2) - base[2]};
  };
  uint64_t base[3];
  setup();
  for (uint32_t i = 0; i < 3; ++i) base[i] = timers_irq_count(i);
  std::vector<std::array<uint64_t, 6>> big;
  for (uint32_t s : steps) {
    timers_advance(s);
    big.push_back(state(base));
  }
  ASSERT_GT(big.back()[3], 100u);
  ASSERT_GT(big.back()[4], 5u);
  setup();
  for (uint32_t i = 0; i < 3; ++i) base[i] = timers_irq_count(i);
  size_t k = 0;
  for (uint32_t s : steps) {
    for (uint32_t j = 0; j < s; ++j) timers_advance(1);
    const std::array<uint64_t, 6> one = state(base);
    ASSERT_EQ(big[k], one) << "after step " << k;
    ++k;
  }
}

}  // namespace
