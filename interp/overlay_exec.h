// Native call execution: the runtime services native overlay code reaches
// through its callback table, and the run of one native function.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {
// A guest call made by native code: runs the target to its return.
void overlay_dispatch_call_probed(CPUState* ctx, uint32_t target, uint32_t ret_addr);
// The interrupt check native code makes at a block exit (plain, and with the
// block's target address).
void overlay_ci_wrapper(CPUState* ctx);
void overlay_ci_at_wrapper(CPUState* ctx, uint32_t target);
// Charges guest cycles spent in native code, at once.
void overlay_cpu_charge(uint32_t cycles);
}
