// The dispatch fallback and the MIPS interpreter: the services other parts
// of the runtime call, and the state they publish.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu_state.h"

extern "C" {
// Lockstep verifier: 0 off, 1 recording, 2 replaying; replay in progress;
// nesting counter of suppressed recording.
extern int g_ls_mode;
extern int g_ls_replay_active;
extern int g_ls_suppress_record;
// The verifier's bus hooks; the read hook returns the value the access yields.
uint32_t ls_read_hook(uint32_t addr, int width, uint32_t value);
void ls_write_hook(uint32_t addr, int width, uint32_t value);
// The recorded run can no longer be replayed.
void ls_shadow_record_unreplayable(void);

// ---- Dispatch fallback ----------------------------------------------------

// Serves a guest address the compiled image cannot serve by itself: 1 when
// served (pc holds the next address, 0 ends the chain), 0 when not (no
// instruction completed). stop_pc: return address of a synchronous call
// (0 = none); interpretation stops when it reaches it.
int dirty_ram_dispatch(CPUState* ctx, uint32_t addr, uint32_t stop_pc);
// The interrupt poll made when interpreted code hands over to other code:
// 1 = control was redirected, 0 = pc set to resume_pc.
int dirty_ram_pump_boundary(CPUState* ctx, uint32_t resume_pc, int site);
int dirty_ram_word_looks_decodable(uint32_t word);
int dirty_ram_interp_is_active(void);
unsigned psx_exec_phase(void);
// After a state restore: drop the pending load-delay slot, resync the pump.
void dirty_ram_ld_delay_discard(void);
void dirty_ram_irq_ambient_resync_after_restore(void);
// The three fixed-site records as JSON members; returns the length written.
int dirty_ram_re954_json(char* buf, int size);
// The cross-probe report as one JSON object; returns its length (0 when
// there is no report).
int dirty_ram_xprobe_json(char* buf, int size);
// The boundary probe's note of a guest call made by native code, before
// (after = 0) and after (after = 1) the call.
void dirty_ram_xprobe_call_note(CPUState* ctx, uint32_t target, uint32_t ret_addr, int after);
// The probe's trip settings (crossings per frame, host-stack KiB, warm-up
// frames) and its watched addresses (numbers in any C base separated by
// blanks, commas or semicolons; bad numbers are skipped; at most 32).
void dirty_ram_xprobe_arm(uint32_t frame_trip, uint32_t stk_kb, uint32_t warmup);
void dirty_ram_xprobe_watch_set(const char* text);
int dirty_ram_xprobe_watch_get(int index, uint32_t* out);
int dirty_ram_xprobe_watch_count(void);

// The dirty-block log: the number of blocks logged and the newest one
// (its seq is that number minus one).
struct DirtyRamBlockLogEntry {
  uint64_t seq;
  uint32_t target, ra, a0, a1, a2, a3, t0, t1, t2, sp, frame;
};
extern uint64_t g_dirty_ram_block_log_seq;
extern DirtyRamBlockLogEntry g_dirty_ram_block_log;

// The control-flow log: the number of transfers logged and the newest one.
struct DirtyRamFlowLogEntry {
  uint64_t seq;
  uint32_t pc, target, ra, a0, a1, a2, a3, sp, frame;
};
extern uint64_t g_dirty_ram_flow_log_seq;
extern DirtyRamFlowLogEntry g_dirty_ram_flow_log;

// The instruction log: the number of records written and the newest one
// (its seq is that number minus one). Its only writer is the marker below;
// the log stops advancing once frozen (g_insn_log_frozen).
struct DirtyRamInsnLogEntry {
  uint64_t seq;
  uint32_t pc, insn, next_pc, target, s0_before, s0_after, sp, ra, v0, v1, a0, a1, a2, a3, t0, t1, t2, at, k0, k1;
  uint32_t current_tcb, task_ptr, task_mode, task_submode, frame;
  uint8_t transferred;  // 0/1 for an instruction; kind + 200 for a marker
};
extern uint64_t g_dirty_ram_insn_log_seq;
extern DirtyRamInsnLogEntry g_dirty_ram_insn_log;
// Writes a marker record {seq, pc, value (in insn), host frame, kind + 200}
// into the instruction log unless the log is frozen.
void dirty_ram_log_marker(uint32_t pc, uint32_t value, int kind);

extern int g_dirty_interp_active;
extern volatile int g_exec_phase;  // 1 interpreter, 2 native overlay, 3 compiled, 4 GPU port write
extern uint32_t g_dirty_safe_resume_pc;
extern int g_cosim_dirty_pump_site;
extern uint32_t g_dirty_interp_chain_target;

// Statistics (diagnostics only).
extern uint64_t g_dirty_ram_insns_run;
extern uint64_t g_dirty_ram_blocks_run;
extern uint64_t g_dirty_ram_native_handoffs;
extern uint64_t g_dirty_window_dispatches;
extern uint64_t g_dirty_ram_guard_yields;
extern uint64_t g_dirty_ram_unsupported_midblock;
extern uint32_t g_dirty_ram_last_unsupported_entry;
extern uint32_t g_dirty_ram_last_unsupported_entry_ra;
extern uint32_t g_dirty_ram_last_unsupported_entry_sp;
extern uint64_t g_dirty_ram_last_unsupported_insns;
extern uint32_t g_dirty_ram_last_unsupported_pc;
extern uint32_t g_dirty_ram_last_unsupported_insn;
extern const char* g_dirty_ram_last_unsupported_reason;
extern uint64_t g_pczero_count;
extern int g_pczero_latched;
extern uint32_t g_pczero_addr;
extern uint32_t g_pczero_ra;
extern int g_pczero_in_exc;
extern uint32_t g_pczero_dirty_safe;
extern uint64_t g_sentinel_reach_dirty;
extern uint64_t g_sentinel_reach_traps;
extern uint64_t g_async_rfe_fire_count;
extern uint64_t g_dirty_pump_count;
extern uint64_t g_dirty_pump_max_gap_insns;

// Instruction-log freeze, armed by the debug server: native-candidate
// dispatches to the freeze address (physical; 0 = not armed) are counted
// while the fingerprint log is on, and the nth one freezes the instruction
// log (g_insn_log_frozen).
extern uint32_t g_insn_freeze_addr;
extern uint32_t g_insn_freeze_nth;
extern uint32_t g_insn_freeze_count;

// One statistics entry per physical entry address.
struct DirtyRamPcEntry {
  uint32_t addr;  // physical entry address; 0 = empty slot
  uint32_t last_fresh_ra;
  uint64_t dispatches;
  uint64_t insns;
  uint64_t fresh;
  uint32_t resident_crc;
  uint8_t resident;
};
enum { DIRTY_RAM_PC_TABLE_SIZE = 262144 };
// The open-addressing table itself (null until the first entry is counted).
extern DirtyRamPcEntry* g_dirty_ram_pc_table;
const DirtyRamPcEntry* dirty_ram_pc_table_find(uint32_t phys);

// ---- Interpreter ------------------------------------------------------------

// Executes one instruction word at pc. *next is preset to pc + 4. Result 0:
// go on at *next; non-zero: the next address is in ctx->pc.
int exec_one_fetched(CPUState* ctx, uint32_t pc, uint32_t word, uint32_t* next);
// Runs the instruction in the delay slot at slot_pc (not a control
// transfer). Returns 1 when it raised an exception (pc holds the vector).
int exec_delay_slot(CPUState* ctx, uint32_t slot_pc);
int interp_enter_compiled(CPUState* ctx, uint32_t addr);
int psx_call_contract(CPUState* ctx, uint32_t link, uint32_t sp_at_call);
int dirty_ram_finish_call_return(CPUState* ctx, uint32_t link, uint32_t* next);
int dispatch_nonlocal_call(CPUState* ctx, uint32_t target, uint32_t link, uint32_t* next);
int is_local_dirty_target(uint32_t addr);

// The interpreter's load-delay slot (kernel and ROM code only).
struct DirtyRamLdDelayRecord {
  uint32_t target;
  uint32_t value;
  uint32_t age;
  uint32_t armed;
};
void dirty_ram_ld_delay_save(DirtyRamLdDelayRecord* rec);
void dirty_ram_ld_delay_restore(const DirtyRamLdDelayRecord* rec);
void dirty_ram_ld_delay_flush(uint32_t* regs);
// Completes a pending delayed load into the context.
void dirty_ram_ld_delay_complete(CPUState* ctx);
int dirty_ram_ld_delay_pending(void);

// Unsupported-instruction report.
extern int g_unsupported_seen;
extern uint32_t g_unsupported_pc;
extern uint32_t g_unsupported_insn;
extern const char* g_unsupported_reason;
extern uint64_t g_dirty_ram_aborts;

// Call/return watch: one record per JALR made from inside the window
// [g_callret_lo, g_callret_hi). The debug server reads the ring as it stands,
// so the layout is pinned. While the call runs, the three counter fields
// hold the counters' values at the call; when it is settled they hold how
// much each grew.
struct CallRetRecord {
  uint64_t cycle;        // guest cycle count at the call
  uint32_t frame;        // host frame at the call
  uint32_t pc;           // address of the JALR
  uint32_t target;
  uint32_t sp_before;
  uint32_t ra_before;
  uint32_t s0_before;
  uint32_t s3_before;
  uint32_t path;         // exit code (0 while the call runs)
  uint32_t pc_after;
  uint32_t ra_after;
  uint32_t sp_after;
  uint32_t s0_after;
  uint32_t s3_after;
  uint32_t v0_after;
  uint32_t call_bail;    // a call bail was pending
  uint32_t rfe_escape;   // an RFE escape was pending
  uint32_t escape_reason;  // how the current exception handler is being left
  uint32_t in_exception;
  uint32_t static_hits;  // compiled dispatch-table calls
  uint32_t chains;       // interpreted chains
  uint32_t exc_entries;  // exception entries of the freeze diagnostics
  uint32_t last_func;    // current compiled function at the return
};
static_assert(sizeof(CallRetRecord) == 96);
static_assert(offsetof(CallRetRecord, frame) == 8);
static_assert(offsetof(CallRetRecord, path) == 36);
static_assert(offsetof(CallRetRecord, call_bail) == 64);
static_assert(offsetof(CallRetRecord, static_hits) == 80);
static_assert(offsetof(CallRetRecord, last_func) == 92);
extern CallRetRecord g_callret_ring[64];
extern uint64_t g_callret_seq;
extern uint32_t g_callret_lo;
extern uint32_t g_callret_hi;
extern uint32_t g_nl_exit_code;
uint32_t callret_begin(CPUState* ctx, uint32_t pc, uint32_t target);
void callret_end(uint32_t index, CPUState* ctx, uint32_t code);
int callret_armed(void);

// Register roles per primary opcode and per SPECIAL function: bit 0 rs,
// bit 1 rt, bit 2 rd, bit 3 register 31.
extern const uint8_t psx_cyc_dep_res_mask[2][64];
// Lockstep: an exception is being entered.
void ls_note_exception_entry(void);
}
