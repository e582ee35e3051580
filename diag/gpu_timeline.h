// The GPU timeline ring.
#pragma once

#include <cstdint>

extern "C" {
// Appends {cycle, frame, detail, value, kind} unless the ring is frozen.
// Kinds: 1 VBlank, 2 display start, 3 draw area, 4 linked-list start,
// 5 linked-list end, 9 fill.
void gpu_timeline_note(int kind, uint32_t detail, uint32_t value);
}
