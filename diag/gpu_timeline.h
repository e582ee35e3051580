// The GPU timeline ring.
#pragma once

#include <cstdint>

extern "C" {
// Appends {cycle, frame, detail, value, kind} unless the ring is frozen.
void gpu_timeline_note(int kind, int detail, uint32_t value);
}
