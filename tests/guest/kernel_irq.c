/* The exception side of the BIOS: a program's own element on priority
   chain 0 (SysEnqIntRP) taking timer 1's interrupt before the kernel's
   elements, SysDeqIntRP taking it out again, the exit hook of HookEntryInt
   running after a fully handled exception and leaving through
   ReturnFromException, ResetEntryInt putting the default exit back, and a
   SYSCALL the kernel does not know delivering its event. */
#include "bios_calls.h"

BIOS_CALL(printf, 0xA0, 0x3F);
BIOS_CALL(OpenEvent, 0xB0, 0x08);
BIOS_CALL(TestEvent, 0xB0, 0x0B);
BIOS_CALL(EnableEvent, 0xB0, 0x0C);
BIOS_CALL(ReturnFromException, 0xB0, 0x17);
BIOS_CALL(ResetEntryInt, 0xB0, 0x18);
BIOS_CALL(HookEntryInt, 0xB0, 0x19);
BIOS_CALL(SysEnqIntRP, 0xC0, 0x02);
BIOS_CALL(SysDeqIntRP, 0xC0, 0x03);
BIOS_CALL(ChangeClearRCnt, 0xC0, 0x0A);
int printf(const char* fmt, ...);
u32 OpenEvent(u32 cls, u32 spec, u32 mode, void (*fn)(void));
u32 TestEvent(u32 ev);
u32 EnableEvent(u32 ev);
void ReturnFromException(void);
u32* ResetEntryInt(void);
void HookEntryInt(u32* exit);
u32 SysEnqIntRP(u32 prio, void* element);
u32 SysDeqIntRP(u32 prio, void* element);
u32 ChangeClearRCnt(u32 t, u32 flag);

#define I_STAT (*(volatile u32*)0x1F801070)
#define I_MASK (*(volatile u32*)0x1F801074)
#define T1_VALUE (*(volatile u32*)0x1F801110)
#define T1_MODE (*(volatile u32*)0x1F801114)
#define T1_TARGET (*(volatile u32*)0x1F801118)

struct int_rp {
  struct int_rp* next;
  u32 (*second)(u32 v0);
  u32 (*first)(void);
  u32 unused;
};

static volatile u32 s_timer1, s_hooks, s_frames;

static u32 timer1_pending(void) { return I_STAT & I_MASK & 0x20; }
static u32 timer1_take(u32 v0) {
  I_STAT = ~0x20u;
  s_timer1 += v0 == 0x20;
  return 0;
}
static struct int_rp s_element = {0, timer1_take, timer1_pending, 0};

/* The exit hook: acknowledges VBlank (the kernel's VBlank element was told
   not to) and returns from the exception. */
static u32 s_hook_stack[256];
static void exit_hook(void) {
  I_STAT = ~1u;
  ++s_hooks;
  ReturnFromException();
}
static u32 s_exit[12];

static void wait_frames(u32 n) {
  const u32 start = s_frames;
  while (s_frames - start < n) {
  }
}
static void on_vblank(void) { ++s_frames; }

static u32 sys(u32 a0) {
  register u32 r4 __asm__("$a0") = a0;
  register u32 v0 __asm__("$v0");
  __asm__ volatile("syscall 0" : "=r"(v0), "+r"(r4) : : "memory");
  return v0;
}

int main(void) {
  u32 ev, sys_ev, i, before, gp;
  enter_critical_section();
  ev = OpenEvent(0xF2000003, 2, 0x1000, on_vblank);
  EnableEvent(ev);
  sys_ev = OpenEvent(0xF0000010, 0x4000, 0x2000, 0);
  EnableEvent(sys_ev);
  printf("enqueue %u\n", SysEnqIntRP(0, &s_element));
  T1_MODE = 0x0058;  /* reset at the target, interrupt there, repeatedly */
  T1_TARGET = 0x4000;
  I_STAT = 0;
  I_MASK = 0x21;     /* VBlank and timer 1 */
  exit_critical_section();
  wait_frames(5);
  printf("timer 1 taken by the program's element: %s\n", s_timer1 > 5 ? "yes" : "no");

  printf("dequeue %u, again %u\n", SysDeqIntRP(0, &s_element), SysDeqIntRP(0, &s_element));
  I_MASK = 0x01;
  before = s_timer1;
  wait_frames(3);
  printf("after dequeue: %u more\n", s_timer1 - before);

  /* The hook runs once per VBlank exception now that no element leaves
     early. */
  __asm__ volatile("move %0, $gp" : "=r"(gp));
  for (i = 0; i < 12; ++i) s_exit[i] = 0;
  s_exit[0] = (u32)exit_hook;
  s_exit[1] = (u32)&s_hook_stack[250];
  s_exit[11] = gp;
  printf("clear flag was %u\n", ChangeClearRCnt(3, 0));
  HookEntryInt(s_exit);
  wait_frames(4);
  before = s_hooks;
  printf("hooked frames: %s\n", before >= 4 ? "every one" : "missing");
  ResetEntryInt();
  ChangeClearRCnt(3, 1);
  wait_frames(3);
  printf("after ResetEntryInt: %u more hooks\n", s_hooks - before);

  sys(16);
  printf("syscall 16 delivered its event: %u, taken: %u\n", TestEvent(sys_ev), TestEvent(sys_ev));
  return 0;
}
