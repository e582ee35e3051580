// Savestates, rewind, the determinism self-check and netplay snapshots:
// the polls made at interrupt-check safe points. state/machine_hooks hands
// them to the machine's safe-point hooks (core/safe_point_hook.h).
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {
void savestate_poll(CPUState* ctx, uint32_t resume_pc);
void psx_netplay_poll_snap(CPUState* ctx, uint32_t resume_pc);
void psx_selfcheck_poll(CPUState* ctx, uint32_t resume_pc);
void psx_rewind_poll(CPUState* ctx, uint32_t resume_pc);
bool psx_selfcheck_enabled(void);
// Non-zero with *pc when the netplay rollback recovers a flow that ended at 0.
int psx_netplay_rb_recover_null_pc(CPUState* ctx, uint32_t* pc);
}
