// The input-to-present latency ring.
#pragma once

#include <cstdint>

extern "C" {
// Labels of the ring: the presenting backend (at most 15 characters kept)
// and the swap interval.
void latency_ring_set_backend(const char* name);
void latency_ring_set_present_mode(int interval);
// Frame marks: the frame begins, a point of the frame (1 paced, 2 before
// present, 3 after present), the input re-sampled late.
void latency_ring_frame_begin(void);
void latency_ring_mark(int point);
void latency_ring_restamp_input(void);
// Input trace: the pad word sampled this frame; a touch's delay in ns.
void input_trace_sampled(uint16_t buttons);
void input_trace_touch(uint64_t delay_ns);
}
