// The host frame.
#pragma once

#include <cstdint>

extern "C" {
// Host frame counter, incremented once per emulated VBlank.
extern uint64_t s_frame_count;
}
