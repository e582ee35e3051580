// The host frame.
#pragma once

#include <cstdint>

extern "C" {
// Host frame counter, incremented once per emulated VBlank.
extern uint64_t s_frame_count;
// Presents that took too long, and whether vsync was turned off because of
// them.
extern uint32_t g_present_slow_count;
extern int g_present_vsync_disabled;
// The guest stack-depth profile as a JSON object; returns its length (0 when
// there is no profile).
int stack_profile_json(char* buf, int size);
}
