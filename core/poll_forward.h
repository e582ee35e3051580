// The fast-forward of a pure polling loop (see core/poll_forward.cpp): a
// guest loop that reads the interrupt controller again and again with
// nothing else going on repeats itself exactly until the next device event,
// so its rounds before that event are accounted for without running them.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"
#include "core/memory.h"

extern "C" {
// g_psx_load_pc, the guest address of the slow load under way, is declared
// in core/memory.h.

// Bumped whenever the devices are stepped, serviced or their schedule
// changes (core/psx_cycles.cpp): between two reads that see the same count,
// no device moved.
extern uint64_t g_psx_device_activity;

// Called by the slow loads after a read of I_STAT or I_MASK that took the
// quick route (mmio_last_read_quick), with the load's context, address,
// width and value; may advance guest time over rounds of the loop that
// would only repeat the last one. Does nothing when PSX_POLL_FORWARD
// begins with '0' (on when unset).
void psx_poll_forward_note(CPUState* ctx, uint32_t addr, uint32_t width, uint32_t value);

// Counters of the fast-forward: rounds skipped and skips made.
void psx_poll_forward_stats(uint64_t* rounds, uint64_t* skips);
// Forgets the remembered read (boot, restore).
void psx_poll_forward_reset(void);
}
