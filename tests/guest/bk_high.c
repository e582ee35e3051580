/* Started by bk_exec through Exec, linked at 0x80100000: leaves its
   arguments, its stack pointer at entry and the first word of its
   zero-filled area in the mailbox; returns a0 + a1. */
#include "guest.h"

#define MAILBOX ((volatile u32*)0x80170000)

static u32 g_zeroed[4];

int main(int a0, int a1) {
  MAILBOX[0] = (u32)a0;
  MAILBOX[1] = (u32)a1;
  MAILBOX[3] = g_zeroed[0];
  g_zeroed[0] = 0xAAAAAAAA;
  return a0 + a1;
}

/* The entry: the stack pointer as the kernel set it, before main's frame. */
__asm__(
    ".pushsection .text.start, \"ax\"\n"
    ".set push\n.set noreorder\n"
    ".globl _start\n_start:\n"
    "  lui $t0, 0x8017\n"
    "  j main\n"
    "  sw $sp, 8($t0)\n"
    ".set pop\n"
    ".popsection\n");
