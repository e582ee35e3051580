// Records of dispatches to guest addresses without code, the dispatch-tail
// readers and the call-edge profile, all read by the exit report and the
// debug commands.
#pragma once

#include <cstdint>

extern "C" {

enum { UNKNOWN_DISPATCH_RING_SIZE = 65536, UNKNOWN_DISPATCH_TABLE_SIZE = 1024 };

struct UnknownDispatchEntry {
  uint64_t seq;   // sequence number of this dispatch, counting from 0
  uint32_t addr;  // the guest address dispatched
  uint32_t phys;  // its physical address
  uint32_t ra, a0, a1;
  uint32_t frame;  // low 32 bits of the host frame count
};

struct UnknownDispatchCount {
  uint32_t phys;   // 0 with a count of 0: empty slot
  uint64_t count;
};

// The ring (entry seq % UNKNOWN_DISPATCH_RING_SIZE), the number of
// dispatches recorded, and the open-addressing table of distinct physical
// addresses with its number of occupied slots. The debug commands read them
// directly; only psx_unknown_dispatch_record writes them.
extern UnknownDispatchEntry s_unknown_ring[UNKNOWN_DISPATCH_RING_SIZE];
extern uint64_t s_unknown_seq;
extern UnknownDispatchCount s_unknown_unique[UNKNOWN_DISPATCH_TABLE_SIZE];
extern uint32_t s_unknown_unique_count;

// Records one dispatch to an address that has neither compiled code nor an
// interpreter path (emulation thread only).
void psx_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);
uint64_t crash_trace_unknown_seq_get(void);
// A copy of the ring entry for seq (one of the last 65,536).
UnknownDispatchEntry crash_trace_unknown_get(uint64_t seq);

// The ring of recently dispatched addresses: none is recorded, both read 0.
uint64_t crash_trace_dispatch_seq_get(void);
uint32_t crash_trace_dispatch_ring_get(uint16_t index);

// The call-edge profile object (none is recorded: an empty profile);
// returns the length of the whole text, as snprintf counts it.
int ce_profile_json(char* buf, int size);
}
