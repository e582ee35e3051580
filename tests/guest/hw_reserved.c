/* The instruction words the console's CPU refuses, measured as a hardware
   test program does: every primary opcode and SPECIAL function code the
   opcode tables mark as not used, the REGIMM forms that are no branch, the
   COP0 and COP2 forms the coprocessors do not have, and the coprocessors
   the console lacks with their loads and stores (and COP0's loads, stores
   and branches). Each word runs once on its own and once in the delay slot
   of a taken branch, with the exception vector pointed at a handler that
   records EPC, Cause and BadVaddr and resumes after the case. The program
   compares each exception with the one the console raises (Reserved
   Instruction, code 10, or Coprocessor Unusable, code 11, naming its
   coprocessor in Cause bits 28-29), EPC with the word (or the branch, with
   BD set, in a delay slot), and checks that neither the fall-through nor
   the branch target ran and BadVaddr kept its value; it prints one line
   per group and one per word that differs. COP0 commands other than RFE
   and the TLB operations run without an exception. */
#include "bios_calls.h"

/* Ties printf to function 3F of the BIOS call table at A0. The result lines are printed while
   rsv_handler still owns the exception vector. */
BIOS_CALL(printf, 0xA0, 0x3F);
int printf(const char* fmt, ...);

/* Shared between the assembly handler and the C code: volatile because the handler changes them
   behind the compiler's back, and not static because the assembly refers to them by name. Each
   case stores exc_resume before its word runs, since the handler jumps there whatever the cause
   was. exc_count is never reset; callers take a copy and compare the difference. */
volatile u32 exc_epc, exc_cause, exc_badv, exc_count, exc_resume;

