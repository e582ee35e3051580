/* Threads: the process control block and the thread control blocks (TCBs)
   in kernel memory, as many as SYSTEM.CNF's TCB asks for; TCB 0 is the
   boot program's. A handle is FF000000h + the TCB's index. Switching is
   the syscall ChangeThreadSubFunction, which saves the running thread in
   its TCB and continues the target from its own. */
#include "kernel.h"

#define TCB_WORDS (TCB_BYTES / 4)
#define TCB_R(n) (2 + (n))
#define TCB_EPC (0x88 / 4)

static u32* s_pcb;
static u32* s_tcb;
static u32 s_tcb_count;

void th_init(u32 count) {
  u32 i;
  s_pcb = (u32*)alloc_kernel_memory(4);
  s_tcb = (u32*)alloc_kernel_memory(count * TCB_BYTES);
  s_tcb_count = s_tcb != NULL ? count : 0;
  for (i = 0; i < s_tcb_count * TCB_WORDS; ++i) s_tcb[i] = 0;
  for (i = 0; i < s_tcb_count; ++i) s_tcb[i * TCB_WORDS] = TCB_FREE;
  if (s_tcb_count != 0) s_tcb[0] = TCB_USED;
  s_pcb[0] = (u32)s_tcb;
  *(volatile u32*)BIOS_TOT_PCB = (u32)s_pcb;
  *(volatile u32*)(BIOS_TOT_PCB + 4) = 4;
  *(volatile u32*)BIOS_TOT_TCB = (u32)s_tcb;
  *(volatile u32*)(BIOS_TOT_TCB + 4) = s_tcb_count * TCB_BYTES;
}

u32* current_tcb(void) { return **(u32***)BIOS_TOT_PCB; }

u32 get_free_tcb_slot(void) {
  u32 i;
  for (i = 0; i < s_tcb_count; ++i) {
    if (s_tcb[i * TCB_WORDS] != TCB_USED) return i;
  }
  return 0xFFFFFFFF;
}

/* The new thread starts at pc with sp and fp = sp, and gp; its other
   registers, SR included, are what the block held (zero after reset), as
   on the console. */
u32 open_thread(u32 pc, u32 sp, u32 gp) {
  const u32 i = get_free_tcb_slot();
  u32* t;
  if (i == 0xFFFFFFFF) return 0xFFFFFFFF;
  t = &s_tcb[i * TCB_WORDS];
  t[0] = TCB_USED;
  t[1] = 0x1000;
  t[TCB_EPC] = pc;
  t[TCB_R(29)] = sp;
  t[TCB_R(30)] = sp;
  t[TCB_R(28)] = gp;
  return TCB_HANDLE | i;
}

u32 close_thread(u32 handle) {
  const u32 i = handle & 0xFFFF;
  if (i < s_tcb_count) s_tcb[i * TCB_WORDS] = TCB_FREE;
  return 1;
}

u32 change_thread(u32 handle) {
  const u32 i = handle & 0xFFFF;
  return sys_change_thread((u32)&s_tcb[(i < s_tcb_count ? i : 0) * TCB_WORDS]);
}
