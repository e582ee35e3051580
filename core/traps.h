// Traps: SYSCALL, BREAK, overflow and misaligned accesses, dispatches to
// addresses without code, the crash report and the bail ledger.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {
// psx_syscall, psx_break, psx_arith_overflow, psx_unaligned_access and
// psx_unknown_dispatch are declared with the generated-code services
// (core/psx_generated.h).

// Writes the report to "psx_crash.txt" and stops the program.
[[noreturn]] void trap_crash(const char* report);
void psx_bail_record(uint32_t site, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp);
uint64_t psx_bail_ledger_top(uint32_t* site, uint32_t* wild_pc, uint32_t* site_sp, uint32_t* guest_sp,
                             uint64_t* count, uint32_t* distinct);
void psx_ra_tripwire(CPUState* ctx, uint32_t prev_ra, uint32_t pc, uint32_t site);
uint32_t traps_parity_rw(CPUState* ctx, uint32_t addr);

// Dispatches to the exception sentinel outside a handler.
extern uint64_t g_sentinel_reach_traps;
// First-bail latch.
extern uint32_t g_bail_first_site_ra, g_bail_first_wild_pc, g_bail_first_site_sp, g_bail_first_guest_sp,
    g_bail_first_frame, g_bail_first_in_exc;
// Return-address tripwire latch.
extern uint32_t g_ra_tw_latched, g_ra_tw_site, g_ra_tw_pc, g_ra_tw_prev_ra, g_ra_tw_frame, g_ra_tw_in_exc,
    g_ra_tw_sp;
}
