/* Exceptions and interrupts at the places where compiled code leaves its
   straight line, measured as a hardware test program does: address errors
   in delay slots and at a misaligned jump target, a function patched and
   restored between calls, and a software interrupt made deliverable by
   MTC0. Each case points the exception vector at the handler below and
   prints what the handler recorded. */
#include "bios_calls.h"

BIOS_CALL(printf, 0xA0, 0x3F);
int printf(const char* fmt, ...);

volatile u32 exc_epc, exc_cause, exc_badv, exc_count, exc_resume, exc_seen, exc_ra;
volatile u32 counter;

/* Records EPC, Cause, BadVaddr, ra and the counter, clears the software
   interrupt bits, then resumes at exc_resume, or at EPC when it is 0. */
__asm__(
    ".set noreorder\n"
    ".globl hc_handler\n"
    "hc_handler:\n"
    "  la $k1, exc_ra\n"
    "  sw $ra, 0($k1)\n"
    "  mfc0 $k0, $14\n"
    "  la $k1, exc_epc\n"
    "  sw $k0, 0($k1)\n"
    "  mfc0 $k0, $13\n"
    "  la $k1, exc_cause\n"
    "  sw $k0, 0($k1)\n"
    "  mfc0 $k0, $8\n"
    "  la $k1, exc_badv\n"
    "  sw $k0, 0($k1)\n"
    "  la $k1, counter\n"
    "  lw $k0, 0($k1)\n"
    "  la $k1, exc_seen\n"
    "  sw $k0, 0($k1)\n"
    "  la $k1, exc_count\n"
    "  lw $k0, 0($k1)\n"
    "  addiu $k0, $k0, 1\n"
    "  sw $k0, 0($k1)\n"
    "  mtc0 $zero, $13\n"
    "  la $k1, exc_resume\n"
    "  lw $k0, 0($k1)\n"
    "  bne $k0, $zero, 1f\n"
    "  nop\n"
    "  mfc0 $k0, $14\n"
    "  nop\n"
    "1:\n"
    "  jr $k0\n"
    "  rfe\n"
    ".set reorder\n");
extern char hc_handler[];

/* A misaligned load in the delay slot of a taken branch: EPC is the
   branch, BD is set, neither the target nor the fall-through runs. */
extern char slot_load_branch[];
static u32 __attribute__((noipa)) slot_load(u32 addr) {
  u32 marks = 0, v = 0;
  __asm__ volatile(
      ".set noreorder\n"
      "  la $t0, 9f\n"
      "  la $t1, exc_resume\n"
      "  sw $t0, 0($t1)\n"
      ".globl slot_load_branch\n"
      "slot_load_branch:\n"
      "  beq $zero, $zero, 8f\n"
      "  lw %1, 0(%2)\n"
      "  ori %0, %0, 2\n"
      "8:\n"
      "  ori %0, %0, 1\n"
      "9:\n"
      ".set reorder\n"
      : "+r"(marks), "=r"(v)
      : "r"(addr)
      : "t0", "t1", "memory");
  return marks;
}

/* A misaligned store in the delay slot of a jump out of the function: EPC
   is the jump, BD is set, the jump's target never runs. */
extern char slot_store_jump[];
static u32 __attribute__((noipa)) slot_store(u32 addr, u32 target) {
  u32 marks = 0;
  __asm__ volatile(
      ".set noreorder\n"
      "  la $t0, 9f\n"
      "  la $t1, exc_resume\n"
      "  sw $t0, 0($t1)\n"
      ".globl slot_store_jump\n"
      "slot_store_jump:\n"
      "  jr %2\n"
      "  sw $zero, 0(%1)\n"
      "  ori %0, %0, 2\n"
      "9:\n"
      ".set reorder\n"
      : "+r"(marks)
      : "r"(addr), "r"(target)
      : "t0", "t1", "memory");
  return marks;
}

/* A misaligned load in the delay slot of a call: EPC is the call, BD is
   set, ra already holds the return address, the callee never runs. */
extern char slot_call_site[];
static u32 __attribute__((noipa)) slot_call(u32 addr) {
  u32 marks = 0, v = 0;
  __asm__ volatile(
      ".set noreorder\n"
      "  la $t0, 9f\n"
      "  la $t1, exc_resume\n"
      "  sw $t0, 0($t1)\n"
      ".globl slot_call_site\n"
      "slot_call_site:\n"
      "  jal landing\n"
      "  lw %1, 0(%2)\n"
      "  ori %0, %0, 2\n"
      "9:\n"
      ".set reorder\n"
      : "+r"(marks), "=r"(v)
      : "r"(addr)
      : "t0", "t1", "ra", "memory");
  return marks;
}

/* A jump to a misaligned address: the address error (code 4) with
   BadVaddr the target; EPC is the jump, where the runtime raises it (the
   console raises it at the fetch from the target, EPC the target). */