/* Records EPC, Cause and BadVaddr, then resumes at exc_resume. */
__asm__(
    ".set noreorder\n"
    ".globl rsv_handler\n"
    "rsv_handler:\n"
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
/* Declared as an array so that the bare name is the handler's address. The handler touches no
   general registers but k0 and k1, so a case finds its marks register as it left it. */
extern char rsv_handler[];

/* The groups of words, each with the exception the console raises for it:
   X(group, name, word, code, coprocessor). */
#define GROUP_PRIMARY 0
/* The group numbers index kGroups and the total, ok and ok_slot arrays in main, so they must stay
   dense from 0 to 5; a new group needs those arrays and the final loop enlarged. */
#define GROUP_SPECIAL 1
#define GROUP_REGIMM 2
#define GROUP_COP0 3
#define GROUP_COP2 4
#define GROUP_ABSENT 5

/* One list expanded twice, by CASES into functions and by ROW into table rows, so the two cannot
   drift apart. Names must be unique because they become global labels. The tested field is the top
   six bits for primary opcodes (0x50000000 >> 26 = 14 hex), the low six for SPECIAL, bits 16-20
   for REGIMM and bits 21-25 for the COP0 and COP2 rs forms. REGIMM words carry offset 1: if one
   did branch in the plain case, it would land at site + 8, the ori that sets mark 2, and so be
   noticed just like a fall-through. */
#define WORDS(X)                                     \
  X(GROUP_PRIMARY, p14, 0x50000000, 10, 0)           \
  X(GROUP_PRIMARY, p15, 0x54000000, 10, 0)           \
  X(GROUP_PRIMARY, p16, 0x58000000, 10, 0)           \
  X(GROUP_PRIMARY, p17, 0x5C000000, 10, 0)           \
  X(GROUP_PRIMARY, p18, 0x60000000, 10, 0)           \
  X(GROUP_PRIMARY, p19, 0x64000000, 10, 0)           \
  X(GROUP_PRIMARY, p1a, 0x68000000, 10, 0)           \
  X(GROUP_PRIMARY, p1b, 0x6C000000, 10, 0)           \
  X(GROUP_PRIMARY, p1c, 0x70000000, 10, 0)           \
  X(GROUP_PRIMARY, p1d, 0x74000000, 10, 0)           \
  X(GROUP_PRIMARY, p1e, 0x78000000, 10, 0)           \
  X(GROUP_PRIMARY, p1f, 0x7C000000, 10, 0)           \
  X(GROUP_PRIMARY, p27, 0x9C000000, 10, 0)           \
  X(GROUP_PRIMARY, p2c, 0xB0000000, 10, 0)           \
  X(GROUP_PRIMARY, p2d, 0xB4000000, 10, 0)           \
  X(GROUP_PRIMARY, p2f, 0xBC000000, 10, 0)           \
  X(GROUP_PRIMARY, p34, 0xD0000000, 10, 0)           \
  X(GROUP_PRIMARY, p35, 0xD4000000, 10, 0)           \
  X(GROUP_PRIMARY, p36, 0xD8000000, 10, 0)           \
  X(GROUP_PRIMARY, p37, 0xDC000000, 10, 0)           \
  X(GROUP_PRIMARY, p3c, 0xF0000000, 10, 0)           \
  X(GROUP_PRIMARY, p3d, 0xF4000000, 10, 0)           \
  X(GROUP_PRIMARY, p3e, 0xF8000000, 10, 0)           \
  X(GROUP_PRIMARY, p3f, 0xFC000000, 10, 0)           \
  X(GROUP_SPECIAL, s01, 0x00631801, 10, 0)           \
  X(GROUP_SPECIAL, s05, 0x00631805, 10, 0)           \
  X(GROUP_SPECIAL, s0a, 0x0063180A, 10, 0)           \
  X(GROUP_SPECIAL, s0b, 0x0063180B, 10, 0)           \
  X(GROUP_SPECIAL, s0e, 0x0063180E, 10, 0)           \
  X(GROUP_SPECIAL, s0f, 0x0063180F, 10, 0)           \
  X(GROUP_SPECIAL, s14, 0x00631814, 10, 0)           \
  X(GROUP_SPECIAL, s15, 0x00631815, 10, 0)           \
  X(GROUP_SPECIAL, s16, 0x00631816, 10, 0)           \
  X(GROUP_SPECIAL, s17, 0x00631817, 10, 0)           \
  X(GROUP_SPECIAL, s1c, 0x0063181C, 10, 0)           \
  X(GROUP_SPECIAL, s1d, 0x0063181D, 10, 0)           \
  X(GROUP_SPECIAL, s1e, 0x0063181E, 10, 0)           \
  X(GROUP_SPECIAL, s1f, 0x0063181F, 10, 0)           \
  X(GROUP_SPECIAL, s28, 0x00631828, 10, 0)           \
  X(GROUP_SPECIAL, s29, 0x00631829, 10, 0)           \
  X(GROUP_SPECIAL, s2c, 0x0063182C, 10, 0)           \
  X(GROUP_SPECIAL, s2d, 0x0063182D, 10, 0)           \
  X(GROUP_SPECIAL, s2e, 0x0063182E, 10, 0)           \
  X(GROUP_SPECIAL, s2f, 0x0063182F, 10, 0)           \
  X(GROUP_SPECIAL, s30, 0x00631830, 10, 0)           \
  X(GROUP_SPECIAL, s31, 0x00631831, 10, 0)           \
  X(GROUP_SPECIAL, s32, 0x00631832, 10, 0)           \
  X(GROUP_SPECIAL, s33, 0x00631833, 10, 0)           \
  X(GROUP_SPECIAL, s34, 0x00631834, 10, 0)           \
  X(GROUP_SPECIAL, s35, 0x00631835, 10, 0)           \
  X(GROUP_SPECIAL, s36, 0x00631836, 10, 0)           \
  X(GROUP_SPECIAL, s37, 0x00631837, 10, 0)           \
  X(GROUP_SPECIAL, s38, 0x00631838, 10, 0)           \
  X(GROUP_SPECIAL, s39, 0x00631839, 10, 0)           \
  X(GROUP_SPECIAL, s3a, 0x0063183A, 10, 0)           \
  X(GROUP_SPECIAL, s3b, 0x0063183B, 10, 0)           \
  X(GROUP_SPECIAL, s3c, 0x0063183C, 10, 0)           \
  X(GROUP_SPECIAL, s3d, 0x0063183D, 10, 0)           \
  X(GROUP_SPECIAL, s3e, 0x0063183E, 10, 0)           \
  X(GROUP_SPECIAL, s3f, 0x0063183F, 10, 0)           \
  X(GROUP_REGIMM, r02, 0x04020001, 10, 0)            \
  X(GROUP_REGIMM, r03, 0x04030001, 10, 0)            \
  X(GROUP_REGIMM, r04, 0x04040001, 10, 0)            \
  X(GROUP_REGIMM, r05, 0x04050001, 10, 0)            \
  X(GROUP_REGIMM, r06, 0x04060001, 10, 0)            \
  X(GROUP_REGIMM, r07, 0x04070001, 10, 0)            \
  X(GROUP_REGIMM, r08, 0x04080001, 10, 0)            \
  X(GROUP_REGIMM, r09, 0x04090001, 10, 0)            \
  X(GROUP_REGIMM, r0a, 0x040A0001, 10, 0)            \
  X(GROUP_REGIMM, r0b, 0x040B0001, 10, 0)            \
  X(GROUP_REGIMM, r0c, 0x040C0001, 10, 0)            \
  X(GROUP_REGIMM, r0d, 0x040D0001, 10, 0)            \
  X(GROUP_REGIMM, r0e, 0x040E0001, 10, 0)            \
  X(GROUP_REGIMM, r0f, 0x040F0001, 10, 0)            \
  X(GROUP_REGIMM, r12, 0x04120001, 10, 0)            \
  X(GROUP_REGIMM, r13, 0x04130001, 10, 0)            \
  X(GROUP_REGIMM, r14, 0x04140001, 10, 0)            \
  X(GROUP_REGIMM, r15, 0x04150001, 10, 0)            \
  X(GROUP_REGIMM, r16, 0x04160001, 10, 0)            \
  X(GROUP_REGIMM, r17, 0x04170001, 10, 0)            \
  X(GROUP_REGIMM, r18, 0x04180001, 10, 0)            \
  X(GROUP_REGIMM, r19, 0x04190001, 10, 0)            \
  X(GROUP_REGIMM, r1a, 0x041A0001, 10, 0)            \
  X(GROUP_REGIMM, r1b, 0x041B0001, 10, 0)            \
  X(GROUP_REGIMM, r1c, 0x041C0001, 10, 0)            \
  X(GROUP_REGIMM, r1d, 0x041D0001, 10, 0)            \
  X(GROUP_REGIMM, r1e, 0x041E0001, 10, 0)            \
  X(GROUP_REGIMM, r1f, 0x041F0001, 10, 0)            \
  X(GROUP_COP0, c_rs01, 0x40200000, 10, 0)           \
  X(GROUP_COP0, c_rs03, 0x40600000, 10, 0)           \
  X(GROUP_COP0, c_rs05, 0x40A00000, 10, 0)           \
  X(GROUP_COP0, c_rs07, 0x40E00000, 10, 0)           \
  X(GROUP_COP0, c_rs09, 0x41200000, 10, 0)           \
  X(GROUP_COP0, c_rs0a, 0x41400000, 10, 0)           \
  X(GROUP_COP0, c_rs0b, 0x41600000, 10, 0)           \
  X(GROUP_COP0, c_rs0c, 0x41800000, 10, 0)           \
  X(GROUP_COP0, c_rs0d, 0x41A00000, 10, 0)           \
  X(GROUP_COP0, c_rs0e, 0x41C00000, 10, 0)           \
  X(GROUP_COP0, c_rs0f, 0x41E00000, 10, 0)           \
  X(GROUP_COP0, c_tlbr, 0x42000001, 10, 0)           \
  X(GROUP_COP0, c_tlbwi, 0x42000002, 10, 0)          \
  X(GROUP_COP0, c_tlbwr, 0x42000006, 10, 0)          \
  X(GROUP_COP0, c_tlbp, 0x42000008, 10, 0)           \
  X(GROUP_COP0, c_mf00, 0x40000000, 10, 0)           \
  X(GROUP_COP0, c_mf01, 0x40000800, 10, 0)           \
  X(GROUP_COP0, c_mf02, 0x40001000, 10, 0)           \
  X(GROUP_COP0, c_mf04, 0x40002000, 10, 0)           \
  X(GROUP_COP0, c_mf10, 0x40005000, 10, 0)           \
  X(GROUP_COP0, c_cf00, 0x40400000, 10, 0)           \
  X(GROUP_COP0, c_cf0f, 0x40407800, 10, 0)           \
  X(GROUP_COP0, c_bc0f, 0x41000001, 11, 0)           \
  X(GROUP_COP0, c_bc0t, 0x41010001, 11, 0)           \
  X(GROUP_COP2, g_rs01, 0x48200000, 10, 0)           \
  X(GROUP_COP2, g_rs03, 0x48600000, 10, 0)           \
  X(GROUP_COP2, g_rs05, 0x48A00000, 10, 0)           \
  X(GROUP_COP2, g_rs07, 0x48E00000, 10, 0)           \
  X(GROUP_COP2, g_rs08, 0x49000001, 10, 0)           \
  X(GROUP_COP2, g_rs09, 0x49200000, 10, 0)           \
  X(GROUP_COP2, g_rs0a, 0x49400000, 10, 0)           \
  X(GROUP_COP2, g_rs0b, 0x49600000, 10, 0)           \
  X(GROUP_COP2, g_rs0c, 0x49800000, 10, 0)           \
  X(GROUP_COP2, g_rs0d, 0x49A00000, 10, 0)           \
  X(GROUP_COP2, g_rs0e, 0x49C00000, 10, 0)           \
  X(GROUP_COP2, g_rs0f, 0x49E00000, 10, 0)           \
  X(GROUP_ABSENT, a_cop1, 0x44000000, 11, 1)         \
  X(GROUP_ABSENT, a_cop3, 0x4C000000, 11, 3)         \
  X(GROUP_ABSENT, a_lwc0, 0xC0000000, 11, 0)         \
  X(GROUP_ABSENT, a_lwc1, 0xC4000000, 11, 1)         \
  X(GROUP_ABSENT, a_lwc3, 0xCC000000, 11, 3)         \
  X(GROUP_ABSENT, a_swc0, 0xE0000000, 11, 0)         \
  X(GROUP_ABSENT, a_swc1, 0xE4000000, 11, 1)         \
  X(GROUP_ABSENT, a_swc3, 0xEC000000, 11, 3)

/* The word at a labelled site; marks bit 1 when the word fell through. */
#define PLAIN_CASE(name, word)                   \
  extern char name##_site[];                     \
  static u32 name##_plain(void) {                \
    u32 marks = 0;                               \
    __asm__ volatile(                            \
        ".set noreorder\n"                       \
        "  la $t0, 9f\n"                         \
        "  la $t1, exc_resume\n"                 \
        "  sw $t0, 0($t1)\n"                     \
        ".globl " #name "_site\n"                \
        #name "_site:\n"                         \
        "  .word " #word "\n"                    \
        "  nop\n"                                \
        "  ori %0, %0, 2\n"                      \
        "9:\n"                                   \
        ".set reorder\n"                         \
        : "+r"(marks)                            \
        :                                        \
        : "t0", "t1", "memory");                 \
    return marks;                                \
  }

