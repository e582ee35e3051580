// The program's sleeps: nanosleep for the whole request, resumed after a
// signal interrupts it, so a signal never shortens a wait. Thread-safe.
#pragma once

#include <cstdint>

// ms is capped at 1000 s; 0 returns at once.
void psx_host_sleep_ms(uint32_t ms);
// 0 returns at once.
void psx_host_sleep_micros(uint32_t us);
