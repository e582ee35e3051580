// The debugging-interpreter interface: breakpoints, stepping and an
// instruction trace for a debugger. No debugging interpreter exists in this
// configuration, so every member reports that there is nothing.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {
void interp_init(void);
// Instructions run (0).
int interp_step(CPUState* ctx);
int interp_run(CPUState* ctx, uint32_t max_instructions);
// 1 when pc holds a breakpoint (never).
int interp_hit_breakpoint(uint32_t pc);
// The breakpoint's slot, -1 when none is free (always).
int interp_break_add(uint32_t pc);
int interp_break_remove(uint32_t pc);
void interp_break_clear_all(void);
void interp_trace_enable(int on);
int interp_trace_count(void);
// Copies trace entry index (pc and instruction word); 0 when there is none.
int interp_trace_get(int index, uint32_t* pc, uint32_t* word);
}
