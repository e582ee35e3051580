// Stand-ins for the mod runtime until it is built: no mod registered any
// host function or hook.
#include "mods/mod_runtime.h"

extern "C" {
int g_psx_mod_guest_functions = 0;
int psx_mod_dispatch_guest_function(CPUState*, uint32_t) { return 0; }
void mod_runtime_function_entry_context_save(PsxModEntryContext* save) {
  if (save != nullptr) *save = PsxModEntryContext{};
}
void mod_runtime_function_entry_context_restore(const PsxModEntryContext*) {}
bool psx_mod_function_entry_active(void) { return false; }
}
