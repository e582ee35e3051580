/*
 * Decides at a safe point whether the guest takes an interrupt, and runs the guest's own handler
 * when it does. A check flushes the cycle batch, tries its cheap exits, polls the hooks and
 * evaluates; a delivery then sets Cause, SR and EPC and dispatches the handler under a setjmp
 * point, which it leaves by returning or by longjmp. Afterwards the interrupted registers are put
 * back or kept as the handler loaded them, and a changed guest thread leads to a scheduler escape
 * or a deferred switch. Callers set the resume pc before the check, because EPC is taken from it.
 */
#include "core/psx_exceptions.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/diag_rings.h"
#include "core/dma.h"
#include "core/fn_hooks.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "core/psx_cycle_scale.h"
#include "core/psx_cycles.h"
#include "core/psx_bios_registry.h"
#include "core/psx_dispatch.h"
#include "core/psx_generated.h"
#include "core/psx_env.h"
#include "core/run_mode.h"
#include "core/safe_point_hook.h"
#include "core/scheduler.h"
#include "core/traps.h"
#include "diag/debug_link.h"
#include "diag/event_ring.h"
#include "gpu/gpu.h"
#include "interp/dirty_ram_interp.h"
#include "interp/overlay_loader.h"
#include "interp/overlay_shadow.h"
#include "support/frame_count.h"

// The state psx_check_interrupts_quiet reads (the module's own names below
// refer to it).
extern "C" {
bool g_psx_exc_in_exception = false;
bool g_psx_exc_defer_pending = false;
uint64_t g_psx_check_fast_count = 0;
uint64_t g_psx_check_path[6];
int g_psx_check_suppress_raised = 0;
PsxCheckObserver g_psx_check_observer = nullptr;
int g_psx_check_netplay = 0;
uint32_t g_psx_last_check_pc = 0;
uint64_t g_psx_last_check_cycle = ~0ull;
}

namespace {

constexpr uint32_t kSR = PSX_COP0_SR, kCause = PSX_COP0_CAUSE, kEPC = PSX_COP0_EPC;
// Stands for a modulus only while the period is a power of two: a period of 8 would give mask 7,
// and every eighth count has those bits clear.
constexpr uint32_t kPollMask = PSX_CHECK_POLL_PERIOD - 1;

bool& s_in_exception = g_psx_exc_in_exception;
// Deliveries still open. evaluate refuses another at 2, so at most one handler runs nested inside
// another.
uint32_t s_nest_depth = 0;
// Guest cycle before which evaluate refuses a delivery; 0 means no cooldown.
uint64_t s_cooldown_until = 0;
uint64_t s_entries_total = 0;
uint64_t s_reentry_blocks = 0;
// Points into the stack frame of the running run_handler, so it is valid only until that returns;
// deliver then puts the outer delivery's pointer back.
jmp_buf* s_exc_jmp = nullptr;
uint32_t s_snapshot_host_call_depth = 0;

// Where compiled code would go on after an interrupt. Used as the resume address while the
// interpreter's g_dirty_safe_resume_pc is 0.
uint32_t s_compiled_resume_pc = 0;
uint32_t& s_last_check_pc = g_psx_last_check_pc;
uint64_t& s_last_check_cycle = g_psx_last_check_cycle;

bool& s_defer_pending = g_psx_exc_defer_pending;
// The thread that was put back and the one the guest kernel had chosen; both count only while
// s_defer_pending is set.
uint32_t s_defer_from = 0;
uint32_t s_defer_target = 0;

uint64_t& s_fast_maint = g_psx_check_fast_count;
uint64_t s_total_checks = 0;
uint32_t s_outcome = 0;
uint32_t s_prev_blocked = 0;
uint32_t s_prev_full_istat = 0;
uint64_t (&s_path)[6] = g_psx_check_path;  // entries, SR fast path, idle fast path, total checks, evaluations, deliveries
uint64_t s_decision[6];  // deferred, needed, skipped: none pending, SR, cooldown, nested
int& s_suppress_raised = g_psx_check_suppress_raised;
PsxCheckObserver& s_check_observer = g_psx_check_observer;

int s_exc_clear_latch = -1;
// -1 unread, 0 to 3 a forced mode, 4 decided afresh at each delivery.
int s_same_thread_mode = -1;
PsxEnvSwitch s_defer_switch = {"PSX_DEFER_SWITCH", PSX_ENV_ON_UNLESS_ZERO};

// Accepts a decimal number only when nothing follows it: "12" gives 12, while "12x", an empty
// value and an unset variable give the fallback.
int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] == '\0') return fallback;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  return (end != v && *end == '\0') ? int(n) : fallback;
}

bool exc_clear_latch() {
  if (s_exc_clear_latch < 0) s_exc_clear_latch = env_int("PSX_EXC_CLEAR_RESUME_LATCH", 1) != 0 ? 1 : 0;
  return s_exc_clear_latch != 0;
}

int same_thread_mode() {
  if (s_same_thread_mode < 0) {
    const int m = env_int("PSX_SAME_THREAD_RESTORE", -1);
    s_same_thread_mode = (m >= 0 && m <= 3) ? m : 4;  // 4: by netplay / self-check
  }
  // Mode 4 is not replaced by its answer in the cache, so a netplay session that starts later
  // still changes the rule.
  if (s_same_thread_mode == 4) return (psx_run_mode_netplay_active() || psx_safe_point_selfcheck_enabled()) ? 3 : 1;
  return s_same_thread_mode;
}

