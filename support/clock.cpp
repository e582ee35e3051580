#include "support/clock.h"

#include <ctime>

namespace {

uint64_t raw_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * kSupportClockFrequency + uint64_t(ts.tv_nsec);
}

// Taken once, by whichever thread reads the clock first, and at the latest
// when the program is loaded (s_loaded below), so that the clock counts from
// the start of the process. Like SDL's ticks counted from its Init, it then
// reads well above 0 by the time anything stores a time, where several
// callers keep 0 for "never".
uint64_t base_ns() {
  static const uint64_t base = raw_ns();
  return base;
}
[[maybe_unused]] const uint64_t s_loaded = base_ns();

}  // namespace

uint64_t support_clock_ns(void) {
  const uint64_t base = base_ns();
  return raw_ns() - base;
}

uint64_t support_clock_ms(void) { return support_clock_ns() / 1000000ull; }

uint64_t support_clock_frequency(void) { return kSupportClockFrequency; }
