// The crash trace and the ring of dispatches without code.
#pragma once

#include <cstdint>

extern "C" {
void psx_crash_trace_dump(const char* origin, int flags);
uint64_t crash_trace_dispatch_seq_get(void);
uint32_t crash_trace_dispatch_ring_get(uint16_t index);
void psx_unknown_dispatch_record(uint32_t addr, uint32_t key, uint32_t ra, uint32_t a0, uint32_t a1);
}
