/* Straight runs of words between branches whose timing an interpreter could
   work out per run instead of per word, and everything inside such a run
   that sees the exact cycle: root-counter reads (counter 2 on the system
   clock, so every read gives the cycle it is made on) between ALU words,
   RAM loads and stores; runs longer than the cycle batch, so that a device
   deadline falls inside them; a root-counter interrupt that comes due
   inside a run and is taken at its branch, its handler reading counter 0;
   multiplies and divides whose results the run waits for, with and without
   a counter read between (muldiv_waits: waits of none, one and several
   cycles after plain words; muldiv_in_slots: a multiply and the read of
   its result each in a branch's delay slot); a store that
   rewrites a later word of the run it is in, a loop that rewrites its own
   branch target, and a store made while an MTC0 of the same run isolates
   the cache; loops whose runs are checked once and then taken from their
   entries (checked_runs); runs of ALU words, RAM loads and stores only,
   whose timing an interpreter may take at once: runs that begin with a
   load still pending from the run before (loads_before_runs), runs that
   meet a device deadline or an interrupt, and runs whose loads and stores
   raise address errors (plain_runs, fault_runs); chains of such runs
   broken by a device deadline, an interrupt, a store into a run and a code
   change between two calls (chain_runs); chains whose runs end in a linking
   branch, a delay slot whose store is not plain and a jump through a
   register, long enough to pass the chain loop's debug-server turns
   (slot_ends); a short self loop of plain words that no bulk step takes,
   run for enough rounds that the interrupt check's full-poll turn (every
   16,384th quiet check) falls among its rounds (quiet_self_loop); loops
   whose runs end in a compare and the branch testing its result, with
   delay slots that overwrite or read the result and a slot store that
   leaves the plain path (fused_compares), and one whose store rewrites such
   a branch while its compare stays (fused_rewritten); loops of
   two runs of GTE moves and projections among plain words, one ending with
   a projection still running, the other's first read waiting for it, whose
   load or store leaves the plain RAM path on the last rounds after GTE
   words of the same run (a counter read, an address error, a scratchpad
   store) (gte_runs), loops of runs holding GTE words and multiplies
   together (gte_muldiv_runs), and a run that starts with the GTE busy for
   a different time each round (gte_busy_runs). Every
   counter value read is
   folded into the checksums the program prints, so a charge made on
   another word than the per-word step makes it changes them. */
#include "guest.h"

#define I_STAT (*(volatile u32*)0x1F801070)
#define I_MASK (*(volatile u32*)0x1F801074)
#define T0_COUNT (*(volatile u32*)0x1F801100)
#define T0_MODE (*(volatile u32*)0x1F801104)
#define T2_COUNT (*(volatile u32*)0x1F801120)
#define T2_MODE (*(volatile u32*)0x1F801124)
#define T2_TARGET (*(volatile u32*)0x1F801128)

volatile u32 irq_count, irq_sum, fault_count, fault_sum;
static u32 data[256];
/* Data on pages of its own, away from the code: stores there are plain. */
static u32 plain_data[1024] __attribute__((aligned(4096)));
/* Code written at run time, on a page of free RAM above the program and
   below its stack. */
#define code ((volatile u32*)0x80100000)

__asm__(
    ".set noreorder\n"
    ".globl run_irq_handler\n"
    "run_irq_handler:\n"
    /* An address error (load or store): counted with counter 0's value and
       the faulting word skipped. */
    "  mfc0 $k0, $13\n"
    "  nop\n"
    "  andi $k0, $k0, 0x78\n" /* code 4 or 5 */
    "  addiu $k0, $k0, -16\n"
    "  bnez $k0, 2f\n"
    "  nop\n"
    "  lui $k1, 0x1F80\n"
    "  lw $k0, 0x1100($k1)\n"
    "  la $k1, fault_sum\n"
    "  lw $k1, 0($k1)\n"
    "  nop\n"
    "  addu $k0, $k0, $k1\n"
    "  la $k1, fault_sum\n"
    "  sw $k0, 0($k1)\n"
    "  la $k1, fault_count\n"
    "  lw $k0, 0($k1)\n"
    "  nop\n"
    "  addiu $k0, $k0, 1\n"
    "  sw $k0, 0($k1)\n"
    "  mfc0 $k0, $14\n"
    "  nop\n"
    "  addiu $k0, $k0, 4\n"
    "  jr $k0\n"
    "  rfe\n"
    "2:\n"
    "  lui $k1, 0x1F80\n"
    "  lw $k0, 0x1100($k1)\n" /* counter 0: the cycle the handler runs on */
    "  la $k1, irq_sum\n"
    "  lw $k1, 0($k1)\n"
    "  nop\n"
    "  addu $k0, $k0, $k1\n"
    "  la $k1, irq_sum\n"
    "  sw $k0, 0($k1)\n"
    "  lui $k1, 0x1F80\n"
    "  li $k0, 0xFFBF\n" /* acknowledge IRQ 6 */
    "  sw $k0, 0x1070($k1)\n"
    "  la $k1, irq_count\n"
    "  lw $k0, 0($k1)\n"
    "  nop\n"
    "  addiu $k0, $k0, 1\n"
    "  sw $k0, 0($k1)\n"
    "  mfc0 $k0, $14\n"
    "  nop\n"
    "  jr $k0\n"
    "  rfe\n"
    ".set reorder\n");
extern char run_irq_handler[];

/* Counter reads between ALU words, RAM loads and stores: rounds of one run
   each, the reads at different places in it. */
