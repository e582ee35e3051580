// Starvation watchdog called from the device service loop.
#pragma once

extern "C" {
// Every 0x10000 guest cycles.
void starvation_watchdog_check(void);
// Every 0x100000 guest cycles.
void starvation_ring_pc_sample(void);
// Clears the ring before a run (nothing is recorded in this configuration).
void starvation_ring_reset(void);
// The pause loops' heartbeat (one per iteration).
void starvation_watchdog_heartbeat(void);
}