/* The word in the delay slot of a taken branch; marks bit 0 when the
   branch target ran, bit 1 when the word after the slot did. */
#define SLOT_CASE(name, word)                    \
  extern char name##_branch[];                   \
  static u32 name##_slot(void) {                 \
    u32 marks = 0;                               \
    __asm__ volatile(                            \
        ".set noreorder\n"                       \
        "  la $t0, 9f\n"                         \
        "  la $t1, exc_resume\n"                 \
        "  sw $t0, 0($t1)\n"                     \
        ".globl " #name "_branch\n"              \
        #name "_branch:\n"                       \
        "  beq $zero, $zero, 8f\n"               \
        "  .word " #word "\n"                    \
        "  ori %0, %0, 2\n"                      \
        "8:\n"                                   \
        "  ori %0, %0, 1\n"                      \
        "9:\n"                                   \
        ".set reorder\n"                         \
        : "+r"(marks)                            \
        :                                        \
        : "t0", "t1", "memory");                 \
    return marks;                                \
  }

/* Only the name and the word matter here; group, code and cop are taken because WORDS passes five
   arguments, and ROW uses them. */
#define CASES(group, name, word, code, cop) PLAIN_CASE(name, word) SLOT_CASE(name, word)
/* Must stand before kCases, whose rows take the addresses of the functions and labels defined
   here. */
