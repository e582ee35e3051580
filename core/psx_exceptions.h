// Interrupt delivery: the interrupt checks and the escapes out of a handler.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {
void psx_check_interrupts(CPUState* ctx);
void psx_check_interrupts_at(CPUState* ctx, uint32_t resume_pc);
void psx_check_interrupts_dispatch_entry(CPUState* ctx, uint32_t pc);
bool psx_interrupts_checked_at_current_cycle(uint32_t pc);
void psx_rfe_mark_escape(void);
void psx_rfe_escape_check(CPUState* ctx);
[[noreturn]] void psx_exception_longjmp(void);
// The guest executed RFE inside a handler; the handler is left at the next
// dispatch.
extern int g_rfe_escape_pending;
}
