/* Loops of two and three blocks whose compiled fast bodies run warm copies
   of each other once a whole round has run cold, and a one-block loop whose
   warm copy goes round itself, while timer 2 raises IRQ 6 over and over
   (the warm copies hold the registers they change in locals for the whole
   stay, so every interrupt, device service and hand-over at an edge must
   find them written back): each loop is left by each of its ways out, both
   on its first rounds and after many warm ones; the three-block loop has a load in
   the delay slot of each of its first two transfers, so the pending load
   (and the scoreboard each block starts from) differs from block to block;
   the two-block loop also stores into its own code page, and a store-only
   loop of two blocks runs with the cache isolated, its stores going into
   the instruction cache at the indexes of its own lines; a one-block and a
   two-block loop start their first rounds with a load's countdown still
   running (the warm copies start with it at 0); a two-block loop walks a
   list whose value pointers now and then point at timer 2's count, a
   device read made in the middle of its warm stay (which holds the cycle
   count in a local: the read must see it written back). Timer targets one
   cycle apart put the interrupts at every edge of the loops; two self
   loops in one function have timer 2 restarted with a nearer target
   between them. The handler
   notes the return address and the timer count of every interrupt in a
   ring in RAM, so the equivalence test (compiled against interpreted:
   registers, RAM CRC, console and cycles) sees every delivery that comes a
   block late or early. */
#include "guest.h"
#include "timer_irq_ring.h"

