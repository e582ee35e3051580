// The wall-clock frame pacer and the host's monotonic millisecond clock (the
// sleeps it takes are support/sleep.h).
//
// The pacer reads the support clock (nanoseconds) through a small clock
// table so that tests can drive it with a counter of their own.
#pragma once

#include <cstdint>

// Where the pacer reads time and how it sleeps.
struct FramePacerClock {
  uint64_t (*counter)(void);    // counter ticks
  uint64_t (*frequency)(void);  // ticks per second
  void (*sleep_ms)(uint32_t ms);
};

// Puts a clock in place (null: the support clock and psx_host_sleep_ms).
void frame_pacer_set_clock(const FramePacerClock* clock);

// Waits until *deadline (ticks of the pacer's clock; 0 = no schedule yet),
// then advances it by one period. A call 12 periods or more late starts a
// fresh schedule; a call less late catches up without waiting. Returns the
// ticks the call took on the pacer's clock, for the wait totals.
uint64_t frame_pacer_wait(uint64_t* deadline, double period_ms);
// Whole milliseconds the pacer may sleep before spinning the rest.
uint32_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t cap);

// Monotonic milliseconds.
int64_t psx_host_mono_ms(void);
