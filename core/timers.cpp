// The three 16-bit root counters.
#include "core/timers.h"

#include <cstring>

#include "core/interrupts.h"
#include "core/psx_video_timing.h"
#include "gpu/gpu.h"
#include "diag/event_ring.h"

namespace {

struct RootCounter {
  uint16_t counter;
  uint32_t mode;
  uint16_t target;
  uint32_t toggle;
};

constexpr uint32_t kNever = 0xFFFFFFFFu;
constexpr uint32_t kModeSyncEnable = 1u << 0;
constexpr uint32_t kModeResetAtTarget = 1u << 3;
constexpr uint32_t kModeIrqTarget = 1u << 4;
constexpr uint32_t kModeIrqWrap = 1u << 5;
constexpr uint32_t kModeRepeat = 1u << 6;
constexpr uint32_t kModeToggle = 1u << 7;
constexpr uint32_t kModeClockSrc = 1u << 8;
constexpr uint32_t kModeDiv8 = 1u << 9;
constexpr uint32_t kModeIrqFlag = 1u << 10;  // 0 = requested
constexpr uint32_t kModeReachedTarget = 1u << 11;
constexpr uint32_t kModeReachedWrap = 1u << 12;

RootCounter s_timers[3];
uint32_t s_fraction[3];
// Cycles every counter may still be stepped by the in-line path alone (each
// on the system clock, no reset pending, short of its target and of the
// wrap): a step of at most this many only adds it to the counters. 0 when
// not known; worked out again after any other step and forgotten by every
// change of a counter, mode or target.
uint32_t s_headroom = 0;
uint64_t s_irq_count[3];

// Counter i's clock as a ratio: one tick every `per_tick` units of guest
// time, where one guest cycle is `per_cycle` units. The fraction counts
// units left over towards the next tick.
struct TickClock {
  uint32_t per_cycle;
  uint32_t per_tick;
};

// The dot clock divides the video clock (11/7 of the CPU clock) by 10, 8, 7,
// 5 or 4 for the horizontal resolutions 256, 320, 368, 512 and 640, so one
// dot takes divider x 7/11 CPU cycles: counted in elevenths of a cycle.
uint32_t dot_clock_divider() {
  int hres1 = 0, hres2 = 0;
  gpu_get_crtc_debug(nullptr, nullptr, nullptr, nullptr, &hres1, &hres2);
  if (hres2 & 1) return 7;
  static constexpr uint32_t kDividers[4] = {10, 8, 5, 4};
  return kDividers[hres1 & 3];
}

TickClock tick_clock(uint32_t i) {
  const uint32_t mode = s_timers[i].mode;
  if (i == 0 && (mode & kModeClockSrc)) return {11, 7 * dot_clock_divider()};
  if (i == 1 && (mode & kModeClockSrc)) return {1, g_psx_hblank_cycles != 0 ? g_psx_hblank_cycles : 1};
  if (i == 2 && (mode & kModeDiv8)) return {1, 8};
  return {1, 1};
}

uint32_t distance_to_target(const RootCounter& t) {
  const uint32_t d = uint16_t(t.target - t.counter);
  return d == 0 ? 0x10000u : d;
}

// With reset at target the counter shows the target value for one tick and
// goes to 0 on the next one (so it counts 0..target).
bool reset_pending(const RootCounter& t) {
  return (t.mode & kModeResetAtTarget) && t.counter == t.target && t.target != 0;
}

// Ticks until the counter next reaches its target.
uint32_t ticks_to_target(const RootCounter& t) {
  return reset_pending(t) ? uint32_t(t.target) + 1u : distance_to_target(t);
}

void raise(uint32_t i) {
  RootCounter& t = s_timers[i];
  ++s_irq_count[i];
  if (!(t.mode & kModeToggle)) {
    // Pulse: the flag drops for the raise and comes straight back.
    t.mode &= ~kModeIrqFlag;
    psx_irq_raise(4 + i, i);
    t.mode |= kModeIrqFlag;
  } else {
    t.toggle ^= 1u;
    if (t.toggle) {
      t.mode &= ~kModeIrqFlag;
      psx_irq_raise(4 + i, i);
    } else {
      t.mode |= kModeIrqFlag;
    }
  }
  if (!(t.mode & kModeRepeat)) t.mode &= ~(kModeIrqTarget | kModeIrqWrap | kModeRepeat);
  event_ring_record_aux(10, 0x18 + i, t.counter);
}

void advance_one(uint32_t i, uint32_t n) {
  RootCounter& t = s_timers[i];
  const uint32_t mode = t.mode;
  const bool system_clock = i == 2 ? !(mode & kModeDiv8) : !(mode & kModeClockSrc);
  if (system_clock && !(mode & kModeResetAtTarget && t.counter == t.target && t.target != 0) &&
      n < uint16_t(t.target - t.counter) && n < 0x10000u - t.counter) {
    // One tick a cycle, and the step ends short of the target and of the
    // wrap: the counter only moves on (the loop below would do just that).
    // A target equal to the counter (distance 0x10000) takes the loop.
    t.counter = uint16_t(t.counter + n);
    return;
  }
  const TickClock clock = tick_clock(i);
  uint32_t ticks = n;
  if (clock.per_tick != 1 || clock.per_cycle != 1) {
    const uint64_t f = uint64_t(s_fraction[i]) + uint64_t(n) * clock.per_cycle;
    if (f < clock.per_tick) {
      // Short of the next tick (the usual case for the short steps between
      // device events): no division, and the counter does not move.
      s_fraction[i] = uint32_t(f);
      return;
    }
    s_fraction[i] = uint32_t(f % clock.per_tick);
    ticks = uint32_t(f / clock.per_tick);
  }
  while (ticks > 0) {
    if (reset_pending(t)) {
      t.counter = 0;
      --ticks;
      continue;
    }
    const uint32_t to_target = distance_to_target(t);
    const uint32_t to_wrap = 0x10000u - t.counter;
    uint32_t step = ticks;
    if (to_target < step) step = to_target;
    if (to_wrap < step) step = to_wrap;
    const uint32_t old = t.counter;
    t.counter = uint16_t(old + step);
    if (step == to_target) {
      t.mode |= kModeReachedTarget;
      if (t.mode & kModeIrqTarget) raise(i);
    }
    if (old + step >= 0x10000u) {
      t.mode |= kModeReachedWrap;
      if (t.mode & kModeIrqWrap) raise(i);
    }
    ticks -= step;
  }
}

// The headroom of the counters as they stand (see s_headroom).
uint32_t headroom() {
  uint32_t h = 0xFFFFu;
  for (uint32_t i = 0; i < 3; ++i) {
    const RootCounter& t = s_timers[i];
    const bool system_clock = i == 2 ? !(t.mode & kModeDiv8) : !(t.mode & kModeClockSrc);
    if (!system_clock || reset_pending(t)) return 0;
    const uint32_t to_target = uint16_t(t.target - t.counter);
    const uint32_t to_wrap = 0x10000u - t.counter;
    // A step of n takes the in-line path of advance_one while n is below
    // both distances (a target equal to the counter never does).
    const uint32_t room = (to_target < to_wrap ? to_target : to_wrap);
    if (room == 0) return 0;
    if (room - 1 < h) h = room - 1;
  }
  return h;
}

}  // namespace

