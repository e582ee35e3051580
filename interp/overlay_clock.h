// Milliseconds for the overlay capture and compile services: the SDL tick
// count, replaceable so tests can set the time.
#pragma once

#include <cstdint>

extern "C" {
uint64_t overlay_clock_ms(void);
// Replaces the clock (null restores the SDL tick count).
void overlay_clock_set_source(uint64_t (*source)(void));
}
