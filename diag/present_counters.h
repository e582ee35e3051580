// Counters of the host's presentation that the fatal freeze dump reports:
// presents that took too long, and whether vsync was turned off because of
// them. The host's present step writes them on the main thread; they live
// here, beside their reader, so that the dump needs nothing of the host.
#pragma once

#include <cstdint>

extern "C" {
extern uint32_t g_present_slow_count;
extern int g_present_vsync_disabled;
}
