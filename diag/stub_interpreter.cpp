// The debugging-interpreter interface without a debugging interpreter.
#include "diag/stub_interpreter.h"

extern "C" {

void interp_init(void) {}
// Leaves the CPU state untouched, so a caller that repeats it until instructions have run would
// not finish.
int interp_step(CPUState*) { return 0; }
int interp_run(CPUState*, uint32_t) { return 0; }
int interp_hit_breakpoint(uint32_t) { return 0; }
int interp_break_add(uint32_t) { return -1; }
int interp_break_remove(uint32_t) { return 0; }
void interp_break_clear_all(void) {}
void interp_trace_enable(int) {}
int interp_trace_count(void) { return 0; }
// The outputs are not written; check the result first.
int interp_trace_get(int, uint32_t*, uint32_t*) { return 0; }

}  // extern "C"
