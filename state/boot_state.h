// The boot state: a snapshot taken when the game starts.
#pragma once

#include "core/cpu_state.h"

extern "C" {
void boot_state_trigger_capture(CPUState* ctx);
}
