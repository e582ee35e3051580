/*
 * Runs guest code from a top-level loop and switches between guest threads, whose registers rest
 * in control blocks (TCBs) in guest RAM. One way of switching saves the caller, records a request
 * in g_sched_escape and long-jumps back to the loop, which loads the new current thread and
 * dispatches it. The other gives each guest thread a host fiber and swaps stacks in place. Both
 * share the save and restore routines and the current-thread word in guest RAM. A request must be
 * recorded before the jump, because the loop decides from that record alone how to go on.
 */
#include "core/scheduler.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ucontext.h>

#include "core/interrupts.h"
#include "core/fn_hooks.h"
#include "core/psx_bios_registry.h"
#include "core/psx_cycles.h"
#include "core/psx_dispatch.h"
#include "core/psx_exceptions.h"
#include "core/safe_point_hook.h"
#include "core/traps.h"
#include "diag/debug_trace.h"
#include "diag/parity_trace.h"
#include "interp/data_shards.h"
#include "interp/dirty_ram_interp.h"
#include "interp/overlay_loader.h"
#include "interp/overlay_shadow.h"
#include "support/frame_count.h"

// A fiber made by psx_fiber_convert_thread stands for a stack that already exists, so its stack,
// entry and arg stay null. Only psx_fiber_create fills them.
struct PsxFiber {
  ucontext_t uc;
  void* stack;
  size_t stack_size;
  void (*entry)(void*);
  void* arg;
};

