// Segment-miss records: dispatches that missed compiled code only because
// they reached it through another segment mirror (KUSEG, KSEG0, KSEG1).
#pragma once

#include <cstdint>

extern "C" {
struct PsxSegmentMissEvent {
  uint64_t seq;
  uint32_t addr;  // dispatched address
  uint32_t home;  // the mirror at which the code is known
  uint32_t ra;
  uint32_t sp;
  uint32_t frame;
  uint32_t kind;  // 0 game, 1 BIOS
};
typedef int (*PsxEntryPredicate)(uint32_t addr);

uint32_t psx_segment_miss_note(uint32_t addr, PsxEntryPredicate is_entry, uint32_t ra, uint32_t sp, uint32_t frame);
void psx_segment_miss_record_kind(uint32_t addr, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame,
                                  uint32_t kind);
void psx_segment_miss_record(uint32_t addr, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame);
uint32_t psx_segment_miss_home(uint32_t addr, PsxEntryPredicate is_entry);
uint64_t psx_segment_miss_total(void);
uint32_t psx_segment_miss_unique(void);
void psx_segment_miss_get(PsxSegmentMissEvent* out, uint32_t index);
const char* psx_segment_miss_kind_name(uint32_t kind);
void psx_segment_miss_reset(void);
int psx_segment_miss_summary(uint32_t* addrs, uint32_t* homes, uint64_t* counts, uint32_t* kinds, int max_n);
}