static u32 reads_in_runs(u32 rounds) {
  u32 sum = 0;
  __asm__ volatile(
      ".set noreorder\n"
      "  lui $t9, 0x1F80\n"
      "1:\n"
      "  addiu $t0, %[sum], 3\n"
      "  lw $t1, 0x1120($t9)\n" /* counter 2 */
      "  sll $t2, $t0, 2\n"
      "  xor %[sum], %[sum], $t1\n"
      "  lw $t3, 0(%[data])\n"
      "  addu $t2, $t2, $t3\n"
      "  sw $t2, 4(%[data])\n"
      "  lw $t1, 0x1120($t9)\n"
      "  lw $t3, 0x1070($t9)\n" /* I_STAT */
      "  addu %[sum], %[sum], $t1\n"
      "  sll %[sum], %[sum], 1\n"
      "  addu %[sum], %[sum], $t3\n"
      "  addiu %[n], %[n], -1\n"
      "  bnez %[n], 1b\n"
      "  lw $t1, 0x1120($t9)\n" /* in the delay slot */
      "  addu %[sum], %[sum], $t1\n"
      ".set reorder\n"
      : [sum] "+r"(sum), [n] "+r"(rounds)
      : [data] "r"(data)
      : "t0", "t1", "t2", "t3", "t9", "memory");
  return sum;
}

/* Runs of 64 words and more (a cycle batch holds at most 63 cycles), so the
   batch closes, and a device deadline falls, inside the run; the counter is
   read at both ends. */
#define ALU8                     \
  "  addiu $t0, $t0, 1\n"        \
  "  xor $t1, $t1, $t0\n"        \
  "  sll $t2, $t1, 3\n"          \
  "  addu $t0, $t0, $t2\n"       \
  "  lw $t3, 8(%[data])\n"       \
  "  srl $t2, $t0, 5\n"          \
  "  addu $t1, $t1, $t3\n"       \
  "  sw $t1, 12(%[data])\n"
static u32 long_runs(u32 rounds) {
  u32 sum = 0;
  __asm__ volatile(
      ".set noreorder\n"
      "  lui $t9, 0x1F80\n"
      "  move $t0, $zero\n"
      "  move $t1, $zero\n"
      "1:\n"
      "  lw $t3, 0x1120($t9)\n"
      "  nop\n"
      "  addu %[sum], %[sum], $t3\n" ALU8 ALU8 ALU8 ALU8 ALU8 ALU8 ALU8 ALU8 ALU8 ALU8
      "  lw $t3, 0x1120($t9)\n"
      "  addu %[sum], %[sum], $t1\n"
      "  xor %[sum], %[sum], $t3\n"
      "  addiu %[n], %[n], -1\n"
      "  bnez %[n], 1b\n"
      "  addu %[sum], %[sum], $t0\n"
      ".set reorder\n"
      : [sum] "+r"(sum), [n] "+r"(rounds)
      : [data] "r"(data)
      : "t0", "t1", "t2", "t3", "t9", "memory");
  return sum;
}

/* Multiplies and divides inside runs, their results waited for a few words
   later, with counter reads around them. */
static u32 muldiv_in_runs(u32 rounds) {
  u32 sum = 7;
  __asm__ volatile(
      ".set noreorder\n"
      "  lui $t9, 0x1F80\n"
      "1:\n"
      "  addiu $t0, %[n], 77\n"
      "  mult $t0, %[sum]\n"
      "  addiu $t1, $t0, 5\n"
      "  lw $t3, 0x1120($t9)\n"
      "  mflo $t2\n"
      "  divu $t2, $t1\n"
      "  addu %[sum], %[sum], $t3\n"
      "  sll $t3, %[sum], 2\n"
      "  mfhi $t2\n"
      "  addu %[sum], %[sum], $t2\n"
      "  addiu %[n], %[n], -1\n"
      "  bnez %[n], 1b\n"
      "  addu %[sum], %[sum], $t3\n"
      ".set reorder\n"
      : [sum] "+r"(sum), [n] "+r"(rounds)
      :
      : "t0", "t1", "t2", "t3", "t9", "hi", "lo", "memory");
  return sum;
}

/* Counter 2 read into t5 before a loop and its difference from a read
   after the loop mixed into the sum (t9 holds the I/O base). */
#define COUNTER_BEFORE   \
  "  lui $t9, 0x1F80\n" \
  "  lw $t5, 0x1120($t9)\n"
#define COUNTER_AFTER               \
  "  lw $t3, 0x1120($t9)\n"         \
  "  nop\n"                         \
  "  subu $t3, $t3, $t5\n"          \
  "  xor %[sum], %[sum], $t3\n"

/* A loop of two runs whose multiply and whose read of its result are the
   delay slots of the runs' branches, among plain words only: the multiply's
   latency (7, 10 or 14 cycles) changes from round to round, so the read in
   the other run's delay slot waits a different time each round, with no
   counter read between; the counter is read before and after the loop. */
static u32 muldiv_in_slots(u32 rounds) {
  u32 sum = 0x5A5A;
  __asm__ volatile(
      COUNTER_BEFORE
      ".set noreorder\n"
      "  move $t2, $zero\n"
      "1:\n"
      "  addu %[sum], %[sum], $t2\n"
      "  andi $t1, %[n], 3\n"
      "  sll $t1, $t1, 3\n"
      "  sllv $t0, %[n], $t1\n"   /* 0-31 significant bits */
      "  b 2f\n"
      "  multu $t0, %[sum]\n"      /* in the first run's delay slot */
      "2:\n"
      "  addiu $t1, $t1, 1\n"
      "  xor $t4, $t1, %[n]\n"
      "  addiu %[n], %[n], -1\n"
      "  bnez %[n], 1b\n"
      "  mflo $t2\n"               /* in the second run's delay slot */
      "  addu %[sum], %[sum], $t2\n"
      "  xor %[sum], %[sum], $t4\n"
      ".set reorder\n"
      COUNTER_AFTER
      : [sum] "+r"(sum), [n] "+r"(rounds)
      :
      : "t0", "t1", "t2", "t3", "t4", "t5", "t9", "hi", "lo", "memory");
  return sum;
}