namespace {

// Bytes from one TCB to the next. Within a block this code uses the state word at 0, register n at
// 8 + 4n, the resume pc at 136, hi at 140, lo at 144, SR at 148 and Cause at 152.
constexpr uint32_t kTcbStride = 192;
constexpr uint32_t kStatusInUse = 0x4000;
constexpr uint32_t kStatusFree = 0x1000;
constexpr uint32_t kSR = PSX_COP0_SR, kCause = PSX_COP0_CAUSE, kEPC = PSX_COP0_EPC;

int s_hle_default = 1;
// -1 here and in s_fiber_stack_kb means the environment has not been read yet; the first query
// stores its answer for good.
int s_hle_enabled = -1;
long s_fiber_stack_kb = -1;

// Ties a TCB address to the host fiber that runs it. return_fiber and return_tcb name the thread
// that last switched here, where control goes when this one ends. A slot stays claimed once taken,
// so the table bounds the number of distinct TCB addresses.
struct HostThread {
  uint32_t tcb;
  PsxFiber* fiber;
  PsxFiber* return_fiber;
  uint32_t return_tcb;
  CPUState* ctx;
  uint32_t in_use;
  uint32_t owns_fiber;
  uint32_t finished;
};
HostThread s_host_threads[32];
PsxFiber* s_main_fiber = nullptr;

// fmt must take two 32-bit words, plus a string exactly when s is given. Longer text is cut to fit
// the buffer.
[[noreturn]] void crash(const char* fmt, uint32_t a, uint32_t b = 0, const char* s = nullptr) {
  char text[160];
  if (s != nullptr) std::snprintf(text, sizeof text, fmt, a, b, s);
  else std::snprintf(text, sizeof text, fmt, a, b);
  trap_crash(text);
}

inline uint32_t rw(CPUState* ctx, uint32_t a) { return ctx->read_word(a); }
inline void ww(CPUState* ctx, uint32_t a, uint32_t v) { ctx->write_word(a, v); }

void thread_event(uint32_t kind, CPUState* ctx, uint32_t from, uint32_t to, uint32_t pc) {
  debug_server_log_thread_event(kind, ctx, from, to, pc);
}

void ctx_ring(uint8_t kind, CPUState* ctx, uint32_t tcb, uint32_t pc) {
  // The low eight bits of the sequence number pick the slot, so record 256 overwrites record 0;
  // the stored seq tells them apart.
  PsxThreadCtxRecord& r = g_thread_ctx_ring[g_thread_ctx_ring_seq & 255u];
  r = PsxThreadCtxRecord{g_thread_ctx_ring_seq, uint32_t(frame_count()), kind, tcb, pc, ctx->gpr[PSX_REG_SP],
                         ctx->gpr[PSX_REG_RA], ctx->cop0[kSR], ctx->cop0[kEPC]};
  ++g_thread_ctx_ring_seq;
}

void escape_ring(CPUState* ctx, uint32_t from, uint32_t to) {
  PsxSchedEscapeRecord& r = g_sched_escape_ring[g_sched_escape_seq & 255u];
  r = PsxSchedEscapeRecord{g_sched_escape_seq, uint32_t(frame_count()), 1, from, to, 0, ctx->pc,
                           ctx->gpr[PSX_REG_RA], ctx->gpr[PSX_REG_SP]};
  ++g_sched_escape_seq;
}

// Resets what an escape abandons on the host stack.
void reset_after_escape() {
  // The long jump skips the returns of all frames between the guest code and the loop, so depths
  // and flags those frames would have unwound must be put back to their resting values here.
  psx_snapshot_host_call_reset();
  const FunctionEntryContext empty{};
  psx_fn_hook_context_restore(&empty);
  overlay_loader_shadow_scheduler_escape_fixup();
  g_psx_dispatch_depth = 0;
  g_psx_call_bail = 0;
  psx_in_device_service = 0;
  g_call_unit_depth = 0;
  g_psx_cyc_bb_defer = 0;
  g_psx_cyc_batch = 0;
  // The interpreter's poll publishes its resume address and site while the
  // check runs and puts the outer values back when it returns; a poll that
  // left by this escape (a load, a thread switch) never returned, and the
  // guest now restarts from the top, outside every poll.
  g_dirty_safe_resume_pc = 0;
  g_cosim_dirty_pump_site = 0;
}

// ChangeThread's fallback: resume the current thread from its TCB.
int change_thread_fallback(CPUState* ctx) {
  const uint32_t pcb = rw(ctx, 0x108);
  const uint32_t cur = pcb != 0 ? rw(ctx, pcb) : 0;
  if (pcb != 0 && cur != 0) {
    // Register 26 is loaded too, unlike in psx_restore_context_from_tcb, which puts the resume pc
    // there.
    for (uint32_t n = 1; n < 32; ++n) ctx->gpr[n] = rw(ctx, cur + 8 + 4 * n);
    ctx->hi = rw(ctx, cur + 140);
    ctx->lo = rw(ctx, cur + 144);
    const uint32_t sr = rw(ctx, cur + 148);
    ctx->cop0[kSR] = (sr & ~0x3Fu) | ((sr >> 2) & 0xFu);
    ctx->pc = rw(ctx, cur + 136);
    if (psx_get_in_exception()) {
      g_exc_escape_reason = 2;
      g_rfe_escape_pending = 0;
      psx_exception_longjmp();
    }
    return 1;
  }
  // With no current thread to load, this acts like a return from exception: the SR mode bits shift
  // down by two, bits 4 and 5 stay, and the guest goes on at EPC. Low bits 0x14 become 0x15.
  uint32_t& sr = ctx->cop0[kSR];
  sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
  ctx->pc = ctx->cop0[kEPC];
  return 1;
}

HostThread* host_thread_find(uint32_t tcb) {
  for (HostThread& h : s_host_threads) {
    if (h.in_use && h.tcb == tcb) return &h;
  }
  return nullptr;
}

// The new slot has tcb 0, so the caller must store the address before the next lookup can find it.
HostThread* host_thread_alloc() {
  for (HostThread& h : s_host_threads) {
    if (!h.in_use) {
      h = HostThread{};
      h.in_use = 1;
      return &h;
    }
  }
  trap_crash("BIOS thread fiber table full");
}

HostThread* host_thread_get(uint32_t tcb) {
  HostThread* h = host_thread_find(tcb);
  return h != nullptr ? h : host_thread_alloc();
}

// First code on a new thread's fiber. It loads the registers from the TCB, runs the guest until
// its flow ends, then hands control to the fiber that last switched here. It must not return,
// since the trampoline aborts after it.
void thread_fiber_entry(void* arg) {
  HostThread* te = static_cast<HostThread*>(arg);
  CPUState* ctx = te->ctx;
  thread_event(10, ctx, 0, te->tcb, 0);
  psx_sched_set_current_tcb(ctx, te->tcb);
  if (rw(ctx, te->tcb + 136) == PSX_EXCEPTION_SENTINEL) {
    crash("fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)", PSX_EXCEPTION_SENTINEL, te->tcb,
          "thread_fiber_entry dispatch");
  }
  const uint32_t pc = psx_restore_context_from_tcb(ctx, te->tcb);
  g_pc0_reason = 0;
  if (pc != 0) psx_dispatch(ctx, pc);
  thread_event(psx_get_in_exception() ? 26 : 13, ctx, te->tcb, 0, ctx->pc);
  thread_event(11, ctx, te->tcb, 0, ctx->pc);
  // A fiber cannot free the stack it stands on, so it only marks itself; the next switch to this
  // TCB destroys it and builds a new one.
  te->finished = 1;
  if (te->return_fiber != nullptr) {
    if (psx_tcb_valid(ctx, te->return_tcb)) {
      psx_sched_set_current_tcb(ctx, te->return_tcb);
      psx_restore_context_from_tcb(ctx, te->return_tcb);
    }
    thread_event(12, ctx, te->tcb, te->return_tcb, ctx->pc);
    psx_fiber_switch(te->return_fiber);
  }
  trap_crash("BIOS thread fiber returned with no scheduler target");
}

void fiber_trampoline(unsigned lo, unsigned hi) {
  // makecontext passes int-sized arguments, so the pointer arrives in two halves:
  // 0x00007F1234567890 comes as lo 0x34567890 and hi 0x00007F12.
  PsxFiber* f = reinterpret_cast<PsxFiber*>((uintptr_t(hi) << 32) | uintptr_t(lo));
  f->entry(f->arg);
  std::abort();
}

int change_thread_fibers(CPUState* ctx, uint32_t cur, uint32_t target) {
  ds_note_thread_switch(cur, target);
  thread_event(3, ctx, cur, target, ctx->pc);
  if (!psx_tcb_valid(ctx, cur) || !psx_tcb_valid(ctx, target)) {
    thread_event(4, ctx, cur, target, ctx->pc);
    return change_thread_fallback(ctx);
  }
  if (cur == target) {
    thread_event(5, ctx, cur, target, ctx->pc);
    g_pc0_reason = 1;
    ctx->pc = 0;
    return 0;
  }
  // Asked before any slot or TCB is written, so leaving here changes neither.
  if (overlay_loader_shadow_native_thread_switch_bail()) return 1;
  if (s_main_fiber == nullptr) {
    // Whichever context makes the first switch becomes the main fiber. Its stack belongs to the
    // host, which is why owns_fiber stays 0 for it below.
    s_main_fiber = psx_fiber_convert_thread();
    if (s_main_fiber == nullptr) trap_crash("psx_fiber_convert_thread failed");
  }
  HostThread* ce = host_thread_get(cur);
  ce->tcb = cur;
  ce->fiber = psx_fiber_current;
  ce->ctx = ctx;
  ce->in_use = 1;
  ce->owns_fiber = psx_fiber_current != s_main_fiber ? 1 : 0;
  ce->finished = 0;
  bool saved = false;
  const uint32_t cur_state = psx_tcb_state(ctx, cur);
  if (cur_state == kStatusInUse) {
    // The thread resumes at the return address of its call, as though ChangeThread had simply
    // returned.
    psx_save_context_to_tcb(ctx, cur, ctx->gpr[PSX_REG_RA]);
    saved = true;
  } else {
    // A thread that has freed its own TCB is not saved. Marking the slot finished gives a later
    // thread opened in the same TCB a fresh fiber instead of the old stack.
    if (cur_state == kStatusFree) ce->finished = 1;
    thread_event(6, ctx, cur, target, ctx->pc);
  }
  if (psx_tcb_state(ctx, target) != kStatusInUse) {
    thread_event(7, ctx, cur, target, ctx->pc);
    return change_thread_fallback(ctx);
  }
  HostThread* te = host_thread_get(target);
  if (te->fiber == nullptr || te->finished) {
    // Destroys only a fiber made here, and not the running one, whose stack is still in use.
    if (te->owns_fiber && te->fiber != nullptr && te->fiber != psx_fiber_current) psx_fiber_destroy(te->fiber);
    te->tcb = target;
    te->ctx = ctx;
    te->return_fiber = nullptr;
    te->owns_fiber = 1;
    te->finished = 0;
    te->fiber = psx_fiber_create(psx_fiber_stack_bytes(), thread_fiber_entry, te);
    if (te->fiber == nullptr) trap_crash("psx_fiber_create failed for BIOS thread");
  }
  // Set at every switch, not just at creation, so a thread that ends returns to its latest caller.
  te->return_fiber = ce->fiber;
  te->return_tcb = cur;
  // The caller's view for the parity trace, before the target's registers
  // replace it.
  const uint32_t call_pc = ctx->pc, call_ra = ctx->gpr[PSX_REG_RA], call_sp = ctx->gpr[PSX_REG_SP];
  psx_sched_set_current_tcb(ctx, target);
  psx_restore_context_from_tcb(ctx, target);
  thread_event(8, ctx, cur, target, ctx->pc);
  if (parity_trace_is_armed()) parity_trace_record(3, call_pc, call_ra, call_sp, target, traps_parity_rw, ctx);
  // Comes back only when some fiber switches to this one again; by then ctx holds whatever the
  // other threads left in it.
  psx_fiber_switch(te->fiber);
  // Back on this fiber.
  if (saved && psx_tcb_valid(ctx, cur)) {
    psx_sched_set_current_tcb(ctx, cur);
    psx_restore_context_from_tcb(ctx, cur);
  }
  // A long jump may only reach a frame on the running stack, so a pending one waits until the
  // fiber that owns the exception runs again. The flag is cleared first because the jump does not
  // come back here.
  if (g_pending_exception_longjmp != 0 && g_exception_owner_fiber == psx_fiber_current) {
    const int kind = g_pending_exception_longjmp;
    g_pending_exception_longjmp = 0;
    overlay_loader_shadow_escape_fixup(psx_exception_setjmp_epoch());
    psx_exception_escape_jump(kind);
  }
  thread_event(9, ctx, cur, target, ctx->pc);
  g_pc0_reason = 2;
  ctx->pc = 0;
  return 0;
}

}  // namespace

