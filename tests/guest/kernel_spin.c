/* A program that spins for ever in its own code with interrupts on: the
   BIOS serves the VBlank interrupts around it, and the host's debugger asks
   where the guest stands (tests/bios_kernel/debug_pc_test.cpp). */
#include "bios_calls.h"

BIOS_CALL(printf, 0xA0, 0x3F);
int printf(const char* fmt, ...);

/* The spin: a branch to itself. */
__asm__(
    ".set push\n.set noreorder\n"
    ".globl spin\n"
    "spin:\n"
    "1:  b 1b\n"
    "    nop\n"
    ".set pop\n");
void spin(void);

int main(void) {
  printf("spinning\n");
  exit_critical_section();
  spin();
  return 0;
}