WORDS(CASES)

struct Case {
  /* code is the value expected in Cause bits 2-6. cop is compared only when code is 11; rows with
     code 10 carry 0 as a filler. */
  u32 group, word, code, cop;
  /* Both functions return their marks: 0 means the exception came and the handler skipped straight
     to the end of the case. */
  u32 (*plain)(void);
  u32 (*slot)(void);
  /* Addresses to compare with EPC: the word itself for the plain case, but the branch before it
     for the delay slot case, because the CPU reports the branch when BD is set. */
  const char* site;
  const char* branch;
};

/* The order must follow the fields of struct Case. The trailing comma lets the expansions sit side
   by side as array elements, and the pasted suffixes must match those in PLAIN_CASE and SLOT_CASE. */
#define ROW(group, name, word, code, cop) {group, word, code, cop, name##_plain, name##_slot, name##_site, name##_branch},
static const struct Case kCases[] = {WORDS(ROW)};

/* Indexed by the GROUP_ numbers, so the order of the strings is fixed by them. The texts are
   written by hand and need updating when WORDS changes. */
static const char* const kGroups[6] = {
    "primary opcodes 14-1F 27 2C 2D 2F 34-37 3C-3F",
    "SPECIAL functions 01 05 0A 0B 0E 0F 14-17 1C-1F 28 29 2C-3F",
    "REGIMM forms other than BLTZ BGEZ BLTZAL BGEZAL",
    "COP0 rs forms, TLB operations, reads of registers 0-2 4 10 and the control registers, BC0F BC0T",
    "COP2 forms other than the moves and commands",
    "COP1, COP3 and LWC/SWC 0, 1, 3",
};

