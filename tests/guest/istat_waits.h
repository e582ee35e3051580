/* Waits on I_STAT for any of bits, for the poll fast-forward's guest
   programs: the pure wait (the I_STAT read is the loop's head and the
   target of its branch back) and the same wait counting its rounds. */
#ifndef VELK_GUEST_ISTAT_WAITS_H
#define VELK_GUEST_ISTAT_WAITS_H

#include "guest.h"

/* The pure wait: the I_STAT read is the loop's head and the target of its
   branch back. */
static u32 pure_wait(u32 bits) {
  u32 s;
  __asm__ volatile(
      ".set push\n.set noreorder\n"
      "  lui $t0, 0x1F80\n"
      "1: lw %0, 0x1070($t0)\n"
      "  nop\n"
      "  and $t1, %0, %1\n"
      "  beq $t1, $zero, 1b\n"
      "  nop\n"
      ".set pop\n"
      : "=&r"(s)
      : "r"(bits)
      : "t0", "t1", "memory");
  return s;
}

/* The same wait with a counter of rounds. */
static u32 counting_wait(u32 bits) {
  u32 s, n = 0;
  __asm__ volatile(
      ".set push\n.set noreorder\n"
      "  lui $t0, 0x1F80\n"
      "1: lw %0, 0x1070($t0)\n"
      "  addiu %1, %1, 1\n"
      "  and $t1, %0, %2\n"
      "  beq $t1, $zero, 1b\n"
      "  nop\n"
      ".set pop\n"
      : "=&r"(s), "+r"(n)
      : "r"(bits)
      : "t0", "t1", "memory");
  return n;
}

#endif
