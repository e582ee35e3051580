/* Address-error exceptions through a RAM exception handler: a misaligned
   load, a jump to a misaligned target, and misaligned accesses in branch
   delay slots, which must report the branch as EPC with Cause.BD set and
   must not continue at the branch target. */
#include "guest.h"

/* Each case stores a resume address, then runs a sequence that should fault; the handler copies
   the exception registers into these globals and jumps to that address. The case returns marks
   showing which instructions ran around the fault, and main compares both with what it expects.
   Every exception overwrites the recorded registers, so they must be checked before the next case
   runs, while the count accumulates over the whole run. The handler has to be installed before the
   first case. */
volatile u32 exc_epc, exc_cause, exc_badv, exc_count;
/* Must be set before the fault: the handler jumps here rather than to EPC, which would run the
   faulting instruction again. */
volatile u32 exc_resume;
/* Word alignment makes the offsets 1, 2 and 3 used by the cases misaligned. */
static volatile u32 data[2] = {0x01020304, 0x05060708};

/* The handler: records EPC, Cause and BadVaddr and resumes at exc_resume. */
__asm__(
    ".set noreorder\n"
    ".globl exc_handler\n"
    "exc_handler:\n"
    "  mfc0 $k0, $14\n"
    "  la $k1, exc_epc\n"
    "  sw $k0, 0($k1)\n"
    "  mfc0 $k0, $13\n"
    "  la $k1, exc_cause\n"
    "  sw $k0, 0($k1)\n"
    "  mfc0 $k0, $8\n"
    "  la $k1, exc_badv\n"
    "  sw $k0, 0($k1)\n"
    "  la $k1, exc_count\n"
    "  lw $k0, 0($k1)\n"
    "  addiu $k0, $k0, 1\n"
    "  sw $k0, 0($k1)\n"
    "  la $k1, exc_resume\n"
    "  lw $k0, 0($k1)\n"
    "  jr $k0\n"
    "  rfe\n"
    ".set reorder\n");
extern char exc_handler[];

/* Each case: sets exc_resume to its label 9, runs the faulting sequence, and
   returns in *marks what ran: bit 0 the branch target, bit 1 the fall-through. */
extern char lw_site[], jr_site[], slot_sw_branch[], slot_lw_jr[];

/* Returns 0 when the load faults, since resuming at label 9 skips the ori; a load that completed
   would give 2. */
static u32 case_lw(void) {
  u32 marks = 0;
  __asm__ volatile(
      ".set noreorder\n"
      "  la $t0, 9f\n"
      "  la $t1, exc_resume\n"
      "  sw $t0, 0($t1)\n"
      "  addiu $t2, %1, 1\n"
      ".globl lw_site\n"
      "lw_site:\n"
      "  lw $t3, 0($t2)\n"
      "  ori %0, %0, 2\n"
      "9:\n"
      ".set reorder\n"
      : "+r"(marks)
      : "r"(data)
      : "t0", "t1", "t2", "t3", "memory");
  return marks;
}

/* Label 8 is word-aligned, so adding 2 gives a jump target whose low two bits are 2. */
static u32 case_jr(void) {
  u32 marks = 0;
  __asm__ volatile(
      ".set noreorder\n"
      "  la $t0, 9f\n"
      "  la $t1, exc_resume\n"
      "  sw $t0, 0($t1)\n"
      "  la $t2, 8f\n"
      "  addiu $t2, $t2, 2\n"
      ".globl jr_site\n"
      "jr_site:\n"
      "  jr $t2\n"
      "  nop\n"
      "  ori %0, %0, 2\n"
      "8:\n"
      "  ori %0, %0, 1\n"
      "9:\n"
      ".set reorder\n"
      : "+r"(marks)
      :
      : "t0", "t1", "t2", "memory");
  return marks;
}

/* A result of 1 means the branch was followed despite the fault, 2 that execution fell through. */
static u32 case_slot_sw(void) {
  u32 marks = 0;
  __asm__ volatile(
      ".set noreorder\n"
      "  la $t0, 9f\n"
      "  la $t1, exc_resume\n"
      "  sw $t0, 0($t1)\n"
      "  addiu $t2, %1, 2\n"
      ".globl slot_sw_branch\n"
      "slot_sw_branch:\n"
      "  beq $zero, $zero, 8f\n"
      "  sw $zero, 0($t2)\n"
      "  ori %0, %0, 2\n"
      "8:\n"
      "  ori %0, %0, 1\n"
      "9:\n"
      ".set reorder\n"
      : "+r"(marks)
      : "r"(data)
      : "t0", "t1", "t2", "memory");
  return marks;
}

/* The jump target itself is aligned, so only the load in the delay slot can fault. */
static u32 case_slot_lw_jr(void) {
  u32 marks = 0;
  __asm__ volatile(
      ".set noreorder\n"
      "  la $t0, 9f\n"
      "  la $t1, exc_resume\n"
      "  sw $t0, 0($t1)\n"
      "  addiu $t2, %1, 3\n"
      "  la $t4, 8f\n"
      ".globl slot_lw_jr\n"
      "slot_lw_jr:\n"
      "  jr $t4\n"
      "  lw $t3, 0($t2)\n"
      "  ori %0, %0, 2\n"
      "8:\n"
      "  ori %0, %0, 1\n"
      "9:\n"
      ".set reorder\n"
      : "+r"(marks)
      : "r"(data)
      : "t0", "t1", "t2", "t3", "t4", "memory");
  return marks;
}

int main(void) {
  guest_install_vector(exc_handler);
  u32 d = (u32)data;

  guest_check("lw: continues after handler only", case_lw(), 0);
  guest_check("lw: epc", exc_epc, (u32)lw_site);
  /* The mask keeps BD (bit 31) and the exception code (bits 2 to 6), so this also requires BD to
     be clear. */
  guest_check("lw: cause", exc_cause & 0x8000007C, 4 << 2);
  guest_check("lw: badvaddr", exc_badv, d + 1);

  guest_check("jr: no target run", case_jr(), 0);
  guest_check("jr: epc", exc_epc, (u32)jr_site);
  guest_check("jr: cause", exc_cause & 0x8000007C, 4 << 2);
  guest_check("jr: badvaddr", exc_badv & 3, 2);

  guest_check("sw in slot: neither target nor fall-through", case_slot_sw(), 0);
  guest_check("sw in slot: epc is the branch", exc_epc, (u32)slot_sw_branch);
  /* A store reports code 5 where a load reports 4: 0x80000000 | 0x14 = 0x80000014. */
  guest_check("sw in slot: cause BD and code 5", exc_cause & 0x8000007C, 0x80000000 | (5 << 2));
  guest_check("sw in slot: badvaddr", exc_badv, d + 2);

  guest_check("lw in jr slot: target not run", case_slot_lw_jr(), 0);
  guest_check("lw in jr slot: epc is the jr", exc_epc, (u32)slot_lw_jr);
  guest_check("lw in jr slot: cause BD and code 4", exc_cause & 0x8000007C, 0x80000000 | (4 << 2));
  guest_check("lw in jr slot: badvaddr", exc_badv, d + 3);

  /* The previous case left BD set; a fault outside a delay slot must record it as clear. */
  guest_check("lw again clears BD", case_lw(), 0);
  guest_check("lw again: cause", exc_cause & 0x8000007C, 4 << 2);
  /* Four cases plus the repeated load; an unexpected extra exception would raise the count. */
  guest_check("handler count", exc_count, 5);
  return guest_finish();
}