extern char bad_jump_site[];
static u32 __attribute__((noipa)) bad_jump(u32 target) {
  u32 marks = 0;
  __asm__ volatile(
      ".set noreorder\n"
      "  la $t0, 9f\n"
      "  la $t1, exc_resume\n"
      "  sw $t0, 0($t1)\n"
      ".globl bad_jump_site\n"
      "bad_jump_site:\n"
      "  jr %1\n"
      "  nop\n"
      "  ori %0, %0, 2\n"
      "9:\n"
      ".set reorder\n"
      : "+r"(marks)
      : "r"(target)
      : "t0", "t1", "memory");
  return marks;
}

static void report(const char* what, u32 marks, u32 expected_epc) {
  printf("%s: code %u epc %s bd %u badv %08X ran %u\n", what, (exc_cause >> 2) & 31,
         exc_epc == expected_epc ? "at site" : "elsewhere", exc_cause >> 31, exc_badv, marks);
  exc_cause = 0;
  exc_epc = 0;
}

static int __attribute__((noipa)) seven(void) { return 7; }
extern char landing[];
__asm__(".globl landing\nlanding:\n  jr $ra\n  nop\n");

/* Software interrupt 0 pending in Cause, then SR with IM0 and IEc set: the
   counter is stored three times, then (with branch) once more after a
   branch; SR is closed again afterwards. */
static void __attribute__((noipa)) sw_interrupt(u32 sr, int branch) {
  counter = 0;
  exc_count = 0;
  exc_seen = 0;
  exc_resume = 0;
  if (branch) {
    __asm__ volatile(
        ".set noreorder\n"
        "  li $t0, 0x100\n"
        "  mtc0 $t0, $13\n"
        "  ori $t1, %0, 0x101\n"
        "  la $t2, counter\n"
        "  mtc0 $t1, $12\n"
        "  li $t3, 1\n"
        "  sw $t3, 0($t2)\n"
        "  li $t3, 2\n"
        "  sw $t3, 0($t2)\n"
        "  li $t3, 3\n"
        "  beq $zero, $zero, 1f\n"
        "  sw $t3, 0($t2)\n"
        "1:\n"
        "  li $t3, 4\n"
        "  sw $t3, 0($t2)\n"
        "  mtc0 %0, $12\n"
        "  nop\n"
        ".set reorder\n"
        :
        : "r"(sr)
        : "t0", "t1", "t2", "t3", "memory");
  } else {
    __asm__ volatile(
        ".set noreorder\n"
        "  li $t0, 0x100\n"
        "  mtc0 $t0, $13\n"
        "  ori $t1, %0, 0x101\n"
        "  la $t2, counter\n"
        "  mtc0 $t1, $12\n"
        "  li $t3, 1\n"
        "  sw $t3, 0($t2)\n"
        "  li $t3, 2\n"
        "  sw $t3, 0($t2)\n"
        "  li $t3, 3\n"
        "  sw $t3, 0($t2)\n"
        "  mtc0 %0, $12\n"
        "  nop\n"
        ".set reorder\n"
        :
        : "r"(sr)
        : "t0", "t1", "t2", "t3", "memory");
  }
  /* A software interrupt still pending is dropped before the next case. */
  __asm__ volatile("mtc0 $zero, $13\n\tnop");
  printf("software interrupt%s: taken %u after %u stores, code %u\n", branch ? " before a branch" : "", exc_count,
         exc_seen, exc_count ? (exc_cause >> 2) & 31 : 99);
}

int main(void) {
  volatile u32* vec = (volatile u32*)0x80000080;
  volatile u32* code = (volatile u32*)(void*)seven;
  u32 saved[4], i, sr, old;
  enter_critical_section();
  for (i = 0; i < 4; ++i) saved[i] = vec[i];
  guest_install_vector(hc_handler);

  report("load in a branch delay slot", slot_load(0x80010002), (u32)slot_load_branch);
  report("store in a jump delay slot", slot_store(0x80010006, (u32)landing), (u32)slot_store_jump);
  report("load in a call delay slot", slot_call(0x8001000A), (u32)slot_call_site);
  printf("  ra after the call %s\n", exc_ra == (u32)slot_call_site + 8 ? "set" : "not set");
  report("jump to a misaligned address", bad_jump(0x80010001), (u32)bad_jump_site);

  printf("seven %d\n", seven());
  old = code[1];
  code[1] = 0x24020009; /* li v0, 9 in the delay slot of its jr ra */
  printf("patched seven %d\n", seven());
  code[1] = old;
  printf("restored seven %d\n", seven());

  __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
  sr &= ~0x701u;
  sw_interrupt(sr, 0);
  sw_interrupt(sr, 1);

  for (i = 0; i < 4; ++i) vec[i] = saved[i];
  exit_critical_section();
  printf("done\n");
  return 0;
}
