/* Exceptions the way a hardware test program measures them: COP0 words the
   console does not implement (TLB operations, other commands, unused rs
   forms, BC0F) and instruction fetches from the scratchpad and the I/O
   ports. Each case points the exception vector at its own handler, runs the
   word, and prints the exception code, whether EPC is the expected address
   and the branch-delay bit. The fetches come first: the recompiler follows
   the program only up to the first word it leaves to the interpreter, so
   the jumps to the scratchpad and the I/O ports leave compiled code. */
#include "bios_calls.h"

BIOS_CALL(printf, 0xA0, 0x3F);
int printf(const char* fmt, ...);

volatile u32 exc_epc, exc_cause, exc_badv, exc_count, exc_resume;

/* Records EPC, Cause and BadVaddr, then resumes at exc_resume. */
__asm__(
    ".set noreorder\n"
    ".globl hw_handler\n"
    "hw_handler:\n"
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
extern char hw_handler[];

/* One COP0 word at a labelled site; marks bit 1 when the word fell through. */
#define COP0_CASE(name, word)                        \
  extern char name##_site[];                         \
  static u32 name(void) {                            \
    u32 marks = 0;                                   \
    __asm__ volatile(                                \
        ".set noreorder\n"                           \
        "  la $t0, 9f\n"                             \
        "  la $t1, exc_resume\n"                     \
        "  sw $t0, 0($t1)\n"                         \
        ".globl " #name "_site\n"                    \
        #name "_site:\n"                             \
        "  .word " #word "\n"                        \
        "  nop\n"                                    \
        "  ori %0, %0, 2\n"                          \
        "9:\n"                                       \
        ".set reorder\n"                             \
        : "+r"(marks)                                \
        :                                            \
        : "t0", "t1", "memory");                     \
    return marks;                                    \
  }

COP0_CASE(c_tlbr, 0x42000001)
COP0_CASE(c_tlbwi, 0x42000002)
COP0_CASE(c_tlbwr, 0x42000006)
COP0_CASE(c_tlbp, 0x42000008)
COP0_CASE(c_cmd11, 0x42000011)
COP0_CASE(c_rs1, 0x40200000)
COP0_CASE(c_bc0f, 0x41000001)

/* A reserved COP0 word in the delay slot of a taken branch: EPC is the
   branch, BD is set, and neither the target nor the fall-through runs. */
extern char c_slot_branch[];
static u32 c_slot(void) {
  u32 marks = 0;
  __asm__ volatile(
      ".set noreorder\n"
      "  la $t0, 9f\n"
      "  la $t1, exc_resume\n"
      "  sw $t0, 0($t1)\n"
      ".globl c_slot_branch\n"
      "c_slot_branch:\n"
      "  beq $zero, $zero, 8f\n"
      "  .word 0x42000008\n"
      "  ori %0, %0, 2\n"
      "8:\n"
      "  ori %0, %0, 1\n"
      "9:\n"
      ".set reorder\n"
      : "+r"(marks)
      :
      : "t0", "t1", "memory");
  return marks;
}

/* A jump to target; marks bit 0 when the code there came back. */
static u32 jump_to(u32 target) {
  u32 marks = 0;
  __asm__ volatile(
      ".set noreorder\n"
      "  la $t0, 9f\n"
      "  la $t1, exc_resume\n"
      "  sw $t0, 0($t1)\n"
      "  la $ra, 8f\n"
      "  jr %1\n"
      "  nop\n"
      "8:\n"
      "  ori %0, %0, 1\n"
      "9:\n"
      ".set reorder\n"
      : "+r"(marks)
      : "r"(target)
      : "t0", "t1", "ra", "memory");
  return marks;
}

static void report(const char* what, u32 marks, u32 expected_epc) {
  printf("%s: code %u epc %s bd %u ran %u\n", what, (exc_cause >> 2) & 31,
         exc_epc == expected_epc ? "at site" : "elsewhere", exc_cause >> 31, marks);
  exc_cause = 0;
  exc_epc = 0;
}

int main(void) {
  volatile u32* vec = (volatile u32*)0x80000080;
  volatile u32* scratch = (volatile u32*)0x1F800000;
  u32 saved[4], i, count, badv;
  enter_critical_section();
  for (i = 0; i < 4; ++i) saved[i] = vec[i];
  guest_install_vector(hw_handler);

  /* jr ra; nop in the scratchpad: the console never runs it. */
  scratch[0] = 0x03E00008;
  scratch[1] = 0;
  __asm__ volatile("mfc0 %0, $8\n\tnop" : "=r"(badv));
  report("fetch from the scratchpad", jump_to(0x1F800000), 0x1F800000);
  printf("badvaddr kept: %u\n", exc_badv == badv);
  report("fetch from the scratchpad through kseg0", jump_to(0x9F800100), 0x9F800100);
  report("fetch from the I/O ports", jump_to(0x1F801000), 0x1F801000);
  report("fetch from the I/O ports through kseg1", jump_to(0xBF801810), 0xBF801810);

  report("tlbr", c_tlbr(), (u32)c_tlbr_site);
  report("tlbwi", c_tlbwi(), (u32)c_tlbwi_site);
  report("tlbwr", c_tlbwr(), (u32)c_tlbwr_site);
  report("tlbp", c_tlbp(), (u32)c_tlbp_site);
  report("cop0 command 11", c_cmd11(), (u32)c_cmd11_site);
  report("cop0 rs 1", c_rs1(), (u32)c_rs1_site);
  report("bc0f", c_bc0f(), (u32)c_bc0f_site);
  report("tlbp in a delay slot", c_slot(), (u32)c_slot_branch);

  count = exc_count;
  for (i = 0; i < 4; ++i) vec[i] = saved[i];
  exit_critical_section();
  printf("exceptions taken: %u\n", count);
  return 0;
}
