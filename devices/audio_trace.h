// The audio trace: counters and an event ring for diagnostics.
#pragma once

#include <cstdint>

extern "C" {
// Appends an event (types 8 and 11: SPU DMA to and from the SPU, with the
// word count and the start address).
void audio_trace_event(int type, int value, int aux);
}
