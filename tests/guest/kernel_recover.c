/* Recovering from exceptions the kernel does not resolve, as a program
   does on the console: it puts its own function in the A table's entry 40h
   in RAM (SystemErrorUnresolvedException), which the kernel calls after
   delivering the exception event F0000010h/1000h. The function reads the
   exception from the current thread's control block, moves EPC on and
   leaves through ReturnFromException (or simply returns); the program
   goes on with its registers as they were. The cases: an instruction bus
   error (a jump to the scratchpad), an address error (a misaligned load)
   and a reserved instruction (TLBR, which the console's COP0 lacks). At the
   end the kernel's own entry is put back, and one more address error ends
   the run with the kernel's line. */
#include "bios_calls.h"

BIOS_CALL(printf, 0xA0, 0x3F);
BIOS_CALL(OpenEvent, 0xB0, 0x08);
BIOS_CALL(TestEvent, 0xB0, 0x0B);
BIOS_CALL(EnableEvent, 0xB0, 0x0C);
BIOS_CALL(ReturnFromException, 0xB0, 0x17);
int printf(const char* fmt, ...);
u32 OpenEvent(u32 cls, u32 spec, u32 mode, void (*fn)(void));
u32 TestEvent(u32 ev);
u32 EnableEvent(u32 ev);
void ReturnFromException(void);

#define A_TABLE ((volatile u32*)0x80000200)
/* The thread control block's EPC and Cause words. */
#define TCB_EPC (0x88 / 4)
#define TCB_CAUSE (0x98 / 4)

volatile u32 s_code, s_epc, s_calls, s_resume, s_plain_return;

/* The program's A(40h): notes the exception and continues at s_resume. */
static void recover(void) {
  u32* tcb = **(u32***)0x80000108;
  s_code = (tcb[TCB_CAUSE] >> 2) & 31;
  s_epc = tcb[TCB_EPC];
  ++s_calls;
  tcb[TCB_EPC] = s_resume;
  if (!s_plain_return) ReturnFromException();
}

/* Each case sets s_resume to its label 9, puts 0x1234 in t3, faults at its
   labelled site and returns t3 as it found it after the recovery, with bit
   31 set when the code after the site ran: CASE_ENTER before the site,
   CASE_LEAVE after it. */
#define CASE_ENTER           \
  ".set noreorder\n"         \
  "  la $t0, 9f\n"           \
  "  la $t1, s_resume\n"     \
  "  sw $t0, 0($t1)\n"       \
  "  li $t3, 0x1234\n"
#define CASE_LEAVE           \
  "  lui $t4, 0x8000\n"      \
  "  or $t3, $t3, $t4\n"     \
  "9:\n"                     \
  "  move %0, $t3\n"         \
  ".set reorder\n"

extern char lw_site[], ri_site[];

static u32 case_fetch(u32 target) {
  u32 out;
  __asm__ volatile(
      CASE_ENTER
      "  la $ra, 8f\n"
      "  jr %1\n"
      "  nop\n"
      "8:\n"
      CASE_LEAVE
      : "=r"(out)
      : "r"(target)
      : "t0", "t1", "t3", "t4", "ra", "memory");
  return out;
}

static u32 case_misaligned_load(void) {
  static volatile u32 word[2];
  u32 out;
  __asm__ volatile(
      CASE_ENTER
      "  addiu $t2, %1, 1\n"
      ".globl lw_site\n"
      "lw_site:\n"
      "  lw $t4, 0($t2)\n"
      CASE_LEAVE
      : "=r"(out)
      : "r"(word)
      : "t0", "t1", "t2", "t3", "t4", "memory");
  return out;
}

static u32 case_reserved(void) {
  u32 out;
  __asm__ volatile(
      CASE_ENTER
      ".globl ri_site\n"
      "ri_site:\n"
      "  .word 0x42000001\n" /* tlbr */
      CASE_LEAVE
      : "=r"(out)
      :
      : "t0", "t1", "t3", "t4", "memory");
  return out;
}

static void report(const char* what, u32 ev, u32 out, u32 expected_epc) {
  printf("%s: code %u, epc %s, event %u, t3 %X, went on past the site %u\n", what, s_code,
         s_epc == expected_epc ? "at the site" : "elsewhere", TestEvent(ev), out & 0xFFFF, out >> 31);
}

int main(void) {
  volatile u32* scratch = (volatile u32*)0x1F800000;
  const u32 kernel_entry = A_TABLE[0x40];
  u32 ev;
  enter_critical_section();
  ev = OpenEvent(0xF0000010, 0x1000, 0x2000, 0);
  EnableEvent(ev);
  exit_critical_section();
  A_TABLE[0x40] = (u32)recover;

  /* jr ra; nop in the scratchpad: the console never runs it. */
  scratch[0] = 0x03E00008;
  scratch[1] = 0;
  report("bus error", ev, case_fetch(0x1F800000), 0x1F800000);
  report("address error", ev, case_misaligned_load(), (u32)lw_site);
  report("reserved instruction", ev, case_reserved(), (u32)ri_site);
  s_plain_return = 1;
  report("address error, the function returns", ev, case_misaligned_load(), (u32)lw_site);
  printf("calls %u\n", s_calls);

  A_TABLE[0x40] = kernel_entry;
  printf("kernel's entry again: address error at %08X\n", (u32)lw_site);
  case_misaligned_load();
  printf("not reached\n");
  return 0;
}
