// Segment-miss records: a compiled row reached through another segment.
#pragma once

#include <cstdint>

extern "C" {
void psx_segment_miss_record_kind(uint32_t addr, uint32_t canonical, uint32_t ra, uint32_t sp, uint32_t frame,
                                  uint32_t kind);
}