inline uint64_t now() { return psx_get_cycle_count(); }
inline uint32_t resume_address() { return g_dirty_safe_resume_pc != 0 ? g_dirty_safe_resume_pc : s_compiled_resume_pc; }
inline uint32_t pending_irqs() { return i_stat & i_mask; }

// Only the step from 0 to 1 touches g_ls_suppress_record, so nested checks add one to it between
// them, not one each.
void suppress_raise() {
  if (s_suppress_raised++ == 0) ++g_ls_suppress_record;
}
// The floor at zero is needed: deliver lowers before it may escape, and psx_check_interrupts
// lowers again on the way out, also after a fast path that raised nothing.
void suppress_lower() {
  if (s_suppress_raised > 0 && --s_suppress_raised == 0 && g_ls_suppress_record > 0) --g_ls_suppress_record;
}

void devices_debug_poll() {
  psx_devices_settle();
  psx_devices_note_changed();
  debug_server_poll();
}

// The polls may read or replace any device's state: the devices first stand
// where the last sync left them, and are asked for their next event again.
void snapshot_polls(CPUState* ctx, uint32_t pc) {
  psx_devices_settle();
  psx_devices_note_changed();
  const PsxSafePointHooks& h = g_psx_safe_point_hooks;
  if (h.savestate_poll != nullptr) h.savestate_poll(ctx, pc);
  if (h.netplay_poll_snap != nullptr) h.netplay_poll_snap(ctx, pc);
  if (h.selfcheck_poll != nullptr) h.selfcheck_poll(ctx, pc);
  if (h.rewind_poll != nullptr) h.rewind_poll(ctx, pc);
}

// Has its own counter, apart from s_total_checks, so the fast paths poll once per period of their
// own exits.
void fast_maintenance(CPUState* ctx) {
  if ((++s_fast_maint & kPollMask) == 0) {
    snapshot_polls(ctx, s_compiled_resume_pc);
    devices_debug_poll();
  }
}

// The current thread as the guest kernel records it (0 when none).
uint32_t current_thread(CPUState* ctx) {
  // Two steps: the word at 0x108 is a pointer, and the word it points to names the thread. The
  // pointer loses its segment bits before the read.
  const uint32_t pcb = ctx->read_word(0x108);
  return pcb != 0 ? ctx->read_word(pcb & 0x1FFFFFFFu) : 0;
}

// The mask drops the segment and the low 19 bits, so 0xBFC00180 becomes 0x1FC00000 and matches.
inline bool in_bios_window(uint32_t a) { return (a & 0x1FF80000u) == 0x1FC00000u; }
inline bool in_main_ram(uint32_t a) { return (a & 0x1FFFFFFFu) < g_psx_ram_size; }

// kind becomes setjmp's return value in run_handler. The host frames in between are abandoned, so
// they must not own objects whose destructors have to run.
[[noreturn]] void escape_jump(int kind) {
  if (s_exc_jmp == nullptr) trap_crash("exception escape with no delivery open");
  longjmp(*s_exc_jmp, kind);
}

enum class Flow { Continue, End };

// Deferred thread switch at a full check.
Flow try_deferred_switch(CPUState* ctx) {
  if (!psx_hle_scheduler_enabled()) return Flow::Continue;
  // The switch was noted for s_defer_from. If another thread is current by now, the note is stale
  // and is dropped.
  if (s_defer_from == 0 || s_defer_target == 0 || psx_sched_current_tcb(ctx) != s_defer_from) {
    s_defer_pending = false;
    return Flow::Continue;
  }
  const uint32_t pc = s_last_check_pc;
  // The outgoing thread is saved with this pc and must be enterable there later. Without such an
  // address the switch stays pending, and s_defer_pending keeps later checks off the fast exits
  // until one succeeds.
  if (g_cosim_dirty_pump_site != 0 || pc == 0 || (pc & 3u) != 0 || !psx_is_dispatchable(pc)) return Flow::Continue;
  if (overlay_loader_shadow_native_thread_switch_bail()) return Flow::End;
  s_defer_pending = false;
  // The registers still belong to the old thread, so they are saved before the current thread
  // changes.
  psx_sched_save_context(ctx, s_defer_from, pc);
  psx_sched_set_current_tcb(ctx, s_defer_target);
  g_dirty_interp_active = 0;
  s_compiled_resume_pc = 0;
  g_sched_escape = PsxSchedEscape{1, s_defer_target, 0};
  ++s_decision[0];
  // The escape does not come back to psx_check_interrupts, so the suppression raised by check_body
  // is lowered here.
  suppress_lower();
  psx_scheduler_escape();
}

// Runs the handler under this delivery's escape point: kind 2 (the kernel
// reloaded a register state) dispatches afresh at pc, kind 1 leaves. Returns
// the number of kind-2 escapes. Kept apart from the delivery so no local of
// the delivery lives across the escape point.
uint32_t run_handler(CPUState* ctx, uint32_t handler, const FunctionEntryContext* mod_ctx, uint32_t host_depth) {
  jmp_buf jb;
  s_exc_jmp = &jb;
  // volatile because both values change between setjmp and longjmp; an ordinary local would be
  // indeterminate after the jump.
  volatile uint32_t restore_escapes = 0;
  volatile uint32_t target = handler;
  for (;;) {
    switch (setjmp(jb)) {
      case 0:
        psx_dispatch(ctx, target);
        return restore_escapes;
      case 2:
        psx_fn_hook_context_restore(mod_ctx);
        s_snapshot_host_call_depth = host_depth;
        // The dispatchers cut off by the jump never lower their depth themselves, so it starts
        // again from zero.
        g_psx_dispatch_depth = 0;
        restore_escapes = restore_escapes + 1;
        target = ctx->pc;
        // The next turn calls setjmp anew, which returns 0 and so reaches the dispatch with the
        // new target.
        continue;
      default:
        psx_fn_hook_context_restore(mod_ctx);
        s_snapshot_host_call_depth = host_depth;
        g_psx_dispatch_depth = 0;
        return restore_escapes;
    }
  }
}

