// The hardware event ring.
#pragma once

#include <cstdint>

extern "C" {
void event_ring_record(uint32_t kind, uint32_t detail);
void event_ring_record_aux(uint32_t kind, uint32_t a, uint32_t b);
}