__asm__(
    ".set noreorder\n"
    /* ring2(p, n >= 1, limit): entered at its second block (load, compare),
       which goes back to the first (store, count) while p[i] < limit; left
       by the count in the first block or by a word >= limit in the second. */
    ".globl ring2\n"
    "ring2:\n"
    "  move $v0, $zero\n"
    "  b 2f\n"
    "  nop\n"
    "1:sw $v0, 0($a0)\n"
    "  beqz $a1, 3f\n"
    "  addiu $a0, $a0, 4\n"
    "2:lw $t0, 0($a0)\n"
    "  addiu $a1, $a1, -1\n"
    "  sltu $t1, $t0, $a2\n"
    "  bnez $t1, 1b\n"
    "  addu $v0, $v0, $t0\n"
    "3:jr $ra\n"
    "  nop\n"
    /* Words in ring2's own code page, which its stores may target. */
    ".globl ring_code_words\n"
    "ring_code_words:\n"
    "  .space 256\n"
    /* ring3(p, n >= 1, limit): three blocks, the first two each with a load
       in their transfer's delay slot; left by the count in the first block
       or by a word >= limit in the second. */
    ".globl ring3\n"
    "ring3:\n"
    "  move $v0, $zero\n"
    "  move $v1, $zero\n"
    "  lw $t0, 0($a0)\n"
    "  nop\n"
    "1:addu $v0, $v0, $t0\n"
    "  sw $v0, 0($a0)\n"
    "  addiu $a1, $a1, -1\n"
    "  beqz $a1, 9f\n"
    "  lw $t2, 4($a0)\n"
    "  addiu $a0, $a0, 4\n"
    "  sltu $t1, $t2, $a2\n"
    "  beqz $t1, 9f\n"
    "  lw $t0, 0($a0)\n"
    "  xor $v1, $v1, $t2\n"
    "  srl $t3, $v1, 3\n"
    "  b 1b\n"
    "  addu $v1, $v1, $t3\n"
    "9:addu $v0, $v0, $v1\n"
    "  jr $ra\n"
    "  nop\n"
    /* ring_fill2(p, n >= 1, v): two blocks that only store. */
    ".globl ring_fill2\n"
    "ring_fill2:\n"
    "  b 2f\n"
    "  nop\n"
    "1:sw $a2, 0($a0)\n"
    "  beqz $a1, 3f\n"
    "  addiu $a0, $a0, 4\n"
    "2:addiu $a1, $a1, -1\n"
    "  xori $a2, $a2, 0x55\n"
    "  bgtz $a1, 1b\n"
    "  addu $a2, $a2, $a1\n"
    "3:jr $ra\n"
    "  move $v0, $a2\n"
    /* self_mix(p, n >= 1, v): one block that loads a byte and mixes it
       into v (a CRC's shape without the table), left by the count. */
    ".globl self_mix\n"
    "self_mix:\n"
    "1:lbu $t0, 0($a0)\n"
    "  addiu $a1, $a1, -1\n"
    "  xor $a2, $a2, $t0\n"
    "  srl $t1, $a2, 3\n"
    "  addu $a2, $a2, $t1\n"
    "  bnez $a1, 1b\n"
    "  addiu $a0, $a0, 1\n"
    "  jr $ra\n"
    "  move $v0, $a2\n"
    /* self_spin(p, n) and ring_spin(p, n): a one-block and a two-block
       loop of two instructions a block, entered right after a load into
       t0 has retired (with the scoreboard their own rounds leave, so the
       fast bodies run from the first round), so their first rounds end
       with that load's countdown still absorbing their cycles. */
    ".globl self_spin\n"
    "self_spin:\n"
    "  lw $t0, 0($a0)\n"
    "  lw $t0, 4($a0)\n"
    "  move $v0, $zero\n"
    "1:bnez $a1, 1b\n"
    "  addiu $a1, $a1, -1\n"
    "  jr $ra\n"
    "  move $v0, $t0\n"
    ".globl ring_spin\n"
    "ring_spin:\n"
    "  lw $t0, 0($a0)\n"
    "  lw $t0, 4($a0)\n"
    "  move $v0, $zero\n"
    "1:beqz $a1, 3f\n"
    "  addiu $a1, $a1, -1\n"
    "  bnez $a1, 1b\n"
    "  addu $t0, $t0, $a1\n"
    "3:jr $ra\n"
    "  move $v0, $t0\n"
    /* ring_chase(node, n >= 1): node = {next, value pointer}; two blocks
       that add up the values, entered at the second; left by the count or
       by a null next. */
    ".globl ring_chase\n"
    "ring_chase:\n"
    "  move $v0, $zero\n"
    "  b 2f\n"
    "  move $t2, $zero\n"
    "1:lw $t1, 4($a0)\n"
    "  nop\n"
    "  lw $t2, 0($t1)\n"
    "  addiu $a1, $a1, -1\n"
    "  beqz $a1, 3f\n"
    "  lw $a0, 0($a0)\n"
    "2:xor $v0, $v0, $t2\n"
    "  sll $t3, $v0, 1\n"
    "  bnez $a0, 1b\n"
    "  addu $v0, $v0, $t3\n"
    "3:jr $ra\n"
    "  nop\n"
    /* ring_retarget(p, n1 >= 1, n2 >= 1, target): two self loops adding up
       words in one function, with timer 2 restarted between them counting
       to target: the restart moves the next device service nearer, so the
       second loop's warm stay must not go on with what the first one held
       of it (an interrupt due in the second loop would come late). */
    ".globl ring_retarget\n"
    "ring_retarget:\n"
    "  move $v0, $zero\n"
    "1:lw $t0, 0($a0)\n"
    "  addiu $a1, $a1, -1\n"
    "  addu $v0, $v0, $t0\n"
    "  bnez $a1, 1b\n"
    "  addiu $a0, $a0, 4\n"
    "  lui $t1, 0x1F80\n"
    "  sw $zero, 0x1124($t1)\n"
    "  sw $a3, 0x1128($t1)\n"
    "  li $t2, 0x58\n"
    "  sw $t2, 0x1124($t1)\n"
    "2:lw $t0, 0($a0)\n"
    "  addiu $a2, $a2, -1\n"
    "  addu $v0, $v0, $t0\n"
    "  bnez $a2, 2b\n"
    "  addiu $a0, $a0, 4\n"
    "  jr $ra\n"
    "  nop\n"
    ".set reorder\n");
extern u32 ring_retarget(const u32* p, u32 n1, u32 n2, u32 target);
extern u32 self_spin(const u32* p, u32 n);
extern u32 ring_spin(const u32* p, u32 n);
extern u32 ring2(u32* p, u32 n, u32 limit);
extern u32 ring3(u32* p, u32 n, u32 limit);
extern u32 ring_fill2(u32* p, u32 n, u32 v);
extern u32 self_mix(const void* p, u32 n, u32 v);
extern u32 ring_chase(const u32* node, u32 n);
extern u32 ring_code_words[64];

static u32 words[2048] __attribute__((aligned(4096)));
static u32 words3[2048] __attribute__((aligned(4096)));
static u32 scratch[1024] __attribute__((aligned(4096)));
static u32 chain[2 * 1024] __attribute__((aligned(4096)));

