// The machine's guest-code hooks: what the dispatcher, the interpreter and
// compiled code call at a function entry, before a hooked instruction, for a
// host-served guest function and at every dispatch. The mod runtime fills
// the record and keeps the counts; while a count is 0 the callers skip its
// hook without a call (a plain word read). Every slot may be null, and the
// machine then behaves as without mods: no entry finishes a function, no
// instruction is hooked, no guest function is served by the host, no hook
// is running and its saved context is all zero.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {

// Function-entry hook nesting and the current plugin context, saved around
// exception handlers and render-pass checkpoints. All zero: no hook running
// and no plugin.
struct FunctionEntryContext {
  uint32_t depth;
  uint32_t pad;
  const void* plugin;  // the plan's plugin record
  CPUState* cpu;
  uint32_t finish_requested;  // 0 or 1
  uint32_t pad2;
};
static_assert(sizeof(FunctionEntryContext) == 32);

// Sizes of the active hook tables (the function-entry count includes the
// game's netplay hooks) and the number of active host-served guest
// functions. Compiled code, the interpreter and the dispatcher skip the hook
// calls while they are 0.
extern uint32_t g_psx_mod_function_entry_hooks;
extern uint32_t g_psx_mod_instruction_hooks;
extern uint32_t g_psx_mod_guest_functions;

struct PsxFnHooks {
  // Runs the function-entry hooks at entry: non-zero when a hook finished
  // the function (pc already holds its return address).
  int (*function_entry)(CPUState* ctx, uint32_t entry);
  // Runs the instruction hooks at pc registered for insn, before it executes.
  void (*instruction)(CPUState* ctx, uint32_t pc, uint32_t insn);
  // Runs the host function registered for the guest function at addr: 1
  // (pc = ra) or 0.
  int (*dispatch_guest_function)(CPUState* ctx, uint32_t addr);
  // At every traced guest dispatch: the plan's boot work, then the text
  // translation's.
  void (*on_dispatch)(uint32_t addr);
  void (*text_on_dispatch)(CPUState* ctx, uint32_t addr);
  // The hook nesting around exception handlers and checkpoints.
  void (*context_save)(FunctionEntryContext* save);
  void (*context_restore)(const FunctionEntryContext* save);
  // True while a function-entry hook callback runs.
  bool (*function_entry_active)(void);
};

// The registered hooks (all null until the mod runtime registers).
extern PsxFnHooks g_psx_fn_hooks;
// Copies the hooks in; null clears every slot.
void psx_fn_hooks_set(const PsxFnHooks* hooks);

// The callers' forms of the hooks, each neutral without one. The two entry
// forms are also what loaded overlay libraries are handed.
int psx_fn_hook_function_entry(CPUState* ctx, uint32_t entry);
void psx_fn_hook_instruction(CPUState* ctx, uint32_t pc, uint32_t insn);
inline int psx_fn_hook_dispatch_guest_function(CPUState* ctx, uint32_t addr) {
  return g_psx_fn_hooks.dispatch_guest_function != nullptr ? g_psx_fn_hooks.dispatch_guest_function(ctx, addr) : 0;
}
inline void psx_fn_hook_context_save(FunctionEntryContext* save) {
  if (g_psx_fn_hooks.context_save != nullptr) {
    g_psx_fn_hooks.context_save(save);
  } else {
    *save = FunctionEntryContext{};
  }
}
inline void psx_fn_hook_context_restore(const FunctionEntryContext* save) {
  if (g_psx_fn_hooks.context_restore != nullptr) g_psx_fn_hooks.context_restore(save);
}
inline bool psx_fn_hook_function_entry_active(void) {
  return g_psx_fn_hooks.function_entry_active != nullptr && g_psx_fn_hooks.function_entry_active();
}

}  // extern "C"