/* Multiplies and divides among plain words only, their results read after
   a fixed number of words while the operand's size (and so the multiply's
   latency: 7, 10 or 14 cycles) changes from round to round: the reads then
   wait for no cycle, for one cycle (which is taken from the unit, not
   charged) or for several, with no counter read between that would make
   the wait a call out; the counter is read before and after the loop. */
static u32 muldiv_waits(u32 rounds) {
  u32 sum = 0x1234;
  __asm__ volatile(
      COUNTER_BEFORE
      ".set noreorder\n"
      "1:\n"
      "  andi $t1, %[n], 3\n"
      "  sll $t1, $t1, 3\n"
      "  sllv $t0, %[n], $t1\n"     /* 0-31 significant bits */
      "  mult $t0, %[sum]\n"
      "  addiu $t1, $t1, 1\n"
      "  xor $t2, $t0, %[n]\n"
      "  addu $t2, $t2, $t1\n"
      "  sll $t2, $t2, 1\n"
      "  or $t2, $t2, $t1\n"
      "  mflo $t2\n"                /* six words after the multiply */
      "  multu $t2, $t0\n"
      "  addiu $t1, $t1, 3\n"
      "  addiu $t1, $t1, 3\n"
      "  addiu $t1, $t1, 3\n"
      "  addiu $t1, $t1, 3\n"
      "  addiu $t1, $t1, 3\n"
      "  addiu $t1, $t1, 3\n"
      "  addiu $t1, $t1, 3\n"
      "  addiu $t1, $t1, 3\n"
      "  mfhi $t4\n"                /* nine words after the multiply */
      "  addu %[sum], %[sum], $t2\n"
      "  divu $t4, $t1\n"
      "  addiu $t1, $t1, 1\n"
      "  mflo $t2\n"                /* a divide's long wait */
      "  addu %[sum], %[sum], $t4\n"
      "  addiu %[n], %[n], -1\n"
      "  bnez %[n], 1b\n"
      "  xor %[sum], %[sum], $t2\n"
      ".set reorder\n"
      COUNTER_AFTER
      : [sum] "+r"(sum), [n] "+r"(rounds)
      :
      : "t0", "t1", "t2", "t3", "t4", "t5", "t9", "hi", "lo", "memory");
  return sum;
}

/* Runs of ALU words, RAM loads and stores only, whose timing depends on
   loads issued before them: each round's first run begins with the load of
   the previous run's delay slot, or of the word before its branch, still
   pending, and which of them (or none) changes from round to round with the
   path taken. The counter is read before and after the loop only, so the
   runs themselves hold no I/O; the cycles they took are in the sum. */
static u32 loads_before_runs(u32 rounds) {
  u32 sum = 5;
  __asm__ volatile(
      ".set noreorder\n"
      COUNTER_BEFORE
      "  move $t1, $zero\n"
      "  move $t4, $zero\n"
      "1:\n"
      "  addu %[sum], %[sum], $t1\n" /* the load still pending at entry */
      "  sll $t2, %[sum], 1\n"
      "  addu %[sum], %[sum], $t4\n"
      "  xor %[sum], %[sum], $t2\n"
      "  andi $t3, %[n], 3\n"
      "  beqz $t3, 2f\n"
      "  addiu %[n], %[n], -1\n"
      "  sw %[sum], 16(%[data])\n"
      "  lw $t4, 8(%[data])\n" /* the word before the branch */
      "  bnez %[n], 1b\n"
      "  lw $t1, 4(%[data])\n" /* the delay slot */
      "  b 3f\n"
      "  nop\n"
      "2:\n"
      "  lw $t1, 12(%[data])\n"
      "  addiu $t4, $t4, 1\n"
      "  bnez %[n], 1b\n"
      "  nop\n"
      "3:\n"
      COUNTER_AFTER
      ".set reorder\n"
      : [sum] "+r"(sum), [n] "+r"(rounds)
      : [data] "r"(plain_data)
      : "t1", "t2", "t3", "t4", "t5", "t9", "memory");
  return sum;
}

/* A run of 26 words of ALU, RAM loads and stores without I/O (fewer cycles
   than a batch holds, more than are left before many device deadlines),
   and runs of it in which every eighth round a load or a store is
   misaligned: the address error is taken inside the run, its handler reads
   counter 0 and skips the word. */
#define PLAIN8                   \
  "  addiu $t0, $t0, 3\n"        \
  "  lw $t3, 20(%[data])\n"      \
  "  xor $t1, $t1, $t0\n"        \
  "  sll $t2, $t1, 2\n"          \
  "  addu $t0, $t0, $t3\n"       \
  "  sw $t2, 24(%[data])\n"      \
  "  srl $t2, $t0, 3\n"          \
  "  addu $t1, $t1, $t2\n"
static u32 plain_runs(u32 rounds) {
  u32 sum = 0;
  __asm__ volatile(
      ".set noreorder\n"
      COUNTER_BEFORE
      "  move $t0, $zero\n"
      "  move $t1, $zero\n"
      "1:\n" PLAIN8 PLAIN8 PLAIN8
      "  addiu %[n], %[n], -1\n"
      "  bnez %[n], 1b\n"
      "  addu %[sum], %[sum], $t1\n"
      COUNTER_AFTER
      ".set reorder\n"
      : [sum] "+r"(sum), [n] "+r"(rounds)
      : [data] "r"(plain_data)
      : "t0", "t1", "t2", "t3", "t5", "t9", "memory");
  return sum;
}

