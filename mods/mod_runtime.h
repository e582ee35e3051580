// The mod runtime as the execution core uses it.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {
// Non-zero when mods registered host functions at guest addresses.
extern int g_psx_mod_guest_functions;
// Runs a mod's host function registered at addr: 1 (pc = ra) or 0.
int psx_mod_dispatch_guest_function(CPUState* ctx, uint32_t addr);

// Function-entry hook nesting and plugin context, saved around handlers.
struct PsxModEntryContext {
  int32_t depth;
  int32_t pad;
  void* plugin;
};
void mod_runtime_function_entry_context_save(PsxModEntryContext* save);
void mod_runtime_function_entry_context_restore(const PsxModEntryContext* save);
bool psx_mod_function_entry_active(void);
}