// Runs one interrupt from entry to exit. resume is the guest address to go back to, or 0 when none
// is known. Returns to the check when the same thread goes on or a switch is deferred, and
// otherwise ends in a scheduler escape.
void deliver(CPUState* ctx, uint32_t resume) {
  s_outcome = 0x100;
  ++s_path[5];
  event_ring_record(1, resume);
  // Kept from before the handler acknowledges anything, since the statistics at the exit are
  // charged to these sources.
  const uint32_t entry_pending = pending_irqs();
  if (entry_pending & 1u) ++g_vblank_deliver_count;
  if (entry_pending & 4u) ++g_cdrom_deliver_count;
  // The delivery's ring record: the entry half now, the exit half when the
  // handler is left.
  PsxIrqCtxRecord& rec = g_irqctx_ring[g_irqctx_seq & 4095u];
  rec = PsxIrqCtxRecord{};
  // The sequence moves on before the handler runs, so a nested delivery fills the next slot and
  // rec stays this delivery's.
  rec.seq = g_irqctx_seq++;
  rec.cycle = now();
  rec.frame = uint32_t(frame_count());
  rec.istat = i_stat;
  rec.imask = i_mask;
  rec.sr = ctx->cop0[kSR];
  psx_peek_word(0x80079D44u, &rec.d44);
  rec.cdrom_active = uint32_t(dma_cdrom_transfer_active());
  rec.vblank = entry_pending & 1u;
  rec.dma_depth = g_dma_exec_depth;
  rec.take_pc = resume;
  rec.entry_sp = ctx->gpr[PSX_REG_SP];
  rec.pump_site = uint32_t(g_cosim_dirty_pump_site);
  ls_note_exception_entry();

  const bool prev_in = s_in_exception;
  ++s_nest_depth;
  s_in_exception = true;
  ++s_entries_total;

  // Clears the exception code in bits 2 to 6; code 0 means interrupt.
  ctx->cop0[kCause] &= ~0x7Cu;
  psx_irq_refresh_cause_ip2();
  const uint32_t entry_istat = i_stat;
  const uint32_t sr_before = ctx->cop0[kSR];
  // Pushes the mode and interrupt-enable pairs as the CPU does on an exception. Low bits 0x05
  // become 0x14, which leaves bit 0 clear, so the handler starts with interrupts disabled.
  ctx->cop0[kSR] = (sr_before & ~0x3Fu) | ((sr_before & 0xFu) << 2);
  g_rfe_escape_pending = 0;

  uint32_t cand = resume;
  if (cand == 0 && psx_scheduler_top_level_resume_active()) {
    const uint32_t pc = ctx->pc;
    if (pc != 0 && (pc & 3u) == 0 && (in_main_ram(pc) || in_bios_window(pc))) cand = pc;
  }
  // EPC has to be an address the dispatcher can enter, because the handler returns to it.
  // Otherwise the sentinel takes its place, and reason 3, if still set at the exit, makes the
  // saved registers come back.
  uint32_t epc;
  if ((cand & 3u) == 0 && (in_main_ram(cand) || in_bios_window(cand)) && psx_is_dispatchable(cand)) {
    epc = cand;
    g_exc_escape_reason = 0;
  } else {
    psx_host_write_word(PSX_EXCEPTION_SENTINEL, 0);
    epc = PSX_EXCEPTION_SENTINEL;
    g_exc_escape_reason = 3;
  }
  ctx->cop0[kEPC] = epc;
  g_exception_real_epc = epc;
  rec.real_epc = epc;

  uint32_t saved_gpr[32];
  // Copied before the vector's register write below, so a restore gives the guest the value it had
  // in that register.
  std::memcpy(saved_gpr, ctx->gpr, sizeof saved_gpr);
  const uint32_t saved_hi = ctx->hi, saved_lo = ctx->lo;
  const uint32_t thread_before = current_thread(ctx);

  uint32_t handler;
  // SR bit 22 selects the exception vector in ROM; otherwise the one in RAM is used.
  if (ctx->cop0[kSR] & 0x00400000u) {
    handler = 0xBFC00180u;
  } else {
    const uint32_t w0 = ctx->read_word(0x80000080u), w1 = ctx->read_word(0x80000084u);
    // Joins the immediates of the vector's first two instructions, the second sign-extended:
    // 0x8001 and 0x8F00 give 0x80010000 - 0x7100 = 0x80008F00.
    handler = ((w0 & 0xFFFFu) << 16) + uint32_t(int32_t(int16_t(w1 & 0xFFFFu)));
    const uint32_t rt = (w1 >> 16) & 31u;
    // Leaves the register as the skipped instructions would have. Register 0 is passed over, as it
    // has to stay zero.
    if (rt != 0) ctx->gpr[rt] = handler;
  }

  void* const saved_owner = g_exception_owner_fiber;
  const int saved_pending = g_pending_exception_longjmp;
  // An escape raised on another fiber must first switch to this one, because the jump buffer lies
  // on this stack.
  g_exception_owner_fiber = psx_fiber_current;
  g_pending_exception_longjmp = 0;
  if (g_psx_call_bail) {
    ++g_psx_bail_anomaly;
    g_psx_call_bail = 0;
  }
  const int saved_interp = g_dirty_interp_active;
  g_dirty_interp_active = 0;
  const bool clear_latch = exc_clear_latch();
  const uint32_t saved_safe = g_dirty_safe_resume_pc;
  // resume_address prefers this value. If it stayed set, a nested check in the handler would take
  // the interrupted code's address for its own.
  if (clear_latch) g_dirty_safe_resume_pc = 0;
  const int saved_phase = g_exec_phase;
  g_exec_phase = 3;
  const int saved_depth = g_psx_dispatch_depth;
  // At depth 0 the handler's dispatcher counts as the outermost one and so makes the interrupt
  // check at its end.
  g_psx_dispatch_depth = 0;
  jmp_buf* const saved_jmp = s_exc_jmp;
  FunctionEntryContext mod_ctx;
  psx_fn_hook_context_save(&mod_ctx);
  const uint32_t saved_host_depth = s_snapshot_host_call_depth;
  // The epoch of this escape target: an escape to it abandons whatever
  // native overlay runs started inside the handler.
  const uint64_t saved_target_epoch = g_exc_target_epoch;
  g_exc_target_epoch = ++g_exc_setjmp_epoch;

  const uint32_t restore_escapes = run_handler(ctx, handler, &mod_ctx, saved_host_depth);
  g_exc_target_epoch = saved_target_epoch;

  g_exception_owner_fiber = saved_owner;
  g_pending_exception_longjmp = saved_pending;
  g_dirty_interp_active = saved_interp;
  s_exc_jmp = saved_jmp;
  if (clear_latch) g_dirty_safe_resume_pc = saved_safe;
  g_exec_phase = saved_phase;
  g_psx_dispatch_depth = saved_depth;

  // The handler has returned or escaped, and the host-side state is back in either case. What
  // remains is whose registers the guest goes on with.
  const int mode = same_thread_mode();
  const uint32_t thread_after = current_thread(ctx);
  const bool same = thread_before != 0 && thread_before == thread_after;
  const int reason = g_exc_escape_reason;
  // Compared without segment bits, so 0x80012340 and 0xA0012340 are the same return address.
  const bool back_at_epc = g_exception_real_epc != 0 && reason != 3 &&
                           (ctx->pc & 0x1FFFFFFFu) == (g_exception_real_epc & 0x1FFFFFFFu);
  bool restore = false;
  // Mode 1 asks only that pc is back at EPC, mode 2 also that the thread is unchanged, and mode 3
  // asks for the same thread and an exit by reason 1 or 2. Mode 0 leaves the choice to the
  // sentinel rules below.
  switch (mode) {
    case 3: restore = same && (reason == 1 || reason == 2); break;
    case 2: restore = same && back_at_epc; break;
    case 1: restore = back_at_epc; break;
    default: break;
  }
  // The guest was given the sentinel as EPC, so pc is not taken from the handler here. A top-level
  // resume goes on at the compiled resume pc, or at the last checked pc when that is 0.
  if (same && epc == PSX_EXCEPTION_SENTINEL && (reason == 1 || reason == 2)) {
    if (psx_scheduler_top_level_resume_active()) {
      if (s_compiled_resume_pc != 0) ctx->pc = s_compiled_resume_pc;
      else if (s_last_check_pc != 0) ctx->pc = s_last_check_pc;
    } else {
      ctx->pc = 0;
    }
    restore = true;
  }

  rec.exit_pc = ctx->pc;
  rec.exit_reason = uint32_t(reason);
  rec.restored = restore ? 1 : 0;
  rec.same_thread = same ? 1 : 0;
  rec.v0_exit = ctx->gpr[PSX_REG_V0];
  rec.v1_exit = ctx->gpr[PSX_REG_V1];
  rec.ra_exit = ctx->gpr[PSX_REG_RA];
  rec.v0_saved = saved_gpr[PSX_REG_V0];
  rec.v1_saved = saved_gpr[PSX_REG_V1];
  rec.ra_saved = saved_gpr[PSX_REG_RA];
  rec.redirects = restore_escapes;
  rec.exit_cycle = now();
  // The whole span from entry to exit. A nested delivery's cycles are therefore counted in its own
  // span and again in the outer one.
  const uint64_t spent = rec.exit_cycle - rec.cycle;
  g_exc_cycles_total += spent;
  ++g_exc_exits_total;
  // Per source: every I_STAT bit pending and enabled at entry (bit 10 and
  // above share the last hardware slot), or the slot of deliveries with
  // none (a software interrupt).
  for (uint32_t slot = 0; slot < 11; ++slot) {
    // With entry_pending 5, slots 0 and 2 are each charged the full span, so the slots can add up
    // to more than g_exc_cycles_total.
    const uint32_t bits = slot < 10 ? (1u << slot) : ~0x3FFu;
    if (entry_pending & bits) {
      ++g_exc_src_deliveries[slot];
      g_exc_src_cycles[slot] += spent;
    }
  }
  if (entry_pending == 0) {
    ++g_exc_src_deliveries[11];
    g_exc_src_cycles[11] += spent;
  }

  if (restore || reason == 3) {
    std::memcpy(ctx->gpr, saved_gpr, sizeof saved_gpr);
    ctx->hi = saved_hi;
    ctx->lo = saved_lo;
  }
  g_rfe_escape_pending = 0;
  g_exc_escape_reason = 0;
  uint32_t& sr = ctx->cop0[kSR];
  // Pops the pairs pushed at entry when interrupts are still disabled: 0x04 becomes 0x01. With bit
  // 0 already set nothing is shifted, since a second pop would lose the guest's enable bit.
  if ((sr & 1u) == 0) sr = (sr & ~0x3Fu) | ((sr >> 2) & 0xFu);
  s_in_exception = prev_in;
  if (s_nest_depth > 0) --s_nest_depth;

  // An I_STAT unchanged since entry with something still pending would bring the handler straight
  // back, so the guest gets 8192 cycles first. When bit 7 is pending, or was acknowledged during
  // the handler, the next delivery may follow at once. Other cases wait 128 cycles.
  const uint32_t p = pending_irqs();
  if (p != 0 && i_stat == entry_istat) {
    s_cooldown_until = now() + 8192;
  } else if ((p | (entry_istat & ~i_stat)) & 0x80u) {
    s_cooldown_until = 0;
  } else {
    s_cooldown_until = now() + 128;
  }
  suppress_lower();

  // A nested delivery leaves any thread change to the outer one, which compares the threads again
  // at its own exit.
  if (prev_in || thread_before == 0 || thread_after == 0 || thread_before == thread_after) return;
  if (!psx_hle_scheduler_enabled() || ctx->read_word(thread_after & 0x1FFFFFFFu) != 0x4000u) return;
  if (overlay_loader_shadow_native_thread_switch_bail()) return;
  // Compiled calls or dispatchers are still open on the host stack, so the switch is put off: the
  // interrupted thread gets its registers, SR, pc and place as current thread back, and
  // try_deferred_switch finishes the job at a later full check. An EPC in the first 64 KB of RAM
  // is not deferred: for 0x80005000 the shifted and masked value is 0.
  if (psx_env_switch(&s_defer_switch) && ((epc >> 16) & 0x1FFFu) != 0 &&
      (g_call_unit_depth != 0 || g_psx_dispatch_depth != 0) && epc != 0 && epc != PSX_EXCEPTION_SENTINEL &&
      (epc & 3u) == 0 && psx_is_dispatchable(epc)) {
    std::memcpy(ctx->gpr, saved_gpr, sizeof saved_gpr);
    ctx->hi = saved_hi;
    ctx->lo = saved_lo;
    ctx->cop0[kSR] = sr_before;
    ctx->pc = epc;
    psx_sched_set_current_tcb(ctx, thread_before);
    s_defer_from = thread_before;
    s_defer_target = thread_after;
    s_defer_pending = true;
    s_compiled_resume_pc = 0;
    return;
  }
  // This address belongs to the thread being left and must not serve as the new thread's resume
  // pc.
  s_compiled_resume_pc = 0;
  g_dirty_interp_active = 0;
  g_sched_escape = PsxSchedEscape{1, thread_after, 0};
  psx_scheduler_escape();
}