static u32 fault_runs(u32 rounds) {
  u32 sum = 0;
  __asm__ volatile(
      ".set noreorder\n"
      COUNTER_BEFORE
      "  move $t1, $zero\n"
      "1:\n"
      "  andi $t2, %[n], 7\n"
      "  sltiu $t2, $t2, 1\n" /* 1 every eighth round */
      "  addu $t3, %[data], $t2\n"
      "  lw $t4, 28(%[data])\n"
      "  addu %[sum], %[sum], $t4\n"
      "  lw $t4, 32($t3)\n" /* misaligned every eighth round */
      "  addiu $t1, $t1, 7\n"
      "  sll $t3, $t2, 1\n"
      "  addu $t3, %[data], $t3\n"
      "  sw $t1, 36($t3)\n" /* misaligned every eighth round */
      "  xor %[sum], %[sum], $t4\n"
      "  addiu %[n], %[n], -1\n"
      "  bnez %[n], 1b\n"
      "  addu %[sum], %[sum], $t1\n"
      COUNTER_AFTER
      ".set reorder\n"
      : [sum] "+r"(sum), [n] "+r"(rounds)
      : [data] "r"(plain_data)
      : "t1", "t2", "t3", "t4", "t5", "t9", "memory");
  return sum;
}

/* A run that rewrites a later word of itself: sw a1, 8(a0) replaces the
   word two ahead (addiu v0, v0, 2) with a1, an addiu v0 of another
   immediate each call. */
typedef u32 (*self_writer)(u32* at, u32 word, u32 v);
static u32 self_writes(u32 rounds) {
  code[0] = 0xAC850008u; /* sw a1, 8(a0) */
  code[1] = 0x24C20001u; /* addiu v0, a2, 1 */
  code[2] = 0x24420002u; /* addiu v0, v0, 2 (rewritten) */
  code[3] = 0x24420004u; /* addiu v0, v0, 4 */
  code[4] = 0x03E00008u; /* jr ra */
  code[5] = 0x00000000u;
  /* A loop that rewrites its own branch target every round, toggling it
     between addiu v0, v0, 1 and addiu v0, v0, 2 (a3 holds their xor). */
  volatile u32* loop = code + 64;
  loop[0] = 0x24420001u; /* 0: addiu v0, v0, 1 (rewritten) */
  loop[1] = 0xAC850000u; /* sw a1, 0(a0) */
  loop[2] = 0x24C6FFFFu; /* addiu a2, a2, -1 */
  loop[3] = 0x14C0FFFCu; /* bnez a2, 0 */
  loop[4] = 0x00A72826u; /* xor a1, a1, a3 */
  loop[5] = 0x03E00008u; /* jr ra */
  loop[6] = 0x00000000u;
  typedef u32 (*looper)(volatile u32* at, u32 word, u32 n, u32 flip);
  looper run_loop = (looper)(void*)loop;
  self_writer fn = (self_writer)(void*)code;
  u32 v = 0;
  for (u32 i = 0; i < rounds; ++i) {
    const u32 word = 0x24420000u | ((i * 37u) & 0x7FFFu); /* addiu v0, v0, imm */
    v = fn((u32*)code, word, v) ^ T2_COUNT;
    v += run_loop(loop, 0x24420002u, 20 + (i & 7), 0x24420001u ^ 0x24420002u) ^ T2_COUNT;
  }
  return v;
}

/* Loops whose runs the decoded step checks once and then takes word by
   word from their entries while no call out comes:
   - a loop whose store goes to free RAM on the page below (a plain store)
     every round but the last, and then to the addiu after it in the same
     run (a store into code, which the bus takes), so that the last round
     runs v0 += 3 instead of the immediate the loop began with; its words
     are written again, with another immediate, before every call;
   - a loop whose branch is the last word of its page, the delay slot on the
     next page, rewritten before every call.
   (A loop long enough for the instruction guard is in run_guard.c.) */
static u32 checked_runs(u32 round) {
  volatile u32* walk = code + 254;
  walk[0] = 0x00001021u;                     /* 254: addu v0, zero, zero */
  walk[1] = 0x00000000u;                     /* 255: nop */
  walk[2] = 0x2CA80002u;                     /* 256: sltiu t0, a1, 2 (the last round) */
  walk[3] = 0x00084023u;                     /* 257: subu t0, zero, t0 */
  walk[4] = 0x01074024u;                     /* 258: and t0, t0, a3 */
  walk[5] = 0x01044021u;                     /* 259: addu t0, t0, a0 */
  walk[6] = 0xAD060000u;                     /* 260: sw a2, 0(t0) */
  walk[7] = 0x24420001u + (round & 7);       /* 261: addiu v0, v0, 1 + (round & 7) */
  walk[8] = 0x24A5FFFFu;                     /* 262: addiu a1, a1, -1 */
  walk[9] = 0x14A0FFF8u;                     /* 263: bnez a1, 256 */
  walk[10] = 0x00000000u;                    /* 264: nop */
  walk[11] = 0x03E00008u;                    /* 265: jr ra */
  walk[12] = 0x00000000u;
  typedef u32 (*walker)(u32 at, u32 n, u32 word, u32 delta);
  const u32 n = 300;
  const u32 at = 0x800FF800u; /* free RAM on the page below: plain stores */
  const u32 w = ((walker)(void*)walk)(at, n, 0x24420003u, (u32)(code + 261) - at);
  guest_check("a run's own store rewrote its later word", w, (n - 1) * (1 + (round & 7)) + 3);
  u32 v = w ^ T2_COUNT;

  volatile u32* edge = code + 1020;
  edge[0] = 0x00001021u;                     /* 1020: addu v0, zero, zero */
  edge[1] = 0x24420001u;                     /* 1021: addiu v0, v0, 1 */
  edge[2] = 0x24A5FFFFu;                     /* 1022: addiu a1, a1, -1 */
  edge[3] = 0x14A0FFFDu;                     /* 1023: bnez a1, 1021 (the page's last word) */
  edge[4] = 0x24420000u | (round & 0xFFu);   /* 1024: addiu v0, v0, round (next page) */
  edge[5] = 0x03E00008u;                     /* 1025: jr ra */
  edge[6] = 0x00000000u;
  typedef u32 (*counter)(u32 unused, u32 n);
  v += ((counter)(void*)edge)(0, 50 + (round & 15)) ^ T2_COUNT;

  return v;
}

