// Stand-ins for the mod runtime until it is built: no mod is loaded, so no
// hook is registered and no dispatch is watched.
#include "mods/mod_runtime.h"

extern "C" {
int g_psx_mod_function_entry_hooks = 0;
int g_psx_mod_instruction_hooks = 0;
int psx_mod_function_entry(CPUState*, uint32_t) { return 0; }
void psx_mod_instruction(CPUState*, uint32_t, uint32_t) {}
void mod_runtime_on_dispatch(uint32_t) {}
void text_xlate_on_dispatch(CPUState*, uint32_t) {}
}