// Step 10: decide and deliver.
void evaluate(CPUState* ctx, uint32_t swi) {
  ++s_path[4];
  const uint32_t p = pending_irqs();
  const uint32_t sr = ctx->cop0[kSR];
  if (p == 0 && swi == 0) {
    s_outcome = 0;
    ++s_decision[2];
    return;
  }
  uint32_t blocked = 0;
  // A handler can itself be interrupted, but only at depth 1, with no escape under way and after
  // it has enabled interrupts again.
  if (s_in_exception && (s_nest_depth >= 2 || g_rfe_escape_pending || g_exc_escape_reason != 0 || (sr & 1u) == 0)) {
    blocked = 0x201;
    // The refusal counted by the first condition that failed.
    if (s_nest_depth >= 2) ++g_nestgate_depth;
    else if (g_rfe_escape_pending) ++g_nestgate_rfepend;
    else if (g_exc_escape_reason != 0) ++g_nestgate_escreason;
    else ++g_nestgate_iec;
    ++s_reentry_blocks;
    ++s_decision[5];
  } else if (s_cooldown_until != 0 && now() < s_cooldown_until) {
    blocked = 0x202;
    ++s_decision[4];
  } else {
    // An expired cooldown is cleared so that later checks need not compare it with the clock.
    if (s_cooldown_until != 0) s_cooldown_until = 0;
    if ((sr & 1u) == 0) {
      blocked = 0x203;
      ++s_decision[3];
    } else if (!((p != 0 && (sr & 0x400u) != 0) || swi != 0)) {
      // Device interrupts need SR bit 10. swi was already masked with SR in check_body, so a
      // nonzero value is enough.
      blocked = 0x204;
      ++s_decision[3];
    }
  }
  if (blocked != 0) {
    s_outcome = blocked;
    // Recorded only when the reason changes, so a long blocked stretch leaves one event instead of
    // flooding the ring.
    if (blocked != s_prev_blocked) event_ring_record(2, blocked - 0x200);
    s_prev_blocked = blocked;
    return;
  }
  s_prev_blocked = 0;
  ++s_decision[1];
  deliver(ctx, resume_address());
}