/* A chain of two runs per round, as an insertion sort's inner loop: run A
   ends in a branch not taken, run B in one taken back to A, both delay
   slots plain. Each call writes the loop afresh with another delay-slot
   word in B (a code change between two rounds of the chain), and in the
   round where a1 is 5 run A's store goes into run B's later word instead
   of the data word (a store into a run of the chain), so that B then adds
   7 instead of the loaded word. Long enough that device deadlines (and,
   with counter 2's interrupt on, interrupts) fall between and inside its
   runs. */
static u32 chain_runs(u32 round, u32 n) {
  volatile u32* c = code + 600;
  c[0] = 0x00001021u;                 /* 600: addu v0, zero, zero */
  c[1] = 0x00005021u;                 /* 601: addu t2, zero, zero */
  c[2] = 0x38A80005u;                 /* 602 (A): xori t0, a1, 5 */
  c[3] = 0x2D080001u;                 /* 603: sltiu t0, t0, 1 */
  c[4] = 0x00084023u;                 /* 604: subu t0, zero, t0 */
  c[5] = 0x01074024u;                 /* 605: and t0, t0, a3 */
  c[6] = 0x01044021u;                 /* 606: addu t0, t0, a0 */
  c[7] = 0xAD060000u;                 /* 607: sw a2, 0(t0) */
  c[8] = 0x10A00006u;                 /* 608: beqz a1, 615 (not taken) */
  c[9] = 0x24A5FFFFu;                 /* 609: addiu a1, a1, -1 */
  c[10] = 0x8C890000u;                /* 610 (B): lw t1, 0(a0) */
  c[11] = 0x254A0001u;                /* 611: addiu t2, t2, 1 */
  c[12] = 0x00491021u;                /* 612: addu v0, v0, t1 (rewritten) */
  c[13] = 0x14A0FFF4u;                /* 613: bnez a1, 602 */
  c[14] = 0x24420001u + (round & 7);  /* 614: addiu v0, v0, 1 + (round & 7) */
  c[15] = 0x004A1021u;                /* 615: addu v0, v0, t2 */
  c[16] = 0x03E00008u;                /* 616: jr ra */
  c[17] = 0x00000000u;
  typedef u32 (*chain)(u32 at, u32 n, u32 word, u32 delta);
  const u32 at = 0x800FF900u; /* free RAM on the page below: plain stores */
  const u32 add7 = 0x24420007u; /* addiu v0, v0, 7 */
  *(volatile u32*)at = add7;
  const u32 before = T2_COUNT;
  const u32 v = ((chain)(void*)c)(at, n, add7, (u32)(c + 12) - at);
  const u32 cycles = T2_COUNT - before;
  guest_check("a chain of runs with a store into its second run", v,
              (n - 5) * add7 + 5 * 7 + n * (1 + (round & 7)) + n);
  return v ^ (cycles * 0x9E3779B9u);
}

/* A chain of three runs per round whose ends the runs before them do not
   have: run A ends in a linking branch (bgezal), run B in a branch not taken
   whose delay slot stores, run C in a jump through a register whose delay
   slot loads (so C ends with a load pending into A). In the round
   where a1 is 5 B's delay-slot store goes to a word on the code's own page
   (a store that is not plain, in a delay slot). Long enough that the chain's
   count passes several debug-server turns. */
static u32 slot_ends(u32 n) {
  volatile u32* c = code + 700;
  c[0] = 0x00001021u;  /* 700: addu v0, zero, zero */
  c[1] = 0x03E0C821u;  /* 701: addu t9, ra, zero */
  c[2] = 0x8C890000u;  /* 702 (A): lw t1, 0(a0) */
  c[3] = 0x24A5FFFFu;  /* 703: addiu a1, a1, -1 */
  c[4] = 0x04110001u;  /* 704: bgezal zero, 706 */
  c[5] = 0x00491021u;  /* 705: addu v0, v0, t1 */
  c[6] = 0x38A80005u;  /* 706 (B): xori t0, a1, 5 */
  c[7] = 0x2D080001u;  /* 707: sltiu t0, t0, 1 */
  c[8] = 0x00084023u;  /* 708: subu t0, zero, t0 */
  c[9] = 0x01064024u;  /* 709: and t0, t0, a2 */
  c[10] = 0x01044021u; /* 710: addu t0, t0, a0 */
  c[11] = 0x10A00004u; /* 711: beqz a1, 716 (taken once, at the end) */
  c[12] = 0xAD020004u; /* 712: sw v0, 4(t0) */
  c[13] = 0x00451021u; /* 713 (C): addu v0, v0, a1 */
  c[14] = 0x00E00008u; /* 714: jr a3 (to A) */
  c[15] = 0x8C8B0000u; /* 715: lw t3, 0(a0) (pending into A) */
  c[16] = 0x03200008u; /* 716: jr t9 */
  c[17] = 0x00000000u;
  typedef u32 (*chain)(u32 at, u32 n, u32 delta, u32 a);
  const u32 at = 0x800FF940u;
  const u32 word = 0x1234567u;
  *(volatile u32*)at = word;
  c[40] = 0u;
  const u32 before = T2_COUNT;
  const u32 v = ((chain)(void*)c)(at, n, (u32)(c + 40) - 4 - at, (u32)(c + 2));
  const u32 cycles = T2_COUNT - before;
  guest_check("a chain of runs ending in a link, a slot store and a jump", v, n * word + n * (n - 1u) / 2u);
  guest_check("the slot store to the code page reached it", c[40] != 0u, 1);
  return v ^ (cycles * 0x9E3779B9u);
}

