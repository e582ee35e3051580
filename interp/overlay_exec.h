// Native call execution: the runtime services native overlay code reaches
// through its callback table, and the run of one native function.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {
// A guest call made by native code: runs the target to its return.
void overlay_dispatch_call_probed(CPUState* ctx, uint32_t target, uint32_t ret_addr);
// The interrupt check native code makes at a block exit (plain, and with the
// block's target address).
void overlay_ci_wrapper(CPUState* ctx);
void overlay_ci_at_wrapper(CPUState* ctx, uint32_t target);
// Charges guest cycles spent in native code, at once.
void overlay_cpu_charge(uint32_t cycles);

// Runs candidate c for addr (range_path: addr is a resume point inside it)
// by the run sequence; 1 served, 0 when the function refused its resume
// token. The dispatcher calls it.
int overlay_exec_run(CPUState* ctx, int c, uint32_t addr, int range_path);
// The innermost running candidate (-1 none) and whether the candidate runs.
int overlay_exec_innermost(void);
int overlay_exec_is_running(int c);

// Native call execution, as the interpreter, diagnostics and render
// checkpoints use it.
uint32_t overlay_loader_native_inprogress(void);
void overlay_loader_bad_entry_stats(uint32_t* owner, uint32_t* token, uint64_t* count);
uint32_t overlay_loader_take_hot_native(uint32_t* entry, uint64_t* count);
int overlay_loader_dump_native_ring(char* buf, int size);
int overlay_loader_call_unit_depth(void);
void overlay_loader_native_nesting(int* depth, uint32_t* entry);
void overlay_loader_set_native_nesting(int depth, uint32_t entry);
void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* supp, uint64_t* none, uint64_t* sr, uint64_t* deliv,
                                     uint64_t* enter);
uint32_t overlay_regs_crc(const CPUState* ctx);
int overlay_loader_write_fp_file(const char* path);
extern int g_native_bad_entry;
}
