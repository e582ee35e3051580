// The stack profile: every 128th frame leaves a mark (frame, 0 KiB) in a
// 512-entry ring, which the crash trace and the debug server read as JSON.
// Marked by the host frame on the main thread; no other state.
#pragma once

#include <cstdint>

extern "C" {
// The last marked frame and the number of marks taken.
extern int g_stack_frame_now;
extern uint32_t g_stack_prof_seq;
// The stack profile as JSON; returns the length snprintf reports.
int stack_profile_json(char* buf, int size);
}
void stack_profile_mark(uint64_t frame);