/* Loops whose runs end in a compare and the branch that tests its result
   against register 0, of every compare kind and both operand orders: a
   delay slot that overwrites the compare's result, one that shifts, a
   no-op, one that reads the result, and a store that leaves the plain RAM
   path on the last three rounds (to the scratchpad, base + delta); a run
   that begins with its compare; and a compare into register 0 before a
   branch on register 0. The counter read at the end sees the cycle the
   loop ends on. */
static u32 fused_compares(u32 n, u32 delta) {
  u32 sum = 0x1234u;
  u32* base = &plain_data[20];
  __asm__ volatile(
      ".set noreorder\n"
      "1:\n"
      "  sltiu $t9, %[n], 4\n"
      "  subu $t9, $zero, $t9\n"
      "  and $t9, $t9, %[delta]\n"
      "  addu $t7, %[base], $t9\n"
      "  addiu $t0, %[n], -3\n"
      "  sltu $t1, $t0, %[n]\n"
      "  bnez $t1, 2f\n"
      "  addiu $t1, $zero, 7\n" /* overwrites the compare's result */
      "  addu %[sum], %[sum], $t1\n"
      "2:\n"
      "  addu %[sum], %[sum], $t1\n"
      "  slti $t2, %[sum], 0\n"
      "  beq $zero, $t2, 3f\n"
      "  sll $t3, %[sum], 1\n"
      "  xor %[sum], %[sum], $t3\n"
      "3:\n"
      "  andi $t4, %[n], 7\n"
      "  sltiu $t5, $t4, 3\n"
      "  bne $t5, $zero, 4f\n"
      "  nop\n"
      "  addiu %[sum], %[sum], 5\n"
      "4:\n"
      "  slt $t6, $t4, %[n]\n" /* a run that begins with its compare */
      "  beqz $t6, 5f\n"
      "  sw %[sum], 0($t7)\n"
      "  addiu %[sum], %[sum], 1\n"
      "5:\n"
      "  slt $zero, %[n], $t4\n"
      "  bnez $zero, 1b\n"
      "  nop\n"
      "  addiu %[n], %[n], -1\n"
      "  sltu $t8, $zero, %[n]\n"
      "  bnez $t8, 1b\n"
      "  addu %[sum], %[sum], $t8\n" /* reads the compare's result */
      ".set reorder\n"
      : [sum] "+r"(sum), [n] "+r"(n)
      : [base] "r"(base), [delta] "r"(delta)
      : "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9", "memory");
  return sum ^ plain_data[20] ^ T2_COUNT;
}

/* A loop of three runs whose second ends in a compare and the branch that
   tests it (sltiu, then beq against register 0). In the round where a1 is
   5 the store of the first run rewrites that branch into a bne while the
   compare's word stays as it was, so the pair is another one from the
   next word on. Written afresh by every call. */
static u32 fused_rewritten(u32 n) {
  volatile u32* c = code + 800;
  c[0] = 0x00001021u;  /* 800: addu v0, zero, zero */
  c[1] = 0x38A80005u;  /* 801 (A): xori t0, a1, 5 */
  c[2] = 0x2D080001u;  /* 802: sltiu t0, t0, 1 */
  c[3] = 0x00084023u;  /* 803: subu t0, zero, t0 */
  c[4] = 0x01074024u;  /* 804: and t0, t0, a3 */
  c[5] = 0x01044021u;  /* 805: addu t0, t0, a0 */
  c[6] = 0xAD060000u;  /* 806: sw a2, 0(t0) */
  c[7] = 0x10A00008u;  /* 807: beqz a1, 816 */
  c[8] = 0x24A5FFFFu;  /* 808: addiu a1, a1, -1 */
  c[9] = 0x30A90003u;  /* 809 (B): andi t1, a1, 3 */
  c[10] = 0x2D2A0002u; /* 810: sltiu t2, t1, 2 */
  c[11] = 0x11400002u; /* 811: beqz t2, 814 (rewritten: bnez t2, 814) */
  c[12] = 0x24420001u; /* 812: addiu v0, v0, 1 */
  c[13] = 0x24420010u; /* 813: addiu v0, v0, 16 */
  c[14] = 0x14A0FFF2u; /* 814 (C): bnez a1, 801 */
  c[15] = 0x24420100u; /* 815: addiu v0, v0, 256 */
  c[16] = 0x03E00008u; /* 816: jr ra */
  c[17] = 0x00000000u;
  typedef u32 (*loop)(u32 at, u32 n, u32 word, u32 delta);
  const u32 at = 0x800FF980u; /* free RAM on the page below: plain stores */
  const u32 bne = 0x15400002u;
  const u32 before = T2_COUNT;
  const u32 v = ((loop)(void*)c)(at, n, bne, (u32)(c + 11) - at);
  const u32 cycles = T2_COUNT - before;
  u32 expect = 0, a1 = n;
  int rewritten = 0;
  do {
    if (a1 == 5) rewritten = 1;
    a1 -= 1;
    const int less = (a1 & 3) < 2;
    expect += 1;
    if (!(rewritten ? less : !less)) expect += 16;
    expect += 256;
  } while (a1 != 0);
  guest_check("a compare whose branch its own loop rewrites", v, expect);
  return v ^ (cycles * 0x9E3779B9u);
}

/* Stores on both sides of an MTC0 that isolates the cache in one run: the
   store made while isolated must not reach RAM. */
static u32 isolated_store(void) {
  u32 got;
  __asm__ volatile(
      ".set noreorder\n"
      "  li $t0, 1\n"
      "  sw $t0, 80(%[data])\n"
      "  lui $t1, 1\n"
      "  mtc0 $t1, $12\n" /* SR: isolate the cache */
      "  li $t0, 2\n"
      "  sw $t0, 80(%[data])\n"
      "  mtc0 $zero, $12\n"
      "  nop\n"
      "  lw %[got], 80(%[data])\n"
      "  nop\n"
      ".set reorder\n"
      : [got] "=r"(got)
      : [data] "r"(data)
      : "t0", "t1", "memory");
  return got;
}

