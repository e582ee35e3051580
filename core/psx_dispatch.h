// Guest dispatch: from the next guest address to the compiled function that
// runs it. The dispatcher of the compiled OpenBIOS backend, and the lookups of
// the game executable's table.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {
extern int g_psx_dispatch_depth;  // dispatcher loops nested on the host stack
extern int g_psx_call_bail;       // unwinding to an outer dispatcher
extern uint64_t g_psx_bail_first;
extern uint64_t g_psx_bail_resolved;
extern uint64_t g_psx_bail_flattened;
extern uint64_t g_psx_bail_anomaly;
// Ring of the 64 compiled functions entered last (entry i at index i % 64)
// with its running count, and the function the recursion guard caught.
extern uint32_t g_psx_recent_fn[64];
extern uint32_t g_psx_recent_fn_i;
extern uint32_t g_psx_recursion_func;
extern uint64_t g_dispatch_static_hits;
// Entries into the compiled game code through its dispatch table (the run
// report shows it, so a run that was meant to be compiled can be told from
// one that interpreted everything).
extern uint64_t g_psx_game_compiled_entries;

void psx_dispatch_impl(CPUState* ctx, uint32_t addr, uint32_t bail_ra);
// Dispatch key of a guest address in the compiled BIOS table.
uint32_t psx_dispatch_key(uint32_t addr);
// 1 when the compiled BIOS table holds a row the dispatcher would run for
// the address (a kernel row only while the kernel's RAM copy is intact).
int psx_bios_compiled_at(uint32_t addr);

int psx_game_address_in_text(uint32_t addr);
int psx_game_text_native_ok(uint32_t addr);
int psx_game_text_native_ok_full(uint32_t addr);
int psx_dispatch_game_compiled(CPUState* ctx, uint32_t addr);
int psx_game_is_function_entry(uint32_t addr);
}
