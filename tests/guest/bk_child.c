/* Started by bk_exec through LoadExec: prints its arguments and stack
   pointer and returns, after which the kernel starts the boot file again. */
#include "bios_kernel.h"

u32 g_entry_sp;

int main(int a0, int a1) {
  bk_s("child a0 ");
  bk_d(a0);
  bk_s(" a1 ");
  bk_d(a1);
  bk_s(" sp ");
  bk_x(g_entry_sp, 8);
  bk_nl();
  return 5;
}

/* The entry keeps the stack pointer as the kernel set it; putchar is the
   kernel's B(3Dh). */
__asm__(
    ".pushsection .text.start, \"ax\"\n"
    ".set push\n.set noreorder\n"
    ".globl _start\n_start:\n"
    "  lui $t0, %hi(g_entry_sp)\n"
    "  j main\n"
    "  sw $sp, %lo(g_entry_sp)($t0)\n"
    ".globl guest_putchar\nguest_putchar:\n"
    "  li $t2, 0xB0\n"
    "  jr $t2\n"
    "  li $t1, 0x3D\n"
    ".set pop\n"
    ".popsection\n");