/* A self loop of ALU words alone (no store, so no fill or copy): its rounds
   are steps of one chain of runs without their timing, tens of thousands of
   them, ended by the chain loop's turns and the interrupt check's poll turn
   alone. The counter read at the end sees the cycle it ends on. */
static u32 quiet_self_loop(u32 rounds) {
  u32 x = 0x12345678u;
  __asm__ volatile(
      ".set noreorder\n"
      "1:\n"
      "  srl $t0, %[x], 3\n"
      "  xor %[x], %[x], $t0\n"
      "  addiu %[n], %[n], -1\n"
      "  bnez %[n], 1b\n"
      "  addu %[x], %[x], %[n]\n"
      ".set reorder\n"
      : [x] "+r"(x), [n] "+r"(rounds)
      :
      : "t0");
  return x ^ T2_COUNT;
}

/* Rounds of two runs with GTE words: the first moves a vertex in, projects
   it, loads and stores a word, reads the result (waiting for the
   projection) and starts a second projection that still runs at its
   branch; the second reads a register at once (waiting for it) and works
   out the load's and store's addresses for the next round. On the last
   round the load address moves by load_delta and the store address by
   store_delta (to a counter, a misaligned address, the scratchpad), so
   that those words leave the plain RAM path after GTE words of their run.
   The counter read at the end sees the cycle the loop ends on. */