/* Whether the last case raised exactly the expected exception at epc. */
static int raised_as(const struct Case* c, u32 count_before, u32 epc, u32 bd, u32 badv, u32 marks) {
  /* One copy of the volatile value, so that all the tests below look at the same Cause. */
  const u32 cause = exc_cause;
  /* The count must rise by exactly one: no exception and a repeated one both fail. BD is Cause bit
     31, hence the plain shift against 0 or 1. */
  if (exc_count != count_before + 1 || marks != 0 || exc_epc != epc || (cause >> 31) != bd) return 0;
  /* Example: COP3 unusable outside a delay slot gives 3000002C in the fields tested here; 2C >> 2
     is code 11, the top bit is 0 and bits 28-29 hold 3. In a delay slot the same fields read
     B000002C. */
  if (((cause >> 2) & 31) != c->code || exc_badv != badv) return 0;
  /* The coprocessor number is meaningful only for Coprocessor Unusable, so for code 10 those bits
     are left uncompared. */
  if (c->code == 11 && ((cause >> 28) & 3) != c->cop) return 0;
  return 1;
}

/* COP0 commands that run: a word at a labelled site followed by a marker. */
#define RUNS_CASE(name, word)                    \
  static u32 name(void) {                        \
    u32 marks = 0;                               \
    __asm__ volatile(                            \
        ".set noreorder\n"                       \
        "  la $t0, 9f\n"                         \
        "  la $t1, exc_resume\n"                 \
        "  sw $t0, 0($t1)\n"                     \
        "  .word " #word "\n"                    \
        "  nop\n"                                \
        "  ori %0, %0, 2\n"                      \
        "9:\n"                                   \
        ".set reorder\n"                         \
        : "+r"(marks)                            \
        :                                        \
        : "t0", "t1", "memory");                 \
    return marks;                                \
  }
/* These return 2 when the word and the nop after it ran through, 0 when an exception sent the
   handler to the end. Unlike PLAIN_CASE they define no global label, as EPC is not compared. RFE
   itself is 42000010, one bit away from the third word. */
RUNS_CASE(runs_43e00000, 0x43E00000)
RUNS_CASE(runs_42000000, 0x42000000)
RUNS_CASE(runs_42000011, 0x42000011)

