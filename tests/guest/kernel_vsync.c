/* VSync through the BIOS's events: a mark-mode VBlank event (root counter
   3) waited for 300 times with WaitEvent, and a call-mode one whose handler
   counts frames; both are delivered by the kernel's VBlank handler. */
#include "bios_calls.h"

BIOS_CALL(printf, 0xA0, 0x3F);
BIOS_CALL(OpenEvent, 0xB0, 0x08);
BIOS_CALL(CloseEvent, 0xB0, 0x09);
BIOS_CALL(WaitEvent, 0xB0, 0x0A);
BIOS_CALL(TestEvent, 0xB0, 0x0B);
BIOS_CALL(EnableEvent, 0xB0, 0x0C);
BIOS_CALL(DisableEvent, 0xB0, 0x0D);
BIOS_CALL(StartRCnt, 0xB0, 0x04);
int printf(const char* fmt, ...);
u32 OpenEvent(u32 cls, u32 spec, u32 mode, void (*fn)(void));
u32 CloseEvent(u32 ev);
u32 WaitEvent(u32 ev);
u32 TestEvent(u32 ev);
u32 EnableEvent(u32 ev);
u32 DisableEvent(u32 ev);
u32 StartRCnt(u32 t);

#define RCNT_VBLANK 0xF2000003
#define SPEC_INTERRUPTED 0x0002
#define MODE_CALL 0x1000
#define MODE_MARK 0x2000

static volatile u32 s_frames;
static void count_frame(void) { ++s_frames; }

int main(void) {
  u32 mark, call, i, waited = 0, at_300;
  enter_critical_section();
  mark = OpenEvent(RCNT_VBLANK, SPEC_INTERRUPTED, MODE_MARK, 0);
  call = OpenEvent(RCNT_VBLANK, SPEC_INTERRUPTED, MODE_CALL, count_frame);
  printf("events %08X %08X\n", mark, call);
  printf("wait on a disabled event: %u\n", WaitEvent(mark));
  EnableEvent(mark);
  EnableEvent(call);
  StartRCnt(3);
  exit_critical_section();
  for (i = 0; i < 300; ++i) waited += WaitEvent(mark);
  at_300 = s_frames;
  printf("vsync %u frames %u\n", waited, at_300);
  DisableEvent(call);
  WaitEvent(mark);
  WaitEvent(mark);
  printf("handler off: %u more frames, test %u\n", s_frames - at_300, TestEvent(mark));
  CloseEvent(mark);
  CloseEvent(call);
  return 0;
}
