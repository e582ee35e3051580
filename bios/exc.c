/* Exceptions: the four priority chains the exception entry runs, the
   kernel's own chain elements (syscalls, the root counters and VBlank, the
   default interrupt events), the exit hook of HookEntryInt and the
   unresolved-exception path through the A table's entry 40h.

   The chain heads are the four exception control blocks (the table of
   tables' first entry). The handler runs every element of chain 0, then 1,
   2 and 3; an element that has dealt with its cause may return from the
   exception itself (ReturnFromException) and so skip the rest. The kernel
   does not keep the interrupt flags it found at entry: every element reads
   I_STAT itself, as programs written for the console expect. */
#include "kernel.h"

#define TCB_R(n) (2 + (n))
#define TCB_EPC (0x88 / 4)
#define TCB_SR (0x94 / 4)
#define TCB_CAUSE (0x98 / 4)

#define EXC_INTERRUPT 0
#define EXC_SYSCALL 8

struct excb {
  struct int_rp* head;
  u32 unused;
};

static struct excb* s_excb;
/* What the timer and VBlank elements do after delivering their event
   (ChangeClearRCnt): 1 acknowledges the interrupt and returns from the
   exception. Index 3 is VBlank. */
static u32 s_rcnt_clear[4];
u32 g_pad_clear_irq;
static u32 s_auto_ack[11];
/* The HookEntryInt structure; the default one returns from the exception. */
static u32* s_exit_hook;
static u32 s_default_exit[12];
/* Set by the pad and card service of this exception, so that VBlank runs
   it once whichever element reaches it first. */
u32 g_vblank_serviced;

static u32 irq_pending(u32 bits) { return io_read32(I_STAT) & io_read32(I_MASK) & bits; }
static void irq_ack(u32 bits) { io_write32(I_STAT, ~bits); }

static u32 cause_code(void) { return (current_tcb()[TCB_CAUSE] >> 2) & 0x1F; }

/* ---- the kernel's chain elements ---- */

/* The syscall exception: 0 nothing, 1 EnterCriticalSection, 2
   ExitCriticalSection, 3 ChangeThreadSubFunction, others deliver the
   syscall event. The interrupted thread continues after the instruction. */
static u32 syscall_element(void) {
  u32* tcb;
  u32 sr;
  if (cause_code() != EXC_SYSCALL) return 0;
  tcb = current_tcb();
  tcb[TCB_EPC] += 4;
  /* The saved SR has the interrupt stack pushed: bits 2 and 10 are what
     the thread gets back as IEc and IM2. */
  sr = tcb[TCB_SR];
  switch (tcb[TCB_R(4)]) {
    case 0:
      break;
    case 1:
      tcb[TCB_R(2)] = (sr & 0x404) == 0x404;
      tcb[TCB_SR] = sr & ~0x404u;
      break;
    case 2:
      tcb[TCB_SR] = sr | 0x404;
      break;
    case 3: {
      const u32 target = tcb[TCB_R(5)];
      tcb[TCB_R(2)] = 1;
      **(u32**)BIOS_TOT_PCB = target;
      break;
    }
    default:
      deliver_event(EVCLASS_EXCEPTION, EVSPEC_SYSCALL);
      break;
  }
  bios_return_from_exception();
}

static struct int_rp s_syscall_rp = {NULL, NULL, syscall_element, 0};

/* Root counter t (3 is VBlank): delivers its event; with the clear flag
   set, acknowledges the interrupt and leaves the exception. */
static u32 rcnt_element(u32 t, u32 bit) {
  if (!irq_pending(bit)) return 0;
  deliver_event(EVCLASS_RCNT(t), EVSPEC_INTERRUPTED);
  if (t == 3) pad_card_vblank();
  if (s_rcnt_clear[t]) {
    irq_ack(bit);
    bios_return_from_exception();
  }
  return 0;
}
static u32 vblank_element(void) { return rcnt_element(3, IRQ_VBLANK); }
static u32 timer2_element(void) { return rcnt_element(2, IRQ_TIMER2); }
static u32 timer1_element(void) { return rcnt_element(1, IRQ_TIMER1); }
static u32 timer0_element(void) { return rcnt_element(0, IRQ_TIMER0); }

static struct int_rp s_timer_rp[4] = {
    {NULL, NULL, timer0_element, 0},
    {NULL, NULL, timer1_element, 0},
    {NULL, NULL, timer2_element, 0},
    {NULL, NULL, vblank_element, 0},
};

/* The default interrupt events, class F0000001h + source (the two timers
   1 and 2 share one class, as on the console), acknowledged only where
   SetIrqAutoAck asked for it. */
static u32 def_int_element(void) {
  static const u32 k_class[11] = {0xF0000001, 0xF0000002, 0xF0000003, 0xF0000004, 0xF0000005, 0xF0000006,
                                   0xF0000006, 0xF0000008, 0xF000000B, 0xF0000009, 0xF000000A};
  u32 irq;
  for (irq = 0; irq < 11; ++irq) {
    if (!irq_pending(1u << irq)) continue;
    deliver_event(k_class[irq], EVSPEC_GENERAL);
    if (s_auto_ack[irq]) irq_ack(1u << irq);
  }
  return 0;
}

