// The scheduler: where the guest runs.
#pragma once

#include "core/cpu_state.h"

extern "C" {
// Runs the guest until it finishes.
void psx_scheduler_run(CPUState* ctx);
}
