// The starvation hooks: this configuration has no host-starvation watchdog,
// so every hook records nothing and the ring reads as empty.
#include "diag/starvation_ring.h"

extern "C" {

void starvation_ring_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void starvation_watchdog_check(void) {}
void starvation_ring_pc_sample(void) {}
void starvation_ring_reset(void) {}
void starvation_watchdog_heartbeat(void) {}
void starvation_ring_dump(void) {}
uint64_t starvation_ring_total(void) { return 0; }
int starvation_ring_get(uint64_t, StarvationRecord*) { return 0; }

}  // extern "C"
