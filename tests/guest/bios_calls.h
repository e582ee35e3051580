/* The BIOS calls of the A, B and C tables for guest test programs that run
   on a BIOS: each wrapper jumps to the call vector with the function number
   in t1, so the arguments (registers and the caller's stack) reach the
   BIOS as the caller passed them and the result comes back in v0. */
#ifndef VELK_GUEST_BIOS_CALLS_H
#define VELK_GUEST_BIOS_CALLS_H

#include "guest.h"

#define BIOS_CALL(name, vector, number)                                                              \
  __asm__(".set push\n.set noreorder\n.globl " #name "\n.type " #name ", @function\n" #name ":\n" \
          "  li $t2, " #vector "\n  jr $t2\n  li $t1, " #number "\n.set pop\n")

/* SYSCALL with the function number in a0 (1 EnterCriticalSection, 2
   ExitCriticalSection). */
static inline u32 bios_syscall(u32 number) {
  register u32 a0 __asm__("$a0") = number;
  register u32 v0 __asm__("$v0");
  __asm__ volatile("syscall 0" : "=r"(v0), "+r"(a0) : : "memory");
  return v0;
}
static inline u32 enter_critical_section(void) { return bios_syscall(1); }
static inline void exit_critical_section(void) { bios_syscall(2); }

#endif
