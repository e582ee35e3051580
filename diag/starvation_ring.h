// Starvation watchdog called from the device service loop.
#pragma once

extern "C" {
// Every 0x10000 guest cycles.
void starvation_watchdog_check(void);
// Every 0x100000 guest cycles.
void starvation_ring_pc_sample(void);
}
