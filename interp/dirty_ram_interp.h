// Services of the interpreter, lockstep verification and their state.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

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

// The dispatch fallback: serves addr (compiled game code whose bytes are
// unchanged, static overlays, native overlays, else the interpreter); 1 when
// served, 0 when nobody serves it.
int dirty_ram_dispatch(CPUState* ctx, uint32_t addr, uint32_t bail_ra);
// Fallback state the interrupt delivery saves and clears around a handler:
// the interpreter is running, the address interpreted code resumes at, the
// active interpreter pump site (0 none). The execution phase is
// g_exec_phase in core/interrupts.h.
extern int g_dirty_interp_active;
extern uint32_t g_dirty_safe_resume_pc;
extern int g_cosim_dirty_pump_site;
// Lockstep: an exception is being entered.
void ls_note_exception_entry(void);
}