extern "C" {

void timers_init(void) {
  std::memset(s_timers, 0, sizeof s_timers);
  std::memset(s_fraction, 0, sizeof s_fraction);
  s_headroom = 0;
}

void timers_advance(uint32_t n) {
  if (n == 0) return;
  if (n <= s_headroom) {
    s_headroom -= n;
    for (RootCounter& t : s_timers) t.counter = uint16_t(t.counter + n);
    return;
  }
  for (uint32_t i = 0; i < 3; ++i) advance_one(i, n);
  s_headroom = headroom();
}

uint32_t timers_cycles_to_irq(uint32_t mask) {
  uint32_t best = kNever;
  for (uint32_t i = 0; i < 3; ++i) {
    const RootCounter& t = s_timers[i];
    if (!(mask & (1u << (4 + i)))) continue;
    if (!(t.mode & (kModeIrqTarget | kModeIrqWrap))) continue;
    const uint32_t to_wrap = 0x10000u - t.counter;
    uint32_t ticks = to_wrap;
    if (t.mode & kModeIrqTarget) {
      ticks = ticks_to_target(t);
      if ((t.mode & kModeIrqWrap) && to_wrap < ticks) ticks = to_wrap;
    }
    const TickClock clock = tick_clock(i);
    const uint64_t units = uint64_t(ticks) * clock.per_tick;
    const uint64_t left_units = units > s_fraction[i] ? units - s_fraction[i] : 0;
    const uint64_t left = (left_units + clock.per_cycle - 1) / clock.per_cycle;
    if (left < best) best = uint32_t(left);
  }
  return best;
}

int timers_run_on_cycles_alone(void) {
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t mode = s_timers[i].mode;
    if ((mode & kModeSyncEnable) || (i < 2 && (mode & kModeClockSrc))) return 0;
  }
  return 1;
}

uint32_t timers_read(uint32_t addr) {
  if (addr < 0x1F801100u || addr > 0x1F80112Fu) return 0;
  const uint32_t i = (addr - 0x1F801100u) >> 4;
  RootCounter& t = s_timers[i];
  switch (addr & 0xF) {
    case 0:
      return t.counter;
    case 4: {
      const uint32_t mode = t.mode;
      t.mode &= ~(kModeReachedTarget | kModeReachedWrap);
      return mode;
    }
    case 8:
      return t.target;
    default:
      return 0;
  }
}

void timers_write(uint32_t addr, uint32_t value) {
  if (addr < 0x1F801100u || addr > 0x1F80112Fu) return;
  const uint32_t i = (addr - 0x1F801100u) >> 4;
  RootCounter& t = s_timers[i];
  s_headroom = 0;
  switch (addr & 0xF) {
    case 0:
      t.counter = uint16_t(value);
      break;
    case 4:
      t.mode = (value & 0x3FFu) | kModeIrqFlag;
      t.counter = 0;
      t.toggle = 0;
      s_fraction[i] = 0;
      event_ring_record_aux(9, 0x18 + i, t.target);
      break;
    case 8:
      t.target = uint16_t(value);
      break;
    default:
      break;
  }
}

void timers_get_snapshot(uint16_t counters[3], uint32_t modes[3], uint16_t targets[3],
                         uint32_t toggles[3], uint32_t fractions[3]) {
  for (int i = 0; i < 3; ++i) {
    counters[i] = s_timers[i].counter;
    modes[i] = s_timers[i].mode;
    targets[i] = s_timers[i].target;
    toggles[i] = s_timers[i].toggle;
    fractions[i] = s_fraction[i];
  }
}

void timers_set_snapshot(const uint16_t counters[3], const uint32_t modes[3],
                         const uint16_t targets[3], const uint32_t toggles[3],
                         const uint32_t fractions[3]) {
  s_headroom = 0;
  for (int i = 0; i < 3; ++i) {
    s_timers[i].counter = counters[i];
    s_timers[i].mode = modes[i];
    s_timers[i].target = targets[i];
    s_timers[i].toggle = toggles[i];
    s_fraction[i] = fractions[i];
  }
}

uint64_t timers_irq_count(uint32_t counter) { return counter < 3 ? s_irq_count[counter] : 0; }

}  // extern "C"
