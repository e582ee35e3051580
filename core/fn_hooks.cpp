// The guest-code hook record and its counts (see fn_hooks.h).
#include "core/fn_hooks.h"

extern "C" {

uint32_t g_psx_mod_function_entry_hooks = 0;
uint32_t g_psx_mod_instruction_hooks = 0;
uint32_t g_psx_mod_guest_functions = 0;

PsxFnHooks g_psx_fn_hooks = {};

// Replaces the whole record, so a slot left null in hooks drops its earlier callback; the three
// counts stay unchanged.
void psx_fn_hooks_set(const PsxFnHooks* hooks) { g_psx_fn_hooks = hooks != nullptr ? *hooks : PsxFnHooks{}; }

// Tests the slot itself, since a count is set separately and can be non-zero while the slot is
// null.
int psx_fn_hook_function_entry(CPUState* ctx, uint32_t entry) {
  return g_psx_fn_hooks.function_entry != nullptr ? g_psx_fn_hooks.function_entry(ctx, entry) : 0;
}

void psx_fn_hook_instruction(CPUState* ctx, uint32_t pc, uint32_t insn) {
  if (g_psx_fn_hooks.instruction != nullptr) g_psx_fn_hooks.instruction(ctx, pc, insn);
}

}  // extern "C"