static struct int_rp s_def_int_rp = {NULL, NULL, def_int_element, 0};

/* ---- the chains ---- */

u32 sys_enq_int_rp(u32 prio, struct int_rp* e) {
  if (prio > 3 || e == NULL || s_excb == NULL) return 0;
  e->next = s_excb[prio].head;
  s_excb[prio].head = e;
  return 1;
}

/* Removes e wherever it stands in the chain (the console could only take
   out the first element; removing any is what callers mean). */
u32 sys_deq_int_rp(u32 prio, struct int_rp* e) {
  struct int_rp** at;
  if (prio > 3 || e == NULL || s_excb == NULL) return 0;
  for (at = &s_excb[prio].head; *at != NULL; at = &(*at)->next) {
    if (*at == e) {
      *at = e->next;
      e->next = NULL;
      return 1;
    }
  }
  return 0;
}

u32 enqueue_syscall_handler(u32 prio) { return sys_enq_int_rp(prio, &s_syscall_rp); }
u32 enqueue_timer_and_vblank_irqs(u32 prio) {
  u32 i;
  for (i = 0; i < 4; ++i) sys_enq_int_rp(prio, &s_timer_rp[i]);
  return 1;
}
u32 init_def_int(u32 prio) { return sys_enq_int_rp(prio, &s_def_int_rp); }

u32 change_clear_rcnt(u32 t, u32 flag) {
  u32 old;
  if (t > 3) return 0;
  old = s_rcnt_clear[t];
  s_rcnt_clear[t] = flag;
  return old;
}

u32 change_clear_pad(u32 flag) {
  const u32 old = g_pad_clear_irq;
  g_pad_clear_irq = flag;
  return old;
}

u32 set_irq_auto_ack(u32 irq, u32 flag) {
  u32 old;
  if (irq > 10) return 0;
  old = s_auto_ack[irq];
  s_auto_ack[irq] = flag;
  return old;
}

u32* reset_entry_int(void) {
  u32 i;
  for (i = 0; i < 12; ++i) s_default_exit[i] = 0;
  s_default_exit[0] = (u32)bios_return_from_exception;
  s_default_exit[1] = BIOS_EXCEPTION_STACK_TOP - 4;
  s_exit_hook = s_default_exit;
  return s_default_exit;
}

void hook_entry_int(u32* exit) { s_exit_hook = exit != NULL ? exit : s_default_exit; }

void exc_init(void) {
  u32 i;
  s_excb = (struct excb*)alloc_kernel_memory(4 * sizeof(struct excb));
  for (i = 0; i < 4; ++i) {
    s_excb[i].head = NULL;
    s_excb[i].unused = 0;
    s_rcnt_clear[i] = 1;
  }
  for (i = 0; i < 11; ++i) s_auto_ack[i] = 0;
  g_pad_clear_irq = 1;
  *(volatile u32*)BIOS_TOT_EXCB = (u32)s_excb;
  *(volatile u32*)(BIOS_TOT_EXCB + 4) = 4 * sizeof(struct excb);
  reset_entry_int();
  /* The default elements, in the console's order within each chain. */
  enqueue_syscall_handler(0);
  enqueue_timer_and_vblank_irqs(1);
  init_def_int(3);
}

/* An exception that is neither an interrupt nor a syscall: its event is
   delivered, then the A table's entry 40h in RAM runs
   (SystemErrorUnresolvedException). A program that put its own function
   there recovers from the exception: it finds the exception in the current
   thread's control block (EPC, Cause, the registers as they were) and
   leaves through ReturnFromException, or returns, and the thread goes on
   from the control block as the function left it. */
static void unresolved(void) {
  deliver_event(EVCLASS_EXCEPTION, EVSPEC_GENERAL);
  ((void (*)(void))((const volatile u32*)BIOS_TABLE_A)[0x40])();
}

/* The kernel's own entry 40h: the console hangs in it; here the run ends
   with a line saying which exception it was. */
void system_error_unresolved(void) {
  const u32* tcb = current_tcb();
  kprintf("unresolved exception %u at EPC %08X (cause %08X)\n", (tcb[TCB_CAUSE] >> 2) & 0x1F, tcb[TCB_EPC],
          tcb[TCB_CAUSE]);
  bios_halt(1);
}

void exc_dispatch(void) {
  const u32 code = cause_code();
  u32 prio;
  g_vblank_serviced = 0;
  if (code != EXC_INTERRUPT && code != EXC_SYSCALL) {
    unresolved();
    return;
  }
  for (prio = 0; prio < 4; ++prio) {
    struct int_rp* e = s_excb[prio].head;
    while (e != NULL) {
      /* An element may take itself out of the chain. */
      struct int_rp* const next = e->next;
      if (e->first != NULL) {
        const u32 v = e->first();
        if (v != 0 && e->second != NULL) e->second(v);
      }
      e = next;
    }
  }
  if (s_exit_hook != s_default_exit) bios_jump_exit(s_exit_hook);
}
