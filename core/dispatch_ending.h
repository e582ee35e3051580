// The dispatcher's ending rule: after a target has been served, whether the
// dispatch loop goes on at the next address, ends its call, or returns to an
// outer loop that is unwinding. The runtime's dispatcher (core/psx_dispatch)
// and the one a compiled BIOS module carries apply the same rule; the module
// reaches the runtime's counters through pointers, so the rule takes them so.
// Header only: the module includes it into its own unit.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

// What the loop does next.
enum PsxDispatchNext {
  PSX_DISPATCH_GO_ON = 0,  // dispatch the address the rule left in *a
  PSX_DISPATCH_FINISH,     // the call is over: clear pc, leave, check interrupts when outermost
  PSX_DISPATCH_LEAVE,      // return to the outer loop, which goes on unwinding
  PSX_DISPATCH_FELL_OFF,   // a jump to 0 outside a call: leave, check interrupts when outermost
};

// The loop's entry facts and the counters the rule moves.
struct PsxDispatchFrame {
  uint32_t bail_ra;   // return address of a synchronous call, 0 for a plain dispatch
  uint32_t entry_sp;  // stack pointer at entry
  int entry_depth;    // loops nested outside this one
  int* call_bail;     // set while unwinding to an outer loop
  uint64_t* bail_first;
  uint64_t* bail_resolved;
  uint64_t* bail_flattened;
};

// The ending rule, after a served target left ctx->pc. A call ends where it
// comes back to its return address on its entry stack (a stack that moved
// between the scratchpad and RAM on the way counts as its own when the return
// register still holds the return address). A jump to 0 inside a call
// unwinds to the return register; the outermost loop takes the unwinding
// over itself and goes on there.
inline PsxDispatchNext psx_dispatch_next(CPUState* ctx, const PsxDispatchFrame& f, uint32_t* a) {
  constexpr uint32_t kScratchpadPage = 0x1F800000u;
  if (*f.call_bail) {
    if (f.bail_ra != 0 && ctx->pc == f.bail_ra && ctx->gpr[29] == f.entry_sp) {
      *f.call_bail = 0;
      ++*f.bail_resolved;
      return PSX_DISPATCH_FINISH;
    }
    if (f.entry_depth != 0) return PSX_DISPATCH_LEAVE;
    *f.call_bail = 0;
    ++*f.bail_flattened;
    *a = ctx->pc;
    return PSX_DISPATCH_GO_ON;
  }
  *a = ctx->pc;
  const uint32_t sp = ctx->gpr[29];
  const uint32_t ra = ctx->gpr[31];
  if (*a == 0 && f.bail_ra == 0) return PSX_DISPATCH_FELL_OFF;
  if (*a == 0) {
    if (sp == f.entry_sp && ra == f.bail_ra) return PSX_DISPATCH_FINISH;
    ++*f.bail_first;
    *f.call_bail = 1;
    ctx->pc = ra;
    if (f.entry_depth != 0) return PSX_DISPATCH_LEAVE;
    *f.call_bail = 0;
    ++*f.bail_flattened;
    // Nowhere to continue: dispatching address 0 would end the same way
    // again, for ever.
    if (ra == 0) return PSX_DISPATCH_FINISH;
    *a = ra;
    return PSX_DISPATCH_GO_ON;
  }
  if (*a == f.bail_ra) {
    const bool entry_scratch = (f.entry_sp & ~0x3FFu) == kScratchpadPage;
    const bool now_scratch = (sp & ~0x3FFu) == kScratchpadPage;
    if (sp == f.entry_sp || (ra == f.bail_ra && entry_scratch != now_scratch)) return PSX_DISPATCH_FINISH;
  }
  return PSX_DISPATCH_GO_ON;
}
