#include "support/sleep.h"

#include <cerrno>
#include <ctime>

namespace {

// nanosleep until the whole request has passed, resuming after signals.
void sleep_timespec(timespec req) {
  timespec rem{};
  while (nanosleep(&req, &rem) != 0) {
    if (errno != EINTR) return;
    req = rem;
  }
}

}  // namespace

void psx_host_sleep_ms(uint32_t ms) {
  if (ms == 0) return;
  if (ms > 1000000u) ms = 1000000u;
  sleep_timespec(timespec{static_cast<time_t>(ms / 1000u), static_cast<long>(ms % 1000u) * 1000000L});
}

void psx_host_sleep_micros(uint32_t us) {
  if (us == 0) return;
  sleep_timespec(timespec{static_cast<time_t>(us / 1000000u), static_cast<long>(us % 1000000u) * 1000L});
}