// The check after the netplay rule: the fast paths, the direct and full
// evaluations. Scheduler escapes leave from here.
void check_body(CPUState* ctx) {
  const uint32_t sr = ctx->cop0[kSR];
  if (!s_in_exception && !s_defer_pending && pending_irqs() != 0 && ((sr & 1u) == 0 || (sr & 0x400u) == 0)) {
    ++s_path[1];
    fast_maintenance(ctx);
    return;
  }
  // Software interrupts, Cause bits 8 and 9, count only where SR enables the same bit: Cause 0x100
  // with SR 0x301 gives 0x100.
  uint32_t swi = ctx->cop0[kCause] & sr & 0x300u;
  const bool idle_on = psx_idle_skip_is_enabled();
  bool full;
  if (s_in_exception) {
    if ((sr & 1u) == 0) {
      // A nested delivery refused because the handler runs with interrupts
      // disabled.
      if (pending_irqs() != 0 || swi != 0) ++g_nestgate_iec;
      return;
    }
    full = true;
  } else if (pending_irqs() == 0 && swi == 0 && !s_defer_pending) {
    if (idle_on) {
      s_last_check_pc = resume_address();
      s_last_check_cycle = now();
      psx_idle_note_check(ctx, s_last_check_pc);
    }
    // Asked again in case the idle note above has made an interrupt pending; the check then goes
    // on to the direct evaluation.
    if (pending_irqs() == 0) {
      ++s_path[2];
      fast_maintenance(ctx);
      return;
    }
    swi = 0;
    full = false;
  } else {
    // A device interrupt that is already pending goes straight to evaluation. A deferred switch,
    // or a software interrupt alone, takes the full path.
    full = !(pending_irqs() != 0 && !s_defer_pending);
  }

  // Set before the polls and the deferred switch, which both work from this address.
  s_last_check_pc = resume_address();
  s_last_check_cycle = now();
  suppress_raise();
  ++s_path[3];
  if (!full) {
    if ((++s_total_checks & kPollMask) == 0) {
      snapshot_polls(ctx, s_last_check_pc);
      devices_debug_poll();
    }
  } else {
    if ((++s_total_checks & kPollMask) == 0) devices_debug_poll();
    // This can raise I_STAT bits, so pending interrupts are looked at only after it.
    interrupts_service_scheduled_events();
    if (pending_irqs() == 0) psx_idle_note_check(ctx, s_last_check_pc);
    if (!s_in_exception) {
      // Left out inside a handler, where the open delivery's saved registers and escape point
      // exist only on the host stack.
      snapshot_polls(ctx, s_last_check_pc);
      if (s_defer_pending && try_deferred_switch(ctx) == Flow::End) return;
      ++g_irq_dispatch_count;
    }
    if (i_stat != s_prev_full_istat) {
      event_ring_record(4, i_stat);
      s_prev_full_istat = i_stat;
    }
  }
  evaluate(ctx, swi);
}

}  // namespace

