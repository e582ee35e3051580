// The program's one monotonic clock: CLOCK_MONOTONIC, counted from the start
// of the process, in nanoseconds and milliseconds. Every clock seam of
// the runtime (the pacer, the present thread, the OSD, savestates, the
// sampler, the launcher's screens, ...) defaults to it, and the SDL adapter's
// tick clock (and so its event timestamps) reads it, so times taken through
// any of them compare directly. Readers are thread-safe.
#pragma once

#include <cstdint>

// Ticks per second of support_clock_ns, for tables that take a counter and
// its frequency.
constexpr uint64_t kSupportClockFrequency = 1000000000ull;

uint64_t support_clock_ns(void);
// support_clock_ns() / 1000000.
uint64_t support_clock_ms(void);
// kSupportClockFrequency, as a function for those tables.
uint64_t support_clock_frequency(void);
