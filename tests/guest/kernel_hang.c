/* A program stuck in its own exception handler: it installs a handler at
   0x80000080 that spins for ever, enables the VBlank interrupt and waits;
   the host must keep running (frames, the debug server, signals). */
#include "bios_calls.h"

BIOS_CALL(printf, 0xA0, 0x3F);
int printf(const char* fmt, ...);

#define I_STAT (*(volatile u32*)0x1F801070)
#define I_MASK (*(volatile u32*)0x1F801074)

__asm__(
    ".set push\n.set noreorder\n"
    ".globl spin_handler\n"
    "spin_handler:\n"
    "1:  b 1b\n"
    "    nop\n"
    ".set pop\n");
extern char spin_handler[];

int main(void) {
  const u32 h = (u32)spin_handler;
  volatile u32* vec = (volatile u32*)0x80000080;
  vec[0] = 0x3C1A0000 | ((h + 0x8000) >> 16);
  vec[1] = 0x275A0000 | (h & 0xFFFF);
  vec[2] = 0x03400008;
  vec[3] = 0;
  printf("handler installed\n");
  I_STAT = 0;
  I_MASK = 1;
  exit_critical_section();
  for (;;) {
  }
}