extern "C" {

PsxSchedEscape g_sched_escape = {0, 0, 0};
jmp_buf g_scheduler_jmpbuf;
uint32_t g_sched_return_tcb = 0;
int g_in_scheduler_run = 0;
int g_sched_top_level_resume = 0;
int g_return_to_lobby_req = 0;
uint32_t g_pc0_reason = 0;
PsxSchedEscapeRecord g_sched_escape_ring[256];
uint32_t g_sched_escape_seq = 0;
PsxThreadCtxRecord g_thread_ctx_ring[256];
uint32_t g_thread_ctx_ring_seq = 0;
PsxFiber* psx_fiber_current = nullptr;

int psx_is_dispatchable(uint32_t pc) { return (pc != 0 && pc != PSX_EXCEPTION_SENTINEL) ? 1 : 0; }

// The unsigned subtraction also rejects addresses below the table. With size 768, offsets 0, 192,
// 384 and 576 pass and 768 fails; base - 192 wraps to 0xFFFFFF40 and fails too.
int psx_tcb_valid(CPUState* ctx, uint32_t t) {
  const uint32_t base = rw(ctx, 0x110), size = rw(ctx, 0x114);
  return (base != 0 && size != 0 && t - base < size && (t - base) % kTcbStride == 0) ? 1 : 0;
}

// The word at 0x108 points to a block whose first word is the running thread's TCB address; 0
// means there is no such block yet.
uint32_t psx_sched_current_tcb(CPUState* ctx) {
  const uint32_t pcb = rw(ctx, 0x108);
  return pcb != 0 ? rw(ctx, pcb) : 0;
}

void psx_sched_set_current_tcb(CPUState* ctx, uint32_t tcb) {
  const uint32_t pcb = rw(ctx, 0x108);
  if (pcb != 0) ww(ctx, pcb, tcb);
}

// An invalid address gives 0, which matches neither status constant, so it counts as neither in
// use nor free.
uint32_t psx_tcb_state(CPUState* ctx, uint32_t tcb) { return psx_tcb_valid(ctx, tcb) ? rw(ctx, tcb) : 0; }

void psx_save_context_to_tcb(CPUState* ctx, uint32_t t, uint32_t r) {
  if (r == PSX_EXCEPTION_SENTINEL) {
    crash("fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)", r, t, "save_context_to_tcb");
  }
  // Register 0 is constant and needs no saving; 26 is skipped because a restore overwrites it with
  // the resume pc.
  for (uint32_t n = 1; n < 32; ++n) {
    if (n != 26) ww(ctx, t + 8 + 4 * n, ctx->gpr[n]);
  }
  ww(ctx, t + 136, r);
  ww(ctx, t + 140, ctx->hi);
  ww(ctx, t + 144, ctx->lo);
  const uint32_t sr = ctx->cop0[kSR];
  // Stores SR as if an exception had been taken, with the low four bits moved up by two; the
  // restore moves them back. Low bits 0x1 are stored as 0x4 and load as 0x1, while bits 4 and 5
  // are lost.
  ww(ctx, t + 148, (sr & ~0x3Fu) | ((sr & 0xFu) << 2));
  ww(ctx, t + 152, ctx->cop0[kCause]);
  ctx_ring(0, ctx, t, r);
  thread_event(1, ctx, t, 0, r);
}

void psx_sched_save_context(CPUState* ctx, uint32_t tcb, uint32_t resume_pc) {
  psx_save_context_to_tcb(ctx, tcb, resume_pc);
}

// Returns the resume pc without writing ctx->pc; the caller has to dispatch it.
uint32_t psx_restore_context_from_tcb(CPUState* ctx, uint32_t t) {
  for (uint32_t n = 1; n < 32; ++n) {
    if (n != 26) ctx->gpr[n] = rw(ctx, t + 8 + 4 * n);
  }
  ctx->hi = rw(ctx, t + 140);
  ctx->lo = rw(ctx, t + 144);
  const uint32_t sr = rw(ctx, t + 148);
  ctx->cop0[kSR] = (sr & ~0x3Fu) | ((sr >> 2) & 0xFu);
  ctx->cop0[kCause] = rw(ctx, t + 152);
  // Must follow the load of Cause, whose interrupt bit dates from the time of the save.
  psx_irq_refresh_cause_ip2();
  const uint32_t pc = rw(ctx, t + 136);
  ctx->gpr[26] = pc;
  if (pc == PSX_EXCEPTION_SENTINEL) {
    crash("fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)", pc, t,
          "restore_context_from_tcb");
  }
  ctx_ring(1, ctx, t, pc);
  thread_event(2, ctx, 0, t, pc);
  return pc;
}

// Has an effect only before the first call of psx_hle_scheduler_enabled, which fixes the answer.
void psx_hle_scheduler_set_default(int on) { s_hle_default = on != 0 ? 1 : 0; }

int psx_hle_scheduler_enabled(void) {
  if (s_hle_enabled < 0) {
    const char* v = std::getenv("PSX_HLE_SCHEDULER");
    // Only the first character counts: "0" turns it off, "1" or "yes" on, and an empty value means
    // the default.
    s_hle_enabled = (v != nullptr && v[0] != '\0') ? (v[0] != '0' ? 1 : 0) : s_hle_default;
  }
  return s_hle_enabled;
}

// Inside an exception the current thread is resumed from its TCB. Otherwise the switch goes
// through fibers or, with the HLE scheduler on, ends in a long jump, so a successful switch there
// never returns to the caller.
int psx_change_thread(CPUState* ctx) {
  const uint32_t cur = psx_sched_current_tcb(ctx);
  const uint32_t target = ctx->gpr[PSX_REG_A1];
  const bool in_exc = psx_get_in_exception();
  thread_event(in_exc ? 24 : 20, ctx, cur, target, ctx->pc);
  if (in_exc) return change_thread_fallback(ctx);
  if (!psx_hle_scheduler_enabled()) return change_thread_fibers(ctx, cur, target);
  thread_event(3, ctx, cur, target, ctx->pc);
  if (!psx_tcb_valid(ctx, cur) || !psx_tcb_valid(ctx, target)) {
    thread_event(4, ctx, cur, target, ctx->pc);
    return change_thread_fallback(ctx);
  }
  if (cur == target) {
    thread_event(5, ctx, cur, target, ctx->pc);
    ctx->pc = 0;
    return 0;
  }
  if (psx_tcb_state(ctx, target) != kStatusInUse) {
    thread_event(7, ctx, cur, target, ctx->pc);
    return change_thread_fallback(ctx);
  }
  if (overlay_loader_shadow_native_thread_switch_bail()) return 1;
  if (psx_tcb_state(ctx, cur) == kStatusInUse) psx_save_context_to_tcb(ctx, cur, ctx->gpr[PSX_REG_RA]);
  // The loop takes the thread to run from guest RAM, not from the escape record's tcb, so this
  // write must come before the escape.
  psx_sched_set_current_tcb(ctx, target);
  g_sched_return_tcb = cur;
  g_sched_escape = PsxSchedEscape{1, target, 0};
  escape_ring(ctx, cur, target);
  thread_event(8, ctx, cur, target, ctx->pc);
  if (parity_trace_is_armed()) {
    parity_trace_record(3, ctx->pc, ctx->gpr[PSX_REG_RA], ctx->gpr[PSX_REG_SP], target, traps_parity_rw, ctx);
  }
  psx_scheduler_escape();
}

void psx_scheduler_escape(void) {
  // The jump buffer is valid only while psx_scheduler_run's frame is alive.
  if (!g_in_scheduler_run) trap_crash("scheduler escape outside psx_scheduler_run");
  longjmp(g_scheduler_jmpbuf, 1);
}

void psx_scheduler_run(CPUState* ctx) {
  g_in_scheduler_run = 1;
  // Cleared ahead of setjmp, since an escape re-enters at setjmp and its record must survive.
  g_sched_escape = PsxSchedEscape{0, 0, 0};
  if (setjmp(g_scheduler_jmpbuf) != 0) reset_after_escape();
  for (;;) {
    const uint32_t kind = g_sched_escape.kind;
    if (kind == 3 || kind == 4) {
      g_in_scheduler_run = 0;
      return;
    }
    uint32_t pc;
    // Resuming at a pc keeps the registers already in ctx; the other branch reloads them from the
    // current TCB.
    if (kind == 2 && g_sched_escape.pc != 0) {
      pc = g_sched_escape.pc;
      ctx->pc = pc;
      psx_irq_arm_compiled_resume_pc(pc);
    } else {
      const uint32_t tcb = psx_sched_current_tcb(ctx);
      if (psx_tcb_valid(ctx, tcb)) {
        pc = psx_restore_context_from_tcb(ctx, tcb);
        if (!psx_is_dispatchable(pc)) {
          crash("scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X", tcb, pc);
        }
      } else {
        // Without a valid current thread, as when the thread table's base is still 0, the run
        // starts from ctx->pc.
        pc = ctx->pc;
      }
    }
    g_sched_escape.kind = 0;
    psx_dispatch(ctx, pc);

    // The guest flow ended without an escape. If thread A had switched to B and B ended, A becomes
    // current again and resumes at its saved return address. The return thread is cleared so that
    // it is used once.
    const uint32_t ret = g_sched_return_tcb;
    const uint32_t pcb = rw(ctx, 0x108);
    if (psx_tcb_valid(ctx, ret) && (pcb == 0 || ret != psx_sched_current_tcb(ctx))) {
      const uint32_t from = psx_sched_current_tcb(ctx);
      g_sched_return_tcb = 0;
      psx_sched_set_current_tcb(ctx, ret);
      g_sched_escape = PsxSchedEscape{1, ret, 0};
      escape_ring(ctx, from, ret);
      continue;
    }
    uint32_t recover = 0;
    const auto recover_null_pc = g_psx_safe_point_hooks.netplay_recover_null_pc;
    if (recover_null_pc != nullptr && recover_null_pc(ctx, &recover) != 0 && recover != 0) {
      g_sched_escape = PsxSchedEscape{2, 0, recover};
      continue;
    }
    // No thread to return to and no recovered pc: the guest has finished.
    g_sched_escape.kind = 3;
    g_in_scheduler_run = 0;
    return;
  }
}

// The caller must have loaded the guest registers into ctx already, because the loop only takes
// the pc from this request.
void psx_scheduler_resume_at(uint32_t pc) {
  if (!psx_is_dispatchable(pc)) {
    char text[96];
    std::snprintf(text, sizeof text, "savestate restore: non-dispatchable resume PC 0x%08X", pc);
    trap_crash(text);
  }
  g_sched_escape = PsxSchedEscape{2, 0, pc};
  g_sched_top_level_resume = 1;
  psx_irq_arm_compiled_resume_pc(pc);
  psx_scheduler_escape();
}

int psx_scheduler_top_level_resume_active(void) { return g_sched_top_level_resume; }
void psx_scheduler_top_level_resume_clear(void) { g_sched_top_level_resume = 0; }

void psx_request_return_to_lobby(void) {
  // Recorded even outside a run, where the host can still query it; inside one, the call does not
  // return.
  g_return_to_lobby_req = 1;
  if (g_in_scheduler_run) {
    g_sched_escape = PsxSchedEscape{4, 0, 0};
    psx_scheduler_escape();
  }
}
int psx_return_to_lobby_requested(void) { return g_return_to_lobby_req; }

// The program's end through the expansion port's exit register: the status
// is kept for the host, and a running scheduler returns at once.
namespace {
int s_guest_exit_requested = 0;
uint32_t s_guest_exit_status = 0;
}  // namespace

void psx_guest_exit(uint32_t status) {
  s_guest_exit_requested = 1;
  s_guest_exit_status = status;
  if (g_in_scheduler_run) {
    g_sched_escape = PsxSchedEscape{3, 0, 0};
    psx_scheduler_escape();
  }
}

int psx_guest_exit_requested(uint32_t* status) {
  // *status is written only when an exit was requested; otherwise the caller's value stays as it
  // was.
  if (s_guest_exit_requested && status != nullptr) *status = s_guest_exit_status;
  return s_guest_exit_requested;
}

void psx_guest_exit_reset(void) {
  s_guest_exit_requested = 0;
  s_guest_exit_status = 0;
}
void psx_clear_return_to_lobby(void) { g_return_to_lobby_req = 0; }

// ---------------------------------------------------------------------------
// Host fibers
// ---------------------------------------------------------------------------

size_t psx_fiber_stack_bytes(void) {
  if (s_fiber_stack_kb < 0) {
    const char* v = std::getenv("PSX_FIBER_STACK_KB");
    if (v == nullptr || v[0] == '\0') {
      s_fiber_stack_kb = 1024;
    } else {
      const long kb = std::strtol(v, nullptr, 10);
      // Small, negative and non-numeric values all give 256 KB, so "100" becomes 256 while "2048"
      // stays 2048.
      s_fiber_stack_kb = kb < 257 ? 256 : kb;
    }
  }
  return size_t(s_fiber_stack_kb) * 1024;
}

PsxFiber* psx_fiber_convert_thread(void) {
  // The context stays blank until the first swapcontext away from it fills it in.
  if (psx_fiber_current == nullptr) psx_fiber_current = new (std::nothrow) PsxFiber{};
  return psx_fiber_current;
}

PsxFiber* psx_fiber_create(size_t stack_bytes, void (*entry)(void*), void* arg) {
  if (stack_bytes < 8192) stack_bytes = 8192;
  PsxFiber* f = new (std::nothrow) PsxFiber{};
  if (f == nullptr) return nullptr;
  f->stack = std::malloc(stack_bytes);
  // Either failure gives everything back; free accepts the null stack.
  if (f->stack == nullptr || getcontext(&f->uc) != 0) {
    std::free(f->stack);
    delete f;
    return nullptr;
  }
  f->stack_size = stack_bytes;
  f->entry = entry;
  f->arg = arg;
  f->uc.uc_stack.ss_sp = f->stack;
  f->uc.uc_stack.ss_size = stack_bytes;
  // With no successor context, returning from the entry would end the host thread; the trampoline
  // aborts before that.
  f->uc.uc_link = nullptr;
  const uintptr_t p = reinterpret_cast<uintptr_t>(f);
  makecontext(&f->uc, reinterpret_cast<void (*)()>(fiber_trampoline), 2, unsigned(p & 0xFFFFFFFFu),
              unsigned(p >> 32));
  return f;
}

void psx_fiber_switch(PsxFiber* fiber) {
  if (fiber == nullptr || fiber == psx_fiber_current) return;
  PsxFiber* prev = psx_fiber_convert_thread();
  // Must be set before the swap, because the next code to run is on the other stack and reads it.
  psx_fiber_current = fiber;
  swapcontext(&prev->uc, &fiber->uc);
}

// The fiber must not be the running one, as its stack is freed at once.
void psx_fiber_destroy(PsxFiber* fiber) {
  if (fiber == nullptr) return;
  std::free(fiber->stack);
  delete fiber;
}

}  // extern "C"
