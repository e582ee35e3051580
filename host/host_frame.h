// The host frame loop's frame counter.
#pragma once

#include <cstdint>

// Emulated frames so far, incremented once per VBlank by the host frame.
// Devices stamp their diagnostic records with its low 32 bits.
extern uint64_t s_frame_count;
