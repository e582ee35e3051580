/* Root counter 2 through the BIOS: SetRCnt with a target and interrupts,
   StartRCnt, an event handler counting its interrupts over ten VBlanks,
   GetRCnt below the target, StopRCnt and ResetRCnt. The counter number in
   the form of the root counters' event classes (F2000000h + 2) is a number
   above 2 to these calls: they answer 0 (StopRCnt 1) and leave the
   running counter, its target and its interrupt alone. */
#include "bios_calls.h"

BIOS_CALL(printf, 0xA0, 0x3F);
BIOS_CALL(OpenEvent, 0xB0, 0x08);
BIOS_CALL(WaitEvent, 0xB0, 0x0A);
BIOS_CALL(EnableEvent, 0xB0, 0x0C);
BIOS_CALL(SetRCnt, 0xB0, 0x02);
BIOS_CALL(GetRCnt, 0xB0, 0x03);
BIOS_CALL(StartRCnt, 0xB0, 0x04);
BIOS_CALL(StopRCnt, 0xB0, 0x05);
BIOS_CALL(ResetRCnt, 0xB0, 0x06);
int printf(const char* fmt, ...);
u32 OpenEvent(u32 cls, u32 spec, u32 mode, void (*fn)(void));
u32 WaitEvent(u32 ev);
u32 EnableEvent(u32 ev);
u32 SetRCnt(u32 t, u32 target, u32 mode);
u32 GetRCnt(u32 t);
u32 StartRCnt(u32 t);
u32 StopRCnt(u32 t);
u32 ResetRCnt(u32 t);

#define I_MASK (*(volatile u32*)0x1F801074)
#define T2_TARGET (*(volatile u32*)0x1F801128)
#define T2_MODE (*(volatile u32*)0x1F801124)
/* Interrupt on reaching the target (SetRCnt's mode word). */
#define RCNT_MODE_IRQ 0x1000

static volatile u32 s_irqs;
static void on_target(void) { ++s_irqs; }

int main(void) {
  u32 vblank, t2, i, irqs, below = 1, set, get, stop, reset, mode;
  enter_critical_section();
  vblank = OpenEvent(0xF2000003, 2, 0x2000, 0);
  t2 = OpenEvent(0xF2000002, 2, 0x1000, on_target);
  EnableEvent(vblank);
  EnableEvent(t2);
  printf("set %u, start %u, vblank start %u\n", SetRCnt(2, 0x2000, RCNT_MODE_IRQ), StartRCnt(2), StartRCnt(3));
  printf("counter 4 refused: %u %u %u\n", SetRCnt(4, 1, 0), GetRCnt(4), ResetRCnt(4));
  printf("timer 2 interrupt %s\n", (I_MASK & 0x40) ? "enabled" : "disabled");
  mode = T2_MODE & 0x3FF;
  set = SetRCnt(0xF2000002, 0x100, 0);
  get = GetRCnt(0xF2000002);
  reset = ResetRCnt(0xF2000002);
  stop = StopRCnt(0xF2000002);
  printf("event-class form: set %u get %u reset %u stop %u; target %X, mode kept %u, interrupt %s\n", set, get, reset,
         stop, T2_TARGET & 0xFFFF, (T2_MODE & 0x3FF) == mode, (I_MASK & 0x40) ? "enabled" : "disabled");
  exit_critical_section();
  for (i = 0; i < 10; ++i) {
    WaitEvent(vblank);
    if (GetRCnt(2) >= 0x2000) below = 0;
  }
  irqs = s_irqs;
  /* Counter 2 runs at the system clock (33.8688 MHz): a target of 8,192
     counts gives about 69 interrupts a frame, so nine to ten frames of
     waiting (the first wait ends at the next VBlank) see 600 to 700, less
     what the handler's own time costs. */
  printf("interrupts in ten frames: %s; counter below its target: %u\n",
         irqs >= 450 && irqs <= 750 ? "450 to 750" : "wrong", below);
  printf("stop %u\n", StopRCnt(2));
  WaitEvent(vblank);
  irqs = s_irqs;
  WaitEvent(vblank);
  WaitEvent(vblank);
  printf("after stop: %u more, interrupt %s\n", s_irqs - irqs, (I_MASK & 0x40) ? "enabled" : "disabled");
  ResetRCnt(2);
  printf("reset to %s\n", GetRCnt(2) < 0x100 ? "near 0" : "wrong");
  return 0;
}