extern "C" {

// Records written so far; the newest lies at index (g_irqctx_seq - 1) & 4095.
uint64_t g_irqctx_seq = 0;
PsxIrqCtxRecord g_irqctx_ring[4096] = {};
uint64_t g_exc_src_deliveries[12] = {};
uint64_t g_exc_src_cycles[12] = {};
uint64_t g_exc_exits_total = 0, g_exc_cycles_total = 0;
uint64_t g_cdrom_deliver_count = 0;
uint64_t g_nestgate_depth = 0, g_nestgate_rfepend = 0, g_nestgate_escreason = 0, g_nestgate_iec = 0;
uint64_t g_psx_bail_anomaly = 0;
// The asynchronous RFE resume latch and the sentinel and pc-zero notes of
// the asynchronous path: no path of this system takes them, so they stay 0
// for the debug server to report.
uint32_t g_async_rfe_resume_pc = 0;
uint64_t g_async_rfe_set_count = 0;
uint32_t g_sentinel_reach_async = 0;
uint32_t g_pczero_async_rfe = 0;

uint64_t g_irq_dispatch_count = 0;
uint64_t g_exc_setjmp_epoch = 0;
uint64_t g_exc_target_epoch = 0;
// 0 none, 1 the handler left through its RFE, 3 EPC was the sentinel. deliver treats 2 like 1.
int g_exc_escape_reason = 0;
uint64_t g_vblank_deliver_count = 0;
int g_rfe_escape_pending = 0;
uint32_t g_exception_real_epc = 0;
// The escape kind, 1 or 2, left for the owner fiber before switching to it.
int g_pending_exception_longjmp = 0;
void* g_exception_owner_fiber = nullptr;

void psx_check_interrupts(CPUState* ctx) {
  ++s_path[0];
  // Comes before the flush, so that frozen guest time does not move.
  if (g_psx_guest_time_frozen) return;
  psx_cyc_batch_flush();
  bool flush_at_end = false;
  g_psx_check_netplay = psx_run_mode_netplay_active() != 0 ? 1 : 0;
  if (g_psx_check_netplay != 0) {
    const uint32_t r = resume_address();
    if (r != 0) s_last_check_pc = r;
    if (!s_in_exception && !s_defer_pending) gpu_vblank_flush_present();
    // Asked before check_body, because a delivery changes the very state this answer depends on.
    flush_at_end = psx_interrupt_delivery_needed(ctx);
    // At these two addresses a VBlank that is the only pending interrupt is not taken during
    // netplay. It stays pending, and a check at another address can deliver it.
    if (!s_in_exception && (s_last_check_pc == 0x8006CD54u || s_last_check_pc == 0x800768C8u) && pending_irqs() == 1) {
      if (flush_at_end && !s_defer_pending) gpu_vblank_flush_present();
      return;
    }
  }
  check_body(ctx);
  if (flush_at_end && !s_defer_pending) gpu_vblank_flush_present();
  suppress_lower();
}

void psx_check_interrupts_set_observer(PsxCheckObserver observer) { s_check_observer = observer; }
void psx_exceptions_set_in_exception_for_tests(bool in_exception) { s_in_exception = in_exception; }

void psx_check_interrupts_at(CPUState* ctx, uint32_t resume_pc) {
  if (s_check_observer != nullptr) s_check_observer(ctx, resume_pc);
  const uint32_t old = s_compiled_resume_pc;
  // Holds for this one check. A scheduler escape skips the line that puts the old value back,
  // which is why the code clears the resume pc before escaping.
  s_compiled_resume_pc = resume_pc;
  psx_check_interrupts(ctx);
  s_compiled_resume_pc = old;
}

bool psx_interrupts_checked_at_current_cycle(uint32_t pc) { return psx_interrupts_checked_at_current_cycle_inline(pc); }

void psx_check_interrupts_dispatch_entry(CPUState* ctx, uint32_t pc) {
  if (psx_interrupts_checked_at_current_cycle(pc)) return;
  psx_check_interrupts_at(ctx, pc);
}

// Foretells evaluate's answer for device interrupts; software interrupts are not considered. Each
// call also adds one to s_decision, so it is not free of side effects.
bool psx_interrupt_delivery_needed(CPUState* ctx) {
  bool r;
  const uint32_t sr = ctx->cop0[kSR];
  if (g_psx_guest_time_frozen) r = false;
  else if (s_defer_pending) r = true;
  else if (pending_irqs() == 0 || (sr & 1u) == 0 || (sr & 0x400u) == 0) r = false;
  else if (s_cooldown_until != 0 && now() < s_cooldown_until) r = false;
  else if (s_in_exception && (s_nest_depth > 1 || g_rfe_escape_pending || g_exc_escape_reason != 0)) r = false;
  else r = true;
  ++s_decision[r ? 1 : 2];
  return r;
}

// Only notes the return. The jump waits for psx_rfe_escape_check, which the dispatcher calls once
// ctx->pc has been set. A nested delivery is not marked and comes back through its own dispatcher.
void psx_rfe_mark_escape(void) {
  if (!s_in_exception || s_nest_depth != 1) return;
  g_rfe_escape_pending = 1;
  if (g_exc_escape_reason != 3) g_exc_escape_reason = 1;
}

void psx_rfe_escape_check(CPUState* ctx) {
  if (!g_rfe_escape_pending || !s_in_exception || ctx->pc == PSX_EXCEPTION_SENTINEL) return;
  if (psx_fiber_current != g_exception_owner_fiber) return;
  g_rfe_escape_pending = 0;
  // pc is not the sentinel, so the handler has gone to another address and the exit counts as an
  // ordinary RFE.
  if (g_exc_escape_reason == 3) g_exc_escape_reason = 1;
  overlay_loader_shadow_escape_fixup(g_exc_target_epoch);
  escape_jump(1);
}

void psx_exception_longjmp(void) {
  overlay_loader_shadow_escape_fixup(g_exc_target_epoch);
  if (g_exception_owner_fiber != nullptr && g_exception_owner_fiber != psx_fiber_current) {
    g_pending_exception_longjmp = 1;
    psx_fiber_switch(static_cast<PsxFiber*>(g_exception_owner_fiber));
  }
  escape_jump(1);
}

void psx_exception_escape_jump(int kind) { escape_jump(kind); }

// Kind 2 makes run_handler dispatch afresh at ctx->pc, so the new register state must be loaded
// before the call. Outside a delivery it simply returns.
void psx_restore_state_escape(void) {
  if (!s_in_exception) return;
  overlay_loader_shadow_escape_fixup(g_exc_target_epoch);
  if (g_exception_owner_fiber != nullptr && g_exception_owner_fiber != psx_fiber_current) {
    g_pending_exception_longjmp = 2;
    psx_fiber_switch(static_cast<PsxFiber*>(g_exception_owner_fiber));
  }
  escape_jump(2);
}

// Unlike psx_check_interrupts_at, the address stays set after the call. A zero or unaligned pc
// leaves the old one in place.
void psx_irq_arm_compiled_resume_pc(uint32_t pc) {
  if (pc == 0 || (pc & 3u) != 0) return;
  s_compiled_resume_pc = pc;
  s_last_check_pc = pc;
}

void psx_snapshot_host_call_begin(void) { ++s_snapshot_host_call_depth; }
void psx_snapshot_host_call_end(void) {
  if (s_snapshot_host_call_depth > 0) --s_snapshot_host_call_depth;
}
void psx_snapshot_host_call_reset(void) { s_snapshot_host_call_depth = 0; }
uint32_t psx_snapshot_host_call_depth(void) { return s_snapshot_host_call_depth; }
// For escapes: a longjmp passes over the matching end calls, so run_handler puts the depth back.
void psx_snapshot_host_call_restore(uint32_t depth) { s_snapshot_host_call_depth = depth; }

bool psx_irq_resume_context_snapshot_safe_at(uint32_t pc) {
  if (psx_fn_hook_function_entry_active() || s_snapshot_host_call_depth != 0) return false;
  const int site = g_cosim_dirty_pump_site;
  if (site == 0) return true;
  if (s_in_exception || g_call_unit_depth != 0 || g_psx_dispatch_depth > 1 || pc == 0 || (pc & 3u) != 0) return false;
  static const bool kSafeSite[7] = {false, true, true, true, true, false, true};
  // The range test comes before the table lookup and keeps site inside its seven entries.
  return (pc & 0x1FFFFFFFu) == (g_dirty_safe_resume_pc & 0x1FFFFFFFu) && site >= 1 && site <= 6 && kSafeSite[site];
}

int psx_get_in_exception(void) { return s_in_exception ? 1 : 0; }

// The execution phase the samplers read (1 interpreter, 2 native overlay,
// 3 compiled code, 4 GPU port write).
volatile int g_exec_phase = 0;
uint32_t psx_exception_nest_depth(void) { return s_nest_depth; }
uint64_t psx_exception_setjmp_epoch(void) { return g_exc_setjmp_epoch; }
uint32_t psx_last_irq_check_pc(void) { return s_last_check_pc; }
uint32_t psx_compiled_irq_resume_pc(void) { return s_compiled_resume_pc; }

// Tries the sources in order and returns the first that is not 0; the function entry comes last,
// as it names only where the function begins.
uint32_t psx_guest_pc_now(const CPUState* ctx) {
  if (g_mmio_store_pc != 0) return g_mmio_store_pc;
  if (g_psx_load_pc != 0) return g_psx_load_pc;
  if (ctx != nullptr && ctx->pc != 0) return ctx->pc;
  if (s_compiled_resume_pc != 0) return s_compiled_resume_pc;
  // The function's entry is kept as its dispatch key (a physical address):
  // RAM in its cached form, the BIOS ROM in its uncached one.
  const uint32_t key = g_psx_last_fn_entry;
  if (key == 0) return 0;
  // Key 0x12340 becomes 0x80012340, and 0x1FC00180 becomes 0xBFC00180 below.
  if (key < 0x800000u) return key | 0x80000000u;
  if (key >= 0x1FC00000u && key < 0x1FC80000u) return key | 0xA0000000u;
  return key;
}
uint64_t psx_last_irq_check_cycle(void) { return s_last_check_cycle; }
uint64_t psx_interrupt_total_checks(void) { return s_total_checks; }
uint64_t psx_interrupt_fast_maintenance(void) { return s_fast_maint; }
uint32_t psx_irq_resume_context_snapshot_site(void) { return uint32_t(g_cosim_dirty_pump_site); }
uint32_t psx_irq_resume_context_snapshot_pc(void) { return g_dirty_safe_resume_pc; }
uint32_t psx_interrupt_last_outcome(void) { return s_outcome; }

void psx_get_freeze_diag(uint64_t* checks, uint64_t* dispatch_count, uint32_t* in_exc, uint64_t* cooldown_left,
                         uint64_t* entries, uint64_t* reentry_blocks) {
  if (checks != nullptr) *checks = s_total_checks;
  if (dispatch_count != nullptr) *dispatch_count = g_irq_dispatch_count;
  if (in_exc != nullptr) *in_exc = s_in_exception ? 1 : 0;
  if (cooldown_left != nullptr) {
    const uint64_t t = now();
    *cooldown_left = s_cooldown_until > t ? s_cooldown_until - t : 0;
  }
  if (entries != nullptr) *entries = s_entries_total;
  if (reentry_blocks != nullptr) *reentry_blocks = s_reentry_blocks;
}

void psx_interrupt_delivery_diag(uint64_t out[6]) {
  // Copies six 64-bit counters, so out needs room for six.
  if (out != nullptr) std::memcpy(out, s_decision, sizeof s_decision);
}

void psx_interrupt_check_path_diag(uint64_t out[6]) {
  if (out != nullptr) std::memcpy(out, s_path, sizeof s_path);
}

void interrupts_log_last_vblank_irqctx(const char* label) {
  // With g_irqctx_seq at 5000 the search runs from record 4999 back to 904 and stops at the first
  // with I_STAT bit 0 set, whether or not I_MASK enabled it.
  const uint64_t n = g_irqctx_seq < 4096 ? g_irqctx_seq : 4096;
  for (uint64_t i = 0; i < n; ++i) {
    const PsxIrqCtxRecord& r = g_irqctx_ring[(g_irqctx_seq - 1 - i) & 4095u];
    if ((r.istat & 1u) == 0) continue;
    std::fprintf(stderr,
                 "velkarion: rb irqctx %s vb seq=%llu cyc=%llu restored=%u same_thr=%u reason=%u exit_pc=%08x "
                 "epc=%08x v0_exit=%08x v0_saved=%08x v1_exit=%08x v1_saved=%08x\n",
                 label != nullptr ? label : "?", (unsigned long long)r.seq, (unsigned long long)r.cycle,
                 r.restored, r.same_thread, r.exit_reason, r.exit_pc, r.real_epc, r.v0_exit, r.v0_saved, r.v1_exit,
                 r.v1_saved);
    return;
  }
}

void interrupts_resync_after_restore(void) {
  s_nest_depth = 0;
  s_in_exception = false;
  // An absolute cycle from before the restore: kept at 900,000 while the count goes back to
  // 100,000, it would block deliveries for 800,000 cycles.
  s_cooldown_until = 0;
  g_irq_dispatch_count = 0;
  s_defer_pending = false;
  s_defer_from = s_defer_target = 0;
  g_exc_escape_reason = 0;
  g_rfe_escape_pending = 0;
  g_pending_exception_longjmp = 0;
  g_exception_real_epc = 0;
  s_compiled_resume_pc = 0;
  s_last_check_pc = 0;
  s_last_check_cycle = ~0ull;
  s_fast_maint = 0;
  s_total_checks = 0;
  g_dirty_safe_resume_pc = 0;
  // Takes back this module's one share before its own counter is cleared; afterwards
  // suppress_lower would no longer do it.
  if (s_suppress_raised > 0 && g_ls_suppress_record > 0) --g_ls_suppress_record;
  s_suppress_raised = 0;
  interrupts_note_sio_now();
  gpu_vblank_clear_deferred_present();
}

void interrupts_delivery_reset(void) {
  interrupts_resync_after_restore();
  // No delivery may be open here, since an escape after this point ends in trap_crash.
  s_exc_jmp = nullptr;
  g_exception_owner_fiber = nullptr;
  s_snapshot_host_call_depth = 0;
  s_prev_blocked = 0;
  s_prev_full_istat = 0;
  s_outcome = 0;
  g_psx_check_netplay = psx_run_mode_netplay_active() != 0 ? 1 : 0;
}

}  // extern "C"
