// Stand-ins for the diagnostics subsystem until it is built.
//
// Recording hooks: nothing is recorded.
#include "diag/card_data_writes.h"
#include "diag/card_read_summary.h"
#include "diag/debug_server.h"
#include "diag/starvation_ring.h"

extern "C" {
int card_data_writes_check(uint32_t, uint32_t, uint32_t) { return 0; }
void card_data_writes_arm(uint32_t, uint32_t, uint32_t, uint32_t) {}
void card_read_summary_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const uint8_t*) {}
void starvation_watchdog_check(void) {}
void starvation_ring_pc_sample(void) {}
}

// Rings and traces that record nothing yet.
#include "diag/starvation_ring.h"

extern "C" {
void starvation_ring_reset(void) {}
}

// No watchdog is fed from the pause loops.
extern "C" void starvation_watchdog_heartbeat(void) {}
