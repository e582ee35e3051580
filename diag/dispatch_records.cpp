#include "diag/dispatch_records.h"

#include <cstdio>

#include "support/frame_count.h"

extern "C" {

UnknownDispatchEntry s_unknown_ring[UNKNOWN_DISPATCH_RING_SIZE];
uint64_t s_unknown_seq = 0;
UnknownDispatchCount s_unknown_unique[UNKNOWN_DISPATCH_TABLE_SIZE];
uint32_t s_unknown_unique_count = 0;

void psx_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1) {
  const uint64_t seq = s_unknown_seq++;
  s_unknown_ring[seq % UNKNOWN_DISPATCH_RING_SIZE] =
      UnknownDispatchEntry{seq, addr, phys, ra, a0, a1, uint32_t(frame_count())};

  // Probe from the address's home slot two slots at a time over the whole
  // table. A slot counts as empty only with a zero count as well, so a
  // dispatch to physical address 0 keeps its slot. When every slot holds
  // another address the dispatch stays uncounted (the ring has it).
  const uint32_t home = (phys >> 2) % UNKNOWN_DISPATCH_TABLE_SIZE;
  for (uint32_t step = 0; step < UNKNOWN_DISPATCH_TABLE_SIZE; step += 2) {
    for (uint32_t k = 0; k < 2; ++k) {
      UnknownDispatchCount& slot = s_unknown_unique[(home + step + k) % UNKNOWN_DISPATCH_TABLE_SIZE];
      if (slot.count != 0 && slot.phys == phys) {
        ++slot.count;
        return;
      }
      if (slot.count == 0) {
        slot.phys = phys;
        slot.count = 1;
        ++s_unknown_unique_count;
        return;
      }
    }
  }
}

uint64_t crash_trace_unknown_seq_get(void) { return s_unknown_seq; }

UnknownDispatchEntry crash_trace_unknown_get(uint64_t seq) {
  return s_unknown_ring[seq % UNKNOWN_DISPATCH_RING_SIZE];
}

uint64_t crash_trace_dispatch_seq_get(void) { return 0; }

uint32_t crash_trace_dispatch_ring_get(uint16_t) { return 0; }

int ce_profile_json(char* buf, int size) {
  if (buf == nullptr || size <= 0) return 0;
  int head = std::snprintf(buf, size_t(size),
                           "{\"cur_frame\":%u,\"cur_entries\":%u,\"cur_max_kb\":%u,\"trip\":{\"frame\":%u,\"kb\":%u,"
                           "\"base\":\"0x%llX\",\"dealloc\":\"0x%llX\",\"sp\":\"0x%llX\"},\"frames\":[",
                           0xFFFFFFFFu, 0u, 0u, 0u, 0u, 0ull, 0ull, 0ull);
  if (head < 0) return 0;
  const int tail = head < size ? std::snprintf(buf + head, size_t(size - head), "]}") : 2;
  return head + (tail > 0 ? tail : 0);
}

}  // extern "C"
