// The input-to-present latency ring (4,096 host frames stamped on the
// performance counter) and the input trace that follows one button press
// to the first eight buffer swaps after the guest read it.
#pragma once

#include <cstdint>

extern "C" {

enum { LATENCY_RING_FRAMES = 4096 };

// Labels of the ring: the presenting backend (at most 15 characters kept)
// and the swap interval.
void latency_ring_set_backend(const char* name);
void latency_ring_set_present_mode(int interval);
// Frame marks: the frame begins (returns its input stamp), a point of the
// frame (1 paced, 2 before present, 3 after present), the input re-sampled
// late. The present marks may come from the thread that swaps.
uint64_t latency_ring_frame_begin(void);
void latency_ring_mark(int point);
void latency_ring_restamp_input(void);
// The summary object over the last window frames (240 when window < 1) and
// the raw list of the last count frames (120 when count <= 0); each returns
// the length written.
int latency_ring_summary_json(char* buf, int size, int window);
int latency_ring_dump_json(char* buf, int size, int count);
// Input trace: the pad word sampled this frame (active low); a handled
// event's wait in the queue in ns; a buffer swap ended.
void input_trace_sampled(uint16_t buttons);
void input_trace_touch(uint64_t delay_ns);
void input_trace_swap_end(void);
}

// The debug server's commands on these records (entries of its command table).
void handle_latency(int id, const char* req);