/* The list of ring_chase: 1024 nodes, every gap-th from first on reading
   timer 2's count (uncached), the others a word of words. */
static void link_chain(u32 first, u32 gap) {
  for (u32 i = 0; i < 1024; ++i) {
    chain[2 * i] = i + 1 < 1024 ? (u32)&chain[2 * (i + 1)] : 0u;
    chain[2 * i + 1] = i >= first && (i - first) % gap == 0 ? 0xBF801120u : (u32)&words[i];
  }
}

static u32 mix(u32 a, u32 b) { return a * 33u + b; }

static u32 sum_words(const volatile u32* p, u32 n) {
  u32 s = 0;
  for (u32 i = 0; i < n; ++i) s = s * 31u + p[i];
  return s;
}

/* Pseudo-random words below 0x40000000, with one at or above it every
   `gap` words from `first` on. */
static void fill(u32* p, u32 n, u32 seed, u32 first, u32 gap) {
  for (u32 i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    p[i] = (seed >> 2) | (i >= first && (i - first) % gap == 0 ? 0x40000000u : 0u);
  }
}

static void set_sr(u32 v) { __asm__ volatile("mtc0 %0, $12" : : "r"(v)); }

int main(void) {
  guest_install_vector(timer_irq_handler);
  I_STAT = 0;
  I_MASK = 1u << 6;
  set_sr(0x401u);
  u32 total = 0;
  for (u32 r = 0; r < 24; ++r) {
    /* Sixteen targets a cycle apart, then longer periods. */
    timer_start(r < 16 ? 0x60u + r : 0x400u + r * 0x111u);
    fill(words, 2048, r + 1, 1500 + r, 97);
    fill(words3, 2048, r + 77, 1200 - r, 131);
    total = mix(total, ring2(words, 2040, 0x40000000u));   /* out by a word */
    total = mix(total, ring2(words, 1 + r % 4, 0x40000000u)); /* out by the count, early */
    total = mix(total, ring2(words + 2, 600, ~0u));          /* out by the count, late */
    total = mix(total, ring3(words3, 2040, 0x40000000u));
    total = mix(total, ring3(words3 + 1, 1 + r % 3, 0x40000000u));
    total = mix(total, ring3(words3, 700, ~0u));
    total = mix(total, ring_fill2(scratch, 900, r));
    total = mix(total, self_mix(words, 3000 + r, r));
    total = mix(total, self_mix(words3, 1 + r % 5, r)); /* out by the count, early */
    total = mix(total, self_spin(words + r, 300 + r));
    total = mix(total, ring_spin(words3 + r, 200 + r));
    link_chain(200 + r * 13, 97 + r);
    total = mix(total, ring_chase(chain, 5000));          /* out by the null next */
    total = mix(total, ring_chase(chain, 400 + r * 19));  /* out by the count */
    /* From a far target to a near one between two stays. */
    timer_start(0xFFF0u);
    total = mix(total, ring_retarget(words, 40 + r, 400, 0x50u + r));
  }
  /* Stores into the loop's own code page, then the same loop on data. */
  for (u32 i = 0; i < 64; ++i) ring_code_words[i] = i * 7u;
  total = mix(total, ring2(ring_code_words, 60, ~0u));
  total = mix(total, ring2(words, 900, ~0u));
  /* The store-only loop with the cache isolated: its stores to a data page
     go into the instruction cache instead, at every index (its own lines'
     among them), and leave RAM as it was. */
  set_sr(0u);
  T2_MODE = 0;
  I_MASK = 0;
  const u32 first = irq_count;
  set_sr(1u << 16);
  const u32 iso = ring_fill2(scratch, 1024, 0x5A5A5A5Au);
  set_sr(0u);
  total = mix(total, iso);
  total = mix(total, ring_fill2(scratch, 700, 3));
  total = mix(total, sum_words(words, 2048) + sum_words(words3, 2048));
  total = mix(total, sum_words(scratch, 1024) + sum_words(ring_code_words, 64) + sum_words(irq_ring, 128));
  guest_check("interrupts taken in the loops", first > 200, 1);
  guest_puthex(total);
  guest_putchar('\n');
  return guest_finish();
}