int main(void) {
  /* The general exception vector of the R3000 in RAM, seen through the cached kernel segment. */
  volatile u32* vec = (volatile u32*)0x80000080;
  /* saved keeps the first 16 bytes at the vector, put back at the end. badv and sr are the
     reference values that the tests must leave unchanged. */
  u32 saved[4], i, g, badv, sr;
  /* Tallies by group: words tried, then words that matched alone and in a delay slot. */
  u32 total[6] = {0}, ok[6] = {0}, ok_slot[6] = {0};
  /* Comes before the vector is replaced: an interrupt reaching rsv_handler would be counted as an
     exception and resume at whatever exc_resume held. */
  enter_critical_section();
  /* The copy has to be taken before the next call overwrites the vector. */
  for (i = 0; i < 4; ++i) saved[i] = vec[i];
  guest_install_vector(rsv_handler);
  /* Coprocessor register 8 is BadVaddr. The nop fills the delay before the value of an mfc0 can be
     used. Only address errors should change this register, so one reading serves every case. */
  __asm__ volatile("mfc0 %0, $8\n\tnop" : "=r"(badv));

  for (i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
    const struct Case* c = &kCases[i];
    u32 before = exc_count, marks;
    /* Counted once per word, as the denominator for both the plain and the delay slot tally. */
    ++total[c->group];
    /* Cleared so that values left by the previous case cannot pass for this one's; if nothing is
       raised, the line printed below shows zeros for code and EPC. */
    exc_cause = 0;
    exc_epc = 0;
    /* The call sets exc_resume itself before reaching the word. */
    marks = c->plain();
    if (raised_as(c, before, (u32)c->site, 0, badv, marks)) {
      ++ok[c->group];
    } else {
      /* A word that simply executes shows count 0 and ran 2. */
      printf("%08X: count %u code %u cop %u epc %08X bd %u ran %u\n", c->word, exc_count - before,
             (exc_cause >> 2) & 31, (exc_cause >> 28) & 3, exc_epc, exc_cause >> 31, marks);
    }
    /* Taken again because the plain run has normally raised the count by one. */
    before = exc_count;
    exc_cause = 0;
    exc_epc = 0;
    marks = c->slot();
    /* The expected EPC is now the branch, with BD set. */
    if (raised_as(c, before, (u32)c->branch, 1, badv, marks)) {
      ++ok_slot[c->group];
    } else {
      /* Here a word that executes quietly shows ran 1, since the taken branch reaches its target;
         ran 3 would mean that the branch was not taken and both markers ran. */
      printf("%08X in a delay slot: count %u code %u cop %u epc %08X bd %u ran %u\n", c->word, exc_count - before,
             (exc_cause >> 2) & 31, (exc_cause >> 28) & 3, exc_epc, exc_cause >> 31, marks);
    }
  }
  /* A group behaves as the console does when both of its tallies equal its total. */
  for (g = 0; g < 6; ++g) {
    printf("%s: %u of %u as the console, %u of %u in a delay slot\n", kGroups[g], ok[g], total[g], ok_slot[g],
           total[g]);
  }

  /* The other COP0 commands: no exception, the next word runs, SR (which
     RFE would change) kept. */
  __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
  /* The finished loop index is borrowed to hold the exception count from before the three
     commands. */
  i = exc_count;
  /* The shift turns mark 2 into 1, so "ran on 1" means that the code after the word was reached. */
  printf("cop0 43E00000: exceptions %u ran on %u\n", exc_count - i, runs_43e00000() >> 1);
  printf("cop0 42000000: exceptions %u ran on %u\n", exc_count - i, runs_42000000() >> 1);
  printf("cop0 42000011: exceptions %u ran on %u\n", exc_count - i, runs_42000011() >> 1);
  {
    u32 sr_after;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr_after));
    /* Compares the whole register. RFE would pop the interrupt and mode bits, copying bits 2-5 of
       SR down to bits 0-3. */
    printf("sr kept %u\n", sr_after == sr);
  }

  /* Done while still in the critical section, so that the first interrupt let in afterwards finds
     the original vector code and not rsv_handler. */
  for (i = 0; i < 4; ++i) vec[i] = saved[i];
  exit_critical_section();
  return 0;
}
