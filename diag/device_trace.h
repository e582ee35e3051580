// The device trace ring.
#pragma once

#include <cstdint>

extern "C" {
void device_trace_note(uint32_t source, uint32_t value);
void device_trace_arm(int on);
}
