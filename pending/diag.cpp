// Stand-ins for the diagnostics subsystem until it is built.
//
// Recording hooks: nothing is recorded.
#include "diag/card_data_writes.h"
#include "diag/card_read_summary.h"
#include "diag/debug_server.h"
#include "diag/device_trace.h"
#include "diag/parity_trace.h"
#include "diag/starvation_ring.h"

extern "C" {
void device_trace_note(uint32_t, uint32_t) {}
void parity_trace_note_write(uint32_t, uint32_t, uint32_t) {}
int card_data_writes_check(uint32_t, uint32_t, uint32_t) { return 0; }
void card_data_writes_arm(uint32_t, uint32_t, uint32_t, uint32_t) {}
void card_read_summary_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const uint8_t*) {}
void starvation_watchdog_check(void) {}
void starvation_ring_pc_sample(void) {}
int parity_trace_is_armed(void) { return 0; }
void parity_trace_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, ParityWordReader, CPUState*) {}
}

// Rings and traces that record nothing yet.
#include "diag/starvation_ring.h"

extern "C" {
void parity_trace_config(uint32_t, uint32_t, uint32_t, uint32_t, const uint32_t*, int) {}
void parity_trace_arm(int) {}
void device_trace_arm(int) {}
void starvation_ring_reset(void) {}
}

// No watchdog is fed from the pause loops.
extern "C" void starvation_watchdog_heartbeat(void) {}