static u32 gte_runs(u32 rounds, u32 load_delta, u32 store_delta) {
  u32 sum = 0x2468u;
  CTC2(0, 0x0F0000F0u);
  CTC2(1, 0x00200FA0u);
  CTC2(2, 0xFF900030u);
  CTC2(3, 0x01000F80u);
  CTC2(4, 0x0F00u);
  CTC2(5, 25u);
  CTC2(6, 0xFFFFFFF0u);
  CTC2(7, 1800u);
  CTC2(24, 160u << 16);
  CTC2(25, 120u << 16);
  CTC2(26, 280u);
  __asm__ volatile(
      ".set noreorder\n"
      "  move $t1, $zero\n"
      "  move $t8, %[lb]\n"
      "  move $t7, %[sb]\n"
      "1:\n"
      "  mtc2 $t1, $0\n"
      "  mtc2 %[n], $1\n"
      "  .word 0x4A180001\n" /* RTPS */
      "  lw $t3, 0($t8)\n"
      "  mfc2 $t2, $14\n"
      "  addu %[sum], %[sum], $t3\n"
      "  sw $t2, 0($t7)\n"
      "  xor %[sum], %[sum], $t2\n"
      "  .word 0x4A180001\n"
      "  beq $zero, $zero, 2f\n"
      "  addu $t1, $t2, %[n]\n"
      "2:\n"
      "  mfc2 $t4, $9\n"
      "  sltiu $t5, %[n], 3\n"
      "  subu $t5, $zero, $t5\n"
      "  and $t6, $t5, %[dl]\n"
      "  addu $t8, %[lb], $t6\n"
      "  and $t6, $t5, %[ds]\n"
      "  addu $t7, %[sb], $t6\n"
      "  addu %[sum], %[sum], $t4\n"
      "  addiu %[n], %[n], -1\n"
      "  bnez %[n], 1b\n"
      "  sll %[sum], %[sum], 1\n"
      ".set reorder\n"
      : [sum] "+r"(sum), [n] "+r"(rounds)
      : [lb] "r"(&plain_data[8]), [sb] "r"(&plain_data[12]), [dl] "r"(load_delta), [ds] "r"(store_delta)
      : "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "memory");
  return sum ^ MFC2(14) ^ T2_COUNT;
}

/* A projection, then a short delay loop of 1-4 rounds, then a run whose
   first GTE move waits for what is left of the projection: that run starts
   in the same CPU timing state every round, with the GTE busy for 0 to 9
   more cycles. */
static u32 gte_busy_runs(u32 rounds) {
  u32 sum = 0x1357u;
  __asm__ volatile(
      ".set noreorder\n"
      "  move $t1, $zero\n"
      "1:\n"
      "  mtc2 %[n], $1\n"
      "  .word 0x4A180001\n" /* RTPS */
      "  andi $t0, %[n], 3\n"
      "  nop\n" /* the three runs' first words 6 and 9 words apart: three memo slots */
      "  beq $zero, $zero, 2f\n"
      "  addiu $t0, $t0, 1\n"
      "2:\n"
      "  addiu $t0, $t0, -1\n"
      "  bnez $t0, 2b\n"
      "  nop\n"
      "  mtc2 $t1, $0\n"
      "  mfc2 $t1, $14\n"
      "  addu %[sum], %[sum], $t1\n"
      "  addiu %[n], %[n], -1\n"
      "  bnez %[n], 1b\n"
      "  sll %[sum], %[sum], 1\n"
      ".set reorder\n"
      : [sum] "+r"(sum), [n] "+r"(rounds)
      :
      : "t0", "t1", "memory");
  return sum ^ T2_COUNT;
}

/* gte_runs with each way out of the plain path, and with none. */
/* A loop of two runs that hold GTE words and multiplies together: the
   first a projection, a multiply whose operand's size (and so latency)
   changes from round to round and a GTE read, the second the multiply's
   result read, another GTE read and a multiply in its delay slot, with
   the counter read after the loop. The GTE's setup is gte_runs'. */
static u32 gte_muldiv_runs(u32 rounds) {
  u32 sum = 0x1357u;
  __asm__ volatile(
      ".set noreorder\n"
      "  move $t1, $zero\n"
      "  mult $zero, $zero\n"
      "1:\n"
      "  mtc2 $t1, $0\n"
      "  mtc2 %[n], $1\n"
      "  .word 0x4A180001\n" /* RTPS */
      "  andi $t5, %[n], 3\n"
      "  sll $t5, $t5, 3\n"
      "  sllv $t0, %[n], $t5\n"
      "  multu $t0, %[sum]\n"
      "  mfc2 $t2, $14\n"
      "  beq $zero, $zero, 2f\n"
      "  addu $t1, $t2, %[n]\n"
      "2:\n"
      "  mflo $t3\n"
      "  mfc2 $t4, $9\n"
      "  addu %[sum], %[sum], $t3\n"
      "  xor %[sum], %[sum], $t4\n"
      "  addiu %[n], %[n], -1\n"
      "  bnez %[n], 1b\n"
      "  mult $t1, $t0\n"
      "  mfhi $t3\n"
      "  addu %[sum], %[sum], $t3\n"
      ".set reorder\n"
      : [sum] "+r"(sum), [n] "+r"(rounds)
      :
      : "t0", "t1", "t2", "t3", "t4", "t5", "hi", "lo", "memory");
  return sum ^ MFC2(14) ^ T2_COUNT;
}

static u32 gte_run_cases(u32 rounds) {
  const u32 lb = (u32)&plain_data[8], sb = (u32)&plain_data[12];
  u32 s = gte_runs(rounds, 0, 0);
  s = s * 31u + gte_muldiv_runs(rounds);
  s = s * 31u + gte_runs(rounds, 0x1F801120u - lb, 0);
  s = s * 31u + gte_runs(rounds, 2, 0);
  s = s * 31u + gte_runs(rounds, 0, 0x1F800010u - sb);
  s = s * 31u + gte_busy_runs(rounds);
  return s;
}

int main(void) {
  for (u32 i = 0; i < 256; ++i) data[i] = i * 0x9E3779B9u;
  for (u32 i = 0; i < 16; ++i) plain_data[i] = i * 0x85EBCA6Bu;
  T0_MODE = 0x0000; /* counter 0: system clock, free running */
  T2_MODE = 0x0000; /* counter 2: system clock, free running */
  guest_install_vector(run_irq_handler);

  /* Without interrupts. */
  const u32 a = reads_in_runs(3000);
  const u32 b = long_runs(600);
  const u32 c = muldiv_in_runs(2000) ^ muldiv_waits(1500) ^ muldiv_in_slots(1500);
  const u32 d = self_writes(500);
  const u32 lb = loads_before_runs(4000);
  const u32 pr = plain_runs(800) ^ fault_runs(800);
  u32 cr = 0;
  for (u32 i = 0; i < 5; ++i) cr = cr * 31u + checked_runs(i);
  u32 ch = 0;
  for (u32 i = 0; i < 6; ++i) ch = ch * 31u + chain_runs(i, 700 + 37 * i);
  ch = ch * 31u + slot_ends(3000);
  ch = ch * 31u + quiet_self_loop(40000);
  ch = ch * 31u + fused_compares(5000, 0x1F800040u - (u32)&plain_data[20]);
  ch = ch * 31u + fused_rewritten(700);
  ch = ch * 31u + gte_run_cases(3000);
  guest_check("store while the cache is isolated", isolated_store(), 1);

  /* Counter 2 to a target of 997 cycles with its interrupt, so that it
     comes due at every place of the runs in turn. */
  I_STAT = 0;
  I_MASK = 1u << 6;
  T2_TARGET = 997;
  T2_MODE = 0x0058; /* reset at target, IRQ at target, repeat; system clock */
  __asm__ volatile("mtc0 %0, $12" : : "r"(0x401u));
  const u32 e = reads_in_runs(3000);
  const u32 f = long_runs(600);
  const u32 g = muldiv_in_runs(2000) ^ muldiv_waits(1700) ^ muldiv_in_slots(1300);
  const u32 h = self_writes(500);
  const u32 lb_irq = loads_before_runs(4000);
  const u32 pr_irq = plain_runs(800) ^ fault_runs(800);
  u32 cr_irq = 0;
  for (u32 i = 0; i < 5; ++i) cr_irq = cr_irq * 31u + checked_runs(i + 3);
  u32 ch_irq = 0;
  for (u32 i = 0; i < 6; ++i) ch_irq = ch_irq * 31u + chain_runs(i + 2, 900 + 41 * i);
  ch_irq = ch_irq * 31u + slot_ends(2000);
  ch_irq = ch_irq * 31u + quiet_self_loop(30000);
  ch_irq = ch_irq * 31u + fused_compares(4000, 0x1F800040u - (u32)&plain_data[20]);
  ch_irq = ch_irq * 31u + fused_rewritten(900);
  ch_irq = ch_irq * 31u + gte_run_cases(2500);
  __asm__ volatile("mtc0 %0, $12" : : "r"(0u));

  guest_puthex(a);
  guest_puthex(b);
  guest_puthex(c);
  guest_puthex(d);
  guest_putchar('\n');
  guest_puthex(e);
  guest_puthex(f);
  guest_puthex(g);
  guest_puthex(h);
  guest_puthex(irq_sum);
  guest_putchar('\n');
  guest_puthex(cr);
  guest_puthex(cr_irq);
  guest_putchar('\n');
  guest_puthex(lb);
  guest_puthex(pr);
  guest_puthex(lb_irq);
  guest_puthex(pr_irq);
  guest_puthex(fault_sum);
  guest_putchar('\n');
  guest_puthex(ch);
  guest_puthex(ch_irq);
  guest_putchar('\n');
  guest_check("address errors taken", fault_count, 4u * 800u / 8u + 2u);
  guest_check("interrupts taken", irq_count > 50, 1);
  guest_check("self-written word ran", d != 0, 1);
  return guest_finish();
}
