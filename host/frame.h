// The host frame: its counter, read by every subsystem that stamps frames.
#pragma once

#include <cstdint>

extern "C" {
// Host frame counter, incremented once per emulated VBlank.
extern uint64_t s_frame_count;
}
