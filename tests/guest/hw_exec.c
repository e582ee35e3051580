/* Code that no compiled function holds, run as the console runs any code:
   a call into the BIOS ROM at an address that starts no function there (the
   return instruction of one of its functions, reached directly), and
   Exec() of a small program this program copied into RAM with its own
   stores. */
#include "bios_calls.h"
#include "bios_kernel.h"

BIOS_CALL(printf, 0xA0, 0x3F);
int printf(const char* fmt, ...);

volatile u32 child_mailbox[3];

/* The program copied into RAM: it stores its two arguments and the sum of a
   short loop, then returns to Exec. Its code is position-independent apart
   from the mailbox's absolute address. */
__asm__(
    ".section .rodata\n"
    ".set noreorder\n"
    ".globl child_code\n"
    ".globl child_code_end\n"
    ".balign 4\n"
    "child_code:\n"
    "  la $t0, child_mailbox\n"
    "  sw $a0, 0($t0)\n"
    "  sw $a1, 4($t0)\n"
    "  li $t1, 0\n"
    "  li $t2, 10\n"
    "1:\n"
    "  addiu $t1, $t1, 3\n"
    "  addiu $t2, $t2, -1\n"
    "  bne $t2, $zero, 1b\n"
    "  nop\n"
    "  sw $t1, 8($t0)\n"
    "  jr $ra\n"
    "  nop\n"
    "child_code_end:\n"
    ".set reorder\n"
    ".text\n");
extern const u32 child_code[], child_code_end[];

#define CHILD_ADDR 0x80060000u

/* A ROM address holding "jr ra" with "addiu sp, sp, n" in its delay slot
   (the end of a function that restores its stack), where the word before
   is no jump or branch and the one before that no call or branch: the
   return is then no delay slot, no call's return point and no branch's
   fall-through, so nothing enters the function there. 0 when none. */
static u32 rom_return(void) {
  const volatile u32* rom = (const volatile u32*)0xBFC00000;
  u32 i;
  for (i = 2; i + 1 < 0x80000 / 4; ++i) {
    const u32 w = rom[i], slot = rom[i + 1], before = rom[i - 1], two_before = rom[i - 2];
    if (w != 0x03E00008 || (slot & 0xFFFF8000) != 0x27BD0000) continue;
    if ((before >> 26) >= 1 && (before >> 26) <= 7) continue;
    if ((two_before >> 26) >= 1 && (two_before >> 26) <= 7) continue;
    if ((before >> 26) == 0 && ((before & 63) == 8 || (before & 63) == 9)) continue;
    if ((two_before >> 26) == 0 && ((two_before & 63) == 8 || (two_before & 63) == 9)) continue;
    return 0xBFC00000 + 4 * i;
  }
  return 0;
}

/* Calls the ROM return at target: it comes back here at once, its delay
   slot having moved sp, which is put back. 1 when it came back. */
static u32 call_rom_return(u32 target) {
  u32 back = 0;
  register u32 t9 __asm__("$t9") = target;
  __asm__ volatile(
      ".set noreorder\n"
      "  move $s0, $sp\n"
      "  jalr $t9\n"
      "  nop\n"
      "  move $sp, $s0\n"
      "  li %0, 1\n"
      ".set reorder\n"
      : "=r"(back), "+r"(t9)
      :
      : "$s0", "$ra", "memory");
  return back;
}

int main(void) {
  const u32 target = rom_return();
  struct bk_exec_header h;
  volatile u32* dst = (volatile u32*)CHILD_ADDR;
  u32 i, n = (u32)(child_code_end - child_code), r;

  printf("rom return found %u\n", target != 0);
  if (target != 0) printf("rom call between compiled entries: came back %u\n", call_rom_return(target));

  for (i = 0; i < n; ++i) dst[i] = child_code[i];
  bk_call_a(0, 0, 0, 0, 0x44); /* FlushCache: the code is new */
  for (i = 0; i < sizeof h / 4; ++i) ((u32*)&h)[i] = 0;
  h.pc0 = CHILD_ADDR;
  h.t_addr = CHILD_ADDR;
  h.t_size = n * 4;
  r = bk_exec(&h, 7, 9);
  printf("exec of a program copied into RAM: returned %u, a0 %u a1 %u, sum %u\n", r, child_mailbox[0],
         child_mailbox[1], child_mailbox[2]);
  return 0;
}
