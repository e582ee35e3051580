// The GPU timeline ring and the execution-phase marker.
#pragma once

#include <cstdint>

extern "C" {
// Execution-phase code read by the phase samplers (4 while a GP0 word is processed).
extern volatile int g_exec_phase;
// GPU timeline ring: kinds 1 VBlank, 2 display start, 3 draw area, 9 fill.
void gpu_timeline_note(int kind, uint32_t detail, uint32_t value);
}
