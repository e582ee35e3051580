#include "host/frame_pacing.h"

#include "support/clock.h"
#include "support/sleep.h"

namespace {

// The support clock in nanoseconds and the support sleeps.
const FramePacerClock kSupportClock = {support_clock_ns, support_clock_frequency, psx_host_sleep_ms};
FramePacerClock s_clock = kSupportClock;

}  // namespace

void frame_pacer_set_clock(const FramePacerClock* clock) { s_clock = clock != nullptr ? *clock : kSupportClock; }

uint32_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t cap) {
  if (now >= deadline || frequency == 0) return 0;
  uint64_t remaining = deadline - now;
  if (remaining > cap) remaining = cap;
  const uint64_t ms = remaining * 1000u / frequency;
  if (ms < 2) return 0;
  return static_cast<uint32_t>(ms - 1);
}

uint64_t frame_pacer_wait(uint64_t* deadline, double period_ms) {
  const uint64_t freq = s_clock.frequency();
  const uint64_t period = static_cast<uint64_t>(period_ms / 1000.0 * static_cast<double>(freq));
  const uint64_t start = s_clock.counter();
  uint64_t now = start;
  if (*deadline == 0) {
    *deadline = now + period;
    return 0;
  }
  if (now >= *deadline + 12u * period) {
    *deadline = now + period;
    return 0;
  }
  if (now >= *deadline) {
    *deadline += period;
    return 0;
  }
  // Sleep in whole milliseconds while at least two are left, then spin.
  now = s_clock.counter();
  while (now < *deadline && freq != 0) {
    const uint32_t ms = frame_pacing_sleep_ms(now, *deadline, freq, period);
    if (ms == 0) break;
    s_clock.sleep_ms(ms);
    now = s_clock.counter();
  }
  while ((now = s_clock.counter()) < *deadline) {
  }
  // The schedule advances from the deadline, so a late wake-up does not
  // drift the frame rate.
  *deadline += period;
  return now - start;
}

int64_t psx_host_mono_ms(void) { return static_cast<int64_t>(support_clock_ms()); }
