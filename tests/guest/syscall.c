/* SYSCALL: the critical-section calls are served without an exception; any
   other function number raises the Syscall exception, whose RAM handler sees
   Cause code 8 and EPC at the SYSCALL and returns past it. A SYSCALL in a
   branch delay slot names the branch as EPC with Cause.BD set; the handler
   then resumes at sys_resume instead. */
#include "guest.h"

volatile u32 exc_epc, exc_cause, exc_count, exc_a0, sys_resume;

__asm__(
    ".set noreorder\n"
    ".globl sys_handler\n"
    "sys_handler:\n"
    "  mfc0 $k0, $13\n"
    "  la $k1, exc_cause\n"
    "  sw $k0, 0($k1)\n"
    "  la $k1, exc_a0\n"
    "  sw $a0, 0($k1)\n"
    "  la $k1, exc_count\n"
    "  lw $k0, 0($k1)\n"
    "  addiu $k0, $k0, 1\n"
    "  sw $k0, 0($k1)\n"
    "  mfc0 $k0, $14\n"
    "  la $k1, exc_epc\n"
    "  sw $k0, 0($k1)\n"
    "  mfc0 $k1, $13\n"
    "  addiu $k0, $k0, 4\n"
    "  bgez $k1, 1f\n"          /* BD clear: return past the SYSCALL */
    "  nop\n"
    "  la $k1, sys_resume\n"
    "  lw $k0, 0($k1)\n"
    "  nop\n"
    "1:\n"
    "  jr $k0\n"
    "  rfe\n"
    ".set reorder\n");
extern char sys_handler[], sys_site[], slot_branch[];

/* beq zero,zero with SYSCALL 9 in its delay slot; returns which of the target
   (bit 0) and the fall-through (bit 1) ran. */
__attribute__((noinline)) static u32 syscall_in_slot(void) {
  u32 marks = 0;
  __asm__ volatile(
      ".set noreorder\n"
      "  la $t0, 9f\n"
      "  la $t1, sys_resume\n"
      "  sw $t0, 0($t1)\n"
      "  li $a0, 9\n"
      ".globl slot_branch\n"
      "slot_branch:\n"
      "  beq $zero, $zero, 8f\n"
      "  syscall 0\n"
      "  ori %0, %0, 2\n"
      "8:\n"
      "  ori %0, %0, 1\n"
      "9:\n"
      ".set reorder\n"
      : "+r"(marks)
      :
      : "t0", "t1", "a0", "v0", "memory");
  return marks;
}

static void install_vector(void) {
  u32 h = (u32)sys_handler;
  volatile u32* vec = (volatile u32*)0x80000080;
  vec[0] = 0x3C1A0000 | ((h + 0x8000) >> 16);
  vec[1] = 0x275A0000 | (h & 0xFFFF);
  vec[2] = 0x03400008;
  vec[3] = 0;
}

__attribute__((noinline)) static u32 sys(u32 fn) {
  register u32 a0 __asm__("$a0") = fn;
  register u32 v0 __asm__("$v0");
  __asm__ volatile(
      ".globl sys_site\n"
      "sys_site:\n"
      "  syscall 0\n"
      : "=r"(v0), "+r"(a0)
      :
      : "memory");
  return v0;
}

static u32 get_sr(void) {
  u32 sr;
  __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
  return sr;
}

static void set_sr(u32 sr) { __asm__ volatile("mtc0 %0, $12" : : "r"(sr)); }

int main(void) {
  install_vector();
  set_sr(0x401);
  guest_check("EnterCriticalSection returns the old IEc", sys(1), 1);
  guest_check("EnterCriticalSection clears IEc", get_sr() & 0x401, 0x400);
  guest_check("EnterCriticalSection again", sys(1), 0);
  sys(2);
  guest_check("ExitCriticalSection sets IEc and IM2", get_sr() & 0x401, 0x401);
  guest_check("no exception so far", exc_count, 0);

  sys(7);
  guest_check("syscall 7 reaches the handler", exc_count, 1);
  guest_check("cause code 8", exc_cause & 0x7C, 8 << 2);
  guest_check("epc at the syscall", exc_epc, (u32)sys_site);
  guest_check("a0 seen by the handler", exc_a0, 7);
  guest_check("cause BD clear", exc_cause & 0x80000000, 0);

  guest_check("syscall in a slot: neither target nor fall-through", syscall_in_slot(), 0);
  guest_check("syscall in a slot reaches the handler", exc_count, 2);
  guest_check("syscall in a slot: epc is the branch", exc_epc, (u32)slot_branch);
  guest_check("syscall in a slot: cause BD and code 8", exc_cause & 0x8000007C, 0x80000000 | (8 << 2));
  guest_check("syscall in a slot: a0", exc_a0, 9);
  return guest_finish();
}
