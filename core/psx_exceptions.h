// Interrupt delivery: the interrupt check at safe points, the exception
// entry and the guest handler run as a nested dispatch, and the escapes out
// of a running handler.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/psx_cycle_scale.h"
#include "core/psx_cycles.h"

extern "C" {
// Resume address the delivery uses when it cannot name a real one.
enum : uint32_t { PSX_EXCEPTION_SENTINEL = 0x80000048u };

void psx_check_interrupts(CPUState* ctx);
void psx_check_interrupts_at(CPUState* ctx, uint32_t resume_pc);
void psx_check_interrupts_dispatch_entry(CPUState* ctx, uint32_t pc);
bool psx_interrupts_checked_at_current_cycle(uint32_t pc);
bool psx_interrupt_delivery_needed(CPUState* ctx);

void psx_rfe_mark_escape(void);
void psx_rfe_escape_check(CPUState* ctx);
[[noreturn]] void psx_exception_longjmp(void);
// Jumps to the innermost delivery's escape point with kind 1 or 2 (the
// owner fiber completing an escape requested elsewhere).
[[noreturn]] void psx_exception_escape_jump(int kind);
void psx_restore_state_escape(void);
void psx_irq_arm_compiled_resume_pc(uint32_t pc);

void psx_snapshot_host_call_begin(void);
void psx_snapshot_host_call_end(void);
void psx_snapshot_host_call_reset(void);
uint32_t psx_snapshot_host_call_depth(void);
void psx_snapshot_host_call_restore(uint32_t depth);
bool psx_irq_resume_context_snapshot_safe_at(uint32_t pc);

int psx_get_in_exception(void);
uint32_t psx_exception_nest_depth(void);
uint64_t psx_exception_setjmp_epoch(void);
uint32_t psx_last_irq_check_pc(void);
uint32_t psx_compiled_irq_resume_pc(void);
// The guest pc the machine stands at now, for a debugger stopping it from a
// poll: the pc of a guest store or load that a device is serving, else the
// context's pc (the interpreter's and the dispatcher's), else, inside
// compiled code, the address its block goes on at from the interrupt check
// under way, else the entry of the compiled function being run. Compiled
// code leaves the context's pc 0 while it runs.
uint32_t psx_guest_pc_now(const CPUState* ctx);
uint64_t psx_last_irq_check_cycle(void);
uint64_t psx_interrupt_total_checks(void);
uint64_t psx_interrupt_fast_maintenance(void);
uint32_t psx_irq_resume_context_snapshot_site(void);
uint32_t psx_irq_resume_context_snapshot_pc(void);
// Outcome of the last evaluation: 0x100 delivered, 0x201 nested, 0x202
// cooldown, 0x203 interrupts disabled, 0x204 nothing enabled, 0 none pending.
uint32_t psx_interrupt_last_outcome(void);

// Check count, dispatch_count, in_exception, cooldown cycles left, entries,
// reentry blocks.
void psx_get_freeze_diag(uint64_t* checks, uint64_t* dispatch_count, uint32_t* in_exc, uint64_t* cooldown_left,
                         uint64_t* entries, uint64_t* reentry_blocks);
// Deferred, needed, skipped (none pending, SR, cooldown, nested).
void psx_interrupt_delivery_diag(uint64_t out[6]);
// Entries, SR fast path, idle fast path, total checks, evaluations, deliveries.
void psx_interrupt_check_path_diag(uint64_t out[6]);
void interrupts_log_last_vblank_irqctx(const char* label);
void interrupts_resync_after_restore(void);
// Start-up state of delivery (called by interrupts_init).
void interrupts_delivery_reset(void);
// Full checks outside handlers since the last VBlank (zeroed at VBlank).
extern uint64_t g_irq_dispatch_count;

// Test seams: an observer told of every psx_check_interrupts_at (null: none),
// and the in-handler flag set directly.
typedef void (*PsxCheckObserver)(CPUState* ctx, uint32_t resume_pc);
void psx_check_interrupts_set_observer(PsxCheckObserver observer);
void psx_exceptions_set_in_exception_for_tests(bool in_exception);

// Escape state shared with the scheduler and the fallback.
extern int g_exc_escape_reason;
extern int g_rfe_escape_pending;
// Interrupt deliveries made while VBlank was pending and enabled.
extern uint64_t g_vblank_deliver_count;
extern uint32_t g_exception_real_epc;
extern int g_pending_exception_longjmp;
extern void* g_exception_owner_fiber;
// Incremented at every delivery.
extern uint64_t g_exc_setjmp_epoch;
// Epoch of the innermost escape target still active (0 = none).
extern uint64_t g_exc_target_epoch;

// The check's own state, read by psx_check_interrupts_quiet: a delivery is
// open, a thread switch is deferred, checks quiet since start-up (every
// PSX_CHECK_POLL_PERIOD-th polls the safe-point services), the path counters
// of psx_interrupt_check_path_diag, the nesting of suppressed recording, the
// observer.
extern bool g_psx_exc_in_exception;
extern bool g_psx_exc_defer_pending;
extern uint64_t g_psx_check_fast_count;
extern uint64_t g_psx_check_path[6];
extern int g_psx_check_suppress_raised;
extern PsxCheckObserver g_psx_check_observer;
// The run mode's netplay answer as the last full check (or the delivery
// reset) read it: the quiet test reads this word instead of asking netplay
// at every check. This system's netplay is never active; a session that began
// or ended would be seen by the next full check, and at the latest by the
// PSX_CHECK_POLL_PERIOD-th check, which is always a full one.
extern int g_psx_check_netplay;
enum : uint32_t { PSX_CHECK_POLL_PERIOD = 16384 };
// Where and when the last check that evaluated stood (the quiet checks leave
// them): psx_last_irq_check_pc and psx_last_irq_check_cycle.
extern uint32_t g_psx_last_check_pc;
extern uint64_t g_psx_last_check_cycle;

// psx_interrupts_checked_at_current_cycle in line.
static inline bool psx_interrupts_checked_at_current_cycle_inline(uint32_t pc) {
  return g_psx_last_check_cycle == psx_cycle_count + g_psx_cyc_batch &&
         (g_psx_last_check_pc & 0x1FFFFFFFu) == (pc & 0x1FFFFFFFu);
}

// True when psx_check_interrupts_at(ctx, pc) would do nothing but count one
// quiet check, whatever pc is: no interrupt pending in I_STAT & I_MASK, no
// software interrupt enabled, no delivery open, no deferred switch, no
// suppressed recording, no observer, no netplay, idle skip off, guest time
// running, the cycle batch empty, and this check not the one that polls the
// safe-point services. Compiled code then counts the check inline with
// psx_check_interrupts_count_quiet instead of calling it; counters and
// polls come out as if it had called.
//
// It is the conjunction of two parts: the state that only calls into the
// interrupt controller, COP0, the check, the idle skip, the guest clock and
// netplay change (psx_check_interrupts_quiet_state), and this check's own
// turn (psx_check_interrupts_quiet_turn).
static inline __attribute__((always_inline)) bool psx_check_interrupts_quiet_state(const CPUState* ctx) {
  return (i_stat & i_mask) == 0 && (ctx->cop0[13] & ctx->cop0[12] & 0x300u) == 0 && !g_psx_exc_in_exception &&
         !g_psx_exc_defer_pending && g_psx_check_suppress_raised == 0 && g_psx_check_observer == nullptr &&
         g_idle_skip_enabled == 0 && g_psx_guest_time_frozen == 0 && g_psx_check_netplay == 0;
}
static inline __attribute__((always_inline)) bool psx_check_interrupts_quiet_turn(void) {
  return g_psx_cyc_batch == 0 && ((g_psx_check_fast_count + 1) & (PSX_CHECK_POLL_PERIOD - 1)) != 0;
}
static inline __attribute__((always_inline)) bool psx_check_interrupts_quiet(const CPUState* ctx) {
  return psx_check_interrupts_quiet_turn() && psx_check_interrupts_quiet_state(ctx);
}
static inline __attribute__((always_inline)) void psx_check_interrupts_count_quiet(void) {
  ++g_psx_check_path[0];
  ++g_psx_check_path[2];
  ++g_psx_check_fast_count;
}
}
