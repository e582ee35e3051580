// The scheduler: the top-level loop guest code runs in, its escape point,
// the guest kernel's threads (thread control blocks in guest RAM) and their
// switching, deterministically through the scheduler or on host fibers.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>

#include "core/cpu_state.h"

extern "C" {

// Escape kinds: 0 none, 1 continue in the current thread, 2 resume at pc,
// 3 the guest has finished, 4 return to the netplay lobby.
struct PsxSchedEscape {
  uint32_t kind;
  uint32_t tcb;
  uint32_t pc;
};
extern PsxSchedEscape g_sched_escape;
extern jmp_buf g_scheduler_jmpbuf;
extern uint32_t g_sched_return_tcb;
extern int g_in_scheduler_run;
extern int g_sched_top_level_resume;
extern int g_return_to_lobby_req;
// Why the last service left pc at 0: 0 thread fiber ended, 1 ChangeThread to
// the running thread (fibers), 2 fiber switched back, 3 critical section,
// 4 report stub or address 0.
extern uint32_t g_pc0_reason;

struct PsxSchedEscapeRecord {
  uint32_t seq, frame, kind, from_tcb, to_tcb, zero, pc, ra, sp;
};
struct PsxThreadCtxRecord {
  uint32_t seq, frame;
  uint8_t kind;  // 0 save, 1 restore
  uint32_t tcb, pc, sp, ra, sr, epc;
};
extern PsxSchedEscapeRecord g_sched_escape_ring[256];
extern uint32_t g_sched_escape_seq;
extern PsxThreadCtxRecord g_thread_ctx_ring[256];
extern uint32_t g_thread_ctx_ring_seq;

void psx_scheduler_run(CPUState* ctx);
[[noreturn]] void psx_scheduler_resume_at(uint32_t pc);
int psx_scheduler_top_level_resume_active(void);
void psx_scheduler_top_level_resume_clear(void);
// Escape to the scheduler with the escape already recorded in g_sched_escape.
[[noreturn]] void psx_scheduler_escape(void);
void psx_request_return_to_lobby(void);
int psx_return_to_lobby_requested(void);
void psx_clear_return_to_lobby(void);
// The guest's exit request (the expansion port's exit register): records
// the status and ends a running scheduler run; the host reads it after
// psx_scheduler_run returned.
void psx_guest_exit(uint32_t status);
int psx_guest_exit_requested(uint32_t* status);
void psx_guest_exit_reset(void);

int psx_is_dispatchable(uint32_t pc);
int psx_tcb_valid(CPUState* ctx, uint32_t tcb);
uint32_t psx_sched_current_tcb(CPUState* ctx);
void psx_sched_set_current_tcb(CPUState* ctx, uint32_t tcb);
void psx_sched_save_context(CPUState* ctx, uint32_t tcb, uint32_t resume_pc);
void psx_save_context_to_tcb(CPUState* ctx, uint32_t tcb, uint32_t resume_pc);
uint32_t psx_restore_context_from_tcb(CPUState* ctx, uint32_t tcb);
uint32_t psx_tcb_state(CPUState* ctx, uint32_t tcb);
// ChangeThread (SYSCALL a0 = 3, target in a1); the result of psx_syscall.
int psx_change_thread(CPUState* ctx);

void psx_hle_scheduler_set_default(int on);
int psx_hle_scheduler_enabled(void);

// Host fibers.
struct PsxFiber;
extern PsxFiber* psx_fiber_current;
PsxFiber* psx_fiber_convert_thread(void);
PsxFiber* psx_fiber_create(size_t stack_bytes, void (*entry)(void*), void* arg);
void psx_fiber_switch(PsxFiber* fiber);
void psx_fiber_destroy(PsxFiber* fiber);
// Stack size of guest thread fibers (PSX_FIBER_STACK_KB).
size_t psx_fiber_stack_bytes(void);
}
