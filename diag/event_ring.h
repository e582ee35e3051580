// The hardware event ring: an always-on flight recorder of 65,536 device
// events (interrupt delivery and gating, I_STAT changes, DMA, scheduled
// device events), each stamped with the guest cycle and where the guest was.
#pragma once

#include <cstdint>
#include <cstdio>

extern "C" {

enum { EVENT_RING_CAPACITY = 65536 };

// Kinds: 1 IRQ_DELIVER, 2 IRQ_GATE, 3 ISTAT_RAISE, 4 ISTAT_CHANGE, 5 DMA_KICK,
// 6 DMA_DONE, 7 MODE, 8 DMA_SCHED, 9 ENQ, 10 DEQ. Modes: 1 STATIC (compiled
// code), 2 NATIVE_OVERLAY (an overlay load in progress), 3 INTERP.
struct EventRingEntry {
  uint64_t seq;
  uint64_t cycle;
  uint32_t pc;     // pc of the most recent guest store
  uint32_t func;   // compiled function most recently entered
  uint32_t ovl;    // native overlay load in progress, 0 none
  uint32_t istat;
  uint32_t imask;
  uint32_t aux;
  uint16_t kind;
  uint8_t mode;
  uint8_t detail;
};

// Appends one event; kind is kept in 16 bits, detail in 8. The plain form
// stores aux 0.
void event_ring_record(uint32_t kind, uint32_t detail);
void event_ring_record_aux(uint32_t kind, uint32_t detail, uint32_t aux);
// Forgets every event: the count restarts at 0 and the slots read as zeros.
void event_ring_clear(void);
// Writes the held events, oldest first, as a JSON array to path ("event_ring.json"
// when null); the number written, or -1 when the file cannot be opened.
int event_ring_dump_file(const char* path);
// The same array into an open file.
int event_ring_write(FILE* file);
// {"total":N,"events":[...]} with the newest n events (256 when n <= 0),
// events added only while the text is shorter than size - 600; returns the
// length of the text.
int event_ring_dump_json(char* buf, int size, int n);
// Events recorded so far, and a copy of event seq when it is still held.
uint64_t event_ring_total(void);
int event_ring_get(uint64_t seq, EventRingEntry* out);
}

// The debug server's commands on these records (entries of its command table).
void handle_event_ring_dump(int id, const char* req);
void handle_event_ring_tail(int id, const char* req);
void handle_event_ring_clear(int id, const char* req);
