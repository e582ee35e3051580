// Services of the interpreter, lockstep verification and their state.
#pragma once

#include <cstdint>

extern "C" {
// Lockstep verifier: 0 off, 1 recording, 2 replaying; replay in progress;
// nesting counter of suppressed recording.
extern int g_ls_mode;
extern int g_ls_replay_active;
extern int g_ls_suppress_record;
// The verifier's bus hooks; the read hook returns the value the access yields.
uint32_t ls_read_hook(uint32_t addr, int width, uint32_t value);
void ls_write_hook(uint32_t addr, int width, uint32_t value);
// The recorded run can no longer be replayed.
void ls_shadow_record_unreplayable(void);

// After a state restore: drop the pending load-delay slot, resync the pump.
void dirty_ram_ld_delay_discard(void);
void dirty_ram_irq_ambient_resync_after_restore(void);
}
