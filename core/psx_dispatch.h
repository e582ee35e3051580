// Guest dispatch: the dispatcher loop, synchronous calls and the compiled
// game executable's table.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {
// Nesting of dispatcher loops on the host stack.
extern int g_psx_dispatch_depth;
// Unwinding to an outer dispatcher is in progress.
extern int g_psx_call_bail;
extern uint64_t g_psx_bail_first;
extern uint64_t g_psx_bail_resolved;
extern uint64_t g_psx_bail_flattened;
// The BIOS call emulation's hook (physical address; non-zero = emulated,
// the dispatcher then continues at ra). Null when off.
typedef int (*PsxBiosHleHook)(CPUState* ctx, uint32_t phys);
extern PsxBiosHleHook g_psx_bios_hle_hook;

void psx_dispatch(CPUState* ctx, uint32_t addr);
void psx_dispatch_call(CPUState* ctx, uint32_t addr, uint32_t ret_addr);

// The game executable's compiled code.
int psx_game_address_in_text(uint32_t addr);
int psx_game_text_native_ok(uint32_t addr);
int psx_game_text_native_ok_full(uint32_t addr);
int psx_dispatch_game_compiled(CPUState* ctx, uint32_t addr);
int psx_game_is_function_entry(uint32_t addr);
}
