// The host-starvation ring and watchdog: hooks the serial port, the device
// service loop and the pause loops call. Nothing is recorded in this
// configuration; the ring reads as empty.
#pragma once

#include <cstdint>

extern "C" {

struct StarvationRecord {
  uint64_t seq;
  uint64_t cycle;
  uint64_t us;          // host microseconds
  uint32_t func;        // compiled function
  uint32_t store_pc;
  uint8_t kind;
  uint8_t in_exception;
};

// A serial-port read, write or pacing event (source and event values).
void starvation_ring_record(uint32_t source, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e);
// Every 0x10000 guest cycles.
void starvation_watchdog_check(void);
// Every 0x100000 guest cycles.
void starvation_ring_pc_sample(void);
// Clears the ring before a run.
void starvation_ring_reset(void);
// The pause loops' heartbeat (one per iteration).
void starvation_watchdog_heartbeat(void);
void starvation_ring_dump(void);
// Records held (0), and record index into out (0: no record).
uint64_t starvation_ring_total(void);
int starvation_ring_get(uint64_t index, StarvationRecord* out);
}
