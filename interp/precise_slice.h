// Precise slices, mod spans and lockstep verification: what the dispatch
// fallback and the interpreter use of them.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {
// Slice counters and the last slice exit (start-up prints them at the end).
extern uint64_t g_slice_fired;
extern uint64_t g_slice_irq_taken;
extern uint32_t g_slice_exit_pc;
extern uint32_t g_slice_exit_reason;
extern uint32_t g_slice_exit_iter;
extern uint32_t g_slice_exit_dispatchable;
extern uint32_t g_slice_exit_dirty;
extern uint32_t g_slice_exit_in_text;
extern uint32_t g_slice_exit_want;
// The last slice: its block, the first instruction it interpreted (address
// and word), the last instruction it completed with I_STAT, I_MASK and SR
// right after it, and whether an interrupt was deliverable at its entry.
extern uint32_t g_slice_last_block;
extern uint32_t g_slice_last_first_pc;
extern uint32_t g_slice_last_first_insn;
extern uint32_t g_slice_last_committed;
extern uint32_t g_slice_last_istat;
extern uint32_t g_slice_last_imask;
extern uint32_t g_slice_last_sr;
extern uint32_t g_slice_entry_deliverable;
// 1 while a precise slice runs (interpreted calls then do not hand off).
extern int g_precise_mode;
// Nesting of interpreted-to-compiled crossings.
extern int g_mixed_depth;
// The interpreted span [lo, hi) of physical addresses; both 0 when none.
void dirty_ram_span_get(uint32_t* lo, uint32_t* hi);
void dirty_ram_span_set(uint32_t lo, uint32_t hi);
// Why the last span run failed: 1 pc became 0, 2 control left the span other
// than by a call returning into it, 3 call bail, 4 instruction budget, 5 an
// address not served, 6 bad arguments, 7 a callee came back elsewhere.
struct DirtyRamSpanFailure {
  uint32_t code;
  uint32_t addr;
  uint32_t span_lo;
  uint32_t span_hi;
  uint32_t ra;
  uint32_t pc_after;
  uint64_t insns;
};
static_assert(sizeof(DirtyRamSpanFailure) == 32, "the failure record is 32 bytes");
void dirty_ram_span_last_failure(DirtyRamSpanFailure* out);
// Runs guest code from start until it reaches end, interpreted and confined
// to [start, end) but for calls that return into it; true when end was
// reached within max_insns instructions.
bool dirty_ram_run_span(CPUState* ctx, uint32_t start, uint32_t end, uint64_t max_insns);
// Reads PSX_PRECISE_SLICE once at start-up: the precise slice mode is on
// when it begins with "1".
void psx_precise_slice_init_from_env(void);
}
