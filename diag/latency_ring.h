// The input-to-present latency ring.
#pragma once

extern "C" {
// Labels of the ring: the presenting backend (at most 15 characters kept)
// and the swap interval.
void latency_ring_set_backend(const char* name);
void latency_ring_set_present_mode(int interval);
}
