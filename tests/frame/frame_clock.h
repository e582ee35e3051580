// The pacer clock the host-frame tests install.
#pragma once

#include <cstdint>

#include "host/frame_pacing.h"

namespace frame_test {

// A clock that moves on only when slept on or read (1 tick = 1 us); the
// pacer's waits show as the deadline steps they take.
inline uint64_t g_now = 1000000;
inline uint64_t counter(void) { return g_now++; }
inline uint64_t freq(void) { return 1000000; }
inline void sleep_ms(uint32_t ms) { g_now += uint64_t(ms) * 1000; }
inline void install_fake_pacer_clock(void) {
  const FramePacerClock c{counter, freq, sleep_ms};
  frame_pacer_set_clock(&c);
}

}  // namespace frame_test
