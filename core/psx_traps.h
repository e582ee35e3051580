// Traps and report stubs: SYSCALL, BREAK, addresses without code, the bail
// ledger.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {
int psx_syscall(CPUState* ctx, uint32_t ignored);
[[noreturn]] void psx_break(CPUState* ctx, uint32_t code, uint32_t pc);
void psx_unknown_dispatch(CPUState* ctx, uint32_t guest_pc, uint32_t key);
void psx_bail_record(uint32_t site, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp);
}
