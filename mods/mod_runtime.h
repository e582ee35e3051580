// Mod runtime: the hooks the guest execution core calls.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {
// Non-zero when any function-entry or instruction hook is registered.
extern int g_psx_mod_function_entry_hooks;
extern int g_psx_mod_instruction_hooks;
int psx_mod_function_entry(CPUState* ctx, uint32_t entry);
void psx_mod_instruction(CPUState* ctx, uint32_t pc, uint32_t insn);
// Hooks on every guest dispatch.
void mod_runtime_on_dispatch(uint32_t addr);
void text_xlate_on_dispatch(CPUState* ctx, uint32_t addr);
}
