/* Loops the recompiler writes as warm copies, with the timer interrupt
   taken inside them: a ring of two blocks (a load and a store stream)
   whose stores run on from a plain page into a page holding code that has
   run, which must then run as changed; an insertion sort (the same ring
   shape over one buffer); a GTE loop (moves, a projection and reads), once
   to its end and once until a misaligned vertex pointer raises an address
   error inside it. Each result is checked here; the compiled run must also
   equal the interpreted one register for register and cycle for cycle,
   interrupts and their EPCs included. The store into code that has run
   comes last: the runtime may leave the program's code to the interpreter
   from then on. */
#include "guest.h"

#define I_STAT (*(volatile u32*)0x1F801070)
#define I_MASK (*(volatile u32*)0x1F801074)
#define T2_MODE (*(volatile u32*)0x1F801124)
#define T2_TARGET (*(volatile u32*)0x1F801128)

volatile u32 irq_count, irq_epc_sum, exc_epc, exc_cause, exc_badv, exc_count, exc_resume;

/* Interrupts: acknowledge IRQ 6, count it, add its EPC, return there.
   Address errors: note EPC, Cause, BadVaddr and go on at exc_resume. */
__asm__(
    ".set noreorder\n"
    ".globl stay_handler\n"
    "stay_handler:\n"
    "  mfc0 $k0, $13\n"
    "  nop\n"
    "  andi $k0, $k0, 0x7C\n"
    "  bne $k0, $zero, 1f\n"
    "  lui $k1, 0x1F80\n"
    "  li $k0, 0xFFBF\n"
    "  sw $k0, 0x1070($k1)\n"
    "  la $k1, irq_count\n"
    "  lw $k0, 0($k1)\n"
    "  nop\n"
    "  addiu $k0, $k0, 1\n"
    "  sw $k0, 0($k1)\n"
    "  la $k1, irq_epc_sum\n"
    "  lw $k0, 0($k1)\n"
    "  mfc0 $k1, $14\n"
    "  nop\n"
    "  addu $k0, $k0, $k1\n"
    "  la $k1, irq_epc_sum\n"
    "  sw $k0, 0($k1)\n"
    "  mfc0 $k0, $14\n"
    "  nop\n"
    "  jr $k0\n"
    "  rfe\n"
    "1:\n"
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
    "  nop\n"
    "  addiu $k0, $k0, 1\n"
    "  sw $k0, 0($k1)\n"
    "  la $k1, exc_resume\n"
    "  lw $k0, 0($k1)\n"
    "  nop\n"
    "  jr $k0\n"
    "  rfe\n"
    ".set reorder\n");
extern char stay_handler[];

/* ring_copy(dst, src, n): n >= 1 words from src to dst in a ring of two
   blocks, the store leading (as an insertion sort's shift runs). */
u32 ring_copy(u32* dst, const u32* src, u32 n);
__asm__(
    ".set noreorder\n"
    ".globl ring_copy\n"
    "ring_copy:\n"
    "  lw $t3, 0($a1)\n"
    "  addiu $a1, $a1, 4\n"
    "  addiu $a2, $a2, -1\n"
    "1:\n"
    "  sw $t3, 0($a0)\n"
    "  beq $a2, $zero, 2f\n"
    "  addiu $a0, $a0, 4\n"
    "  lw $t3, 0($a1)\n"
    "  addiu $a1, $a1, 4\n"
    "  addiu $a2, $a2, -1\n"
    "  bne $a0, $zero, 1b\n"
    "  nop\n"
    "2:\n"
    "  jr $ra\n"
    "  move $v0, $a0\n"
    ".set reorder\n");

/* gte_loop(ptrs, n): RTPS of the vertex each of n pointers names, the sum
   of the SXY2 words. A misaligned pointer faults at gte_loop + 12 (no label
   there: the loop is one block). */
u32 gte_loop(const u32* const* ptrs, u32 n);
__asm__(
    ".set noreorder\n"
    ".globl gte_loop\n"
    "gte_loop:\n"
    "  move $v0, $zero\n"
    "1:\n"
    "  lw $t0, 0($a0)\n"
    "  addiu $a0, $a0, 4\n"
    "  lw $t1, 0($t0)\n"
    "  lw $t2, 4($t0)\n"
    "  mtc2 $t1, $0\n"
    "  mtc2 $t2, $1\n"
    "  nop\n"
    "  .word 0x4A180001\n" /* RTPS */
    "  nop\n"
    "  nop\n"
    "  mfc2 $t3, $14\n"
    "  addiu $a1, $a1, -1\n"
    "  addu $v0, $v0, $t3\n"
    "  bne $a1, $zero, 1b\n"
    "  nop\n"
    "  jr $ra\n"
    "  nop\n"
    ".set reorder\n");

/* gte_partial(ptrs, n): gte_loop, going on past it at an address error. */
void gte_partial(const u32* const* ptrs, u32 n);
__asm__(
    ".set noreorder\n"
    ".globl gte_partial\n"
    "gte_partial:\n"
    "  addiu $sp, $sp, -8\n"
    "  sw $ra, 4($sp)\n"
    "  la $t0, 9f\n"
    "  la $t1, exc_resume\n"
    "  jal gte_loop\n"
    "  sw $t0, 0($t1)\n"
    "9:\n"
    "  lw $ra, 4($sp)\n"
    "  nop\n"
    "  jr $ra\n"
    "  addiu $sp, $sp, 8\n"
    ".set reorder\n");

/* Two pages: code is copied to the second and run, then the copy's stream
   runs over it from the first. */
static u32 arena[2048] __attribute__((aligned(4096)));
static u32 src[700];
static u32 sort_buf[512];
static u32 verts[64][2];
static const u32* ptrs[3000];

typedef u32 (*fn_t)(void);
/* Read at run time, so that no address inside the loop appears in the
   program (the recompiler would take it for a resume label). */
static volatile u32 fault_offset = 12;


int main(void) {
  guest_install_vector(stay_handler);
  I_STAT = 0;
  I_MASK = 1u << 6;
  T2_TARGET = 0x2F1;
  T2_MODE = 0x0058; /* reset at target, IRQ at target, repeat; system clock */
  __asm__ volatile("mtc0 %0, $12" : : "r"(0x401u));

  /* Insertion sort. */
  u32 x = 99;
  for (u32 i = 0; i < 512; ++i) {
    x = x * 1103515245u + 12345u;
    sort_buf[i] = x;
  }
  for (u32 i = 1; i < 512; ++i) {
    const u32 key = sort_buf[i];
    u32 j = i;
    while (j > 0 && sort_buf[j - 1] > key) {
      sort_buf[j] = sort_buf[j - 1];
      --j;
    }
    sort_buf[j] = key;
  }
  u32 unsorted = 0;
  for (u32 i = 1; i < 512; ++i) unsorted += sort_buf[i - 1] > sort_buf[i];
  guest_check("sorted", unsorted, 0);

  /* GTE: a rotation, translation and screen set-up, vertices through a
     table of pointers. */
  CTC2(0, 0x00001000);
  CTC2(1, 0x00000000);
  CTC2(2, 0x00001000);
  CTC2(3, 0x00000000);
  CTC2(4, 0x00001000);
  CTC2(5, 10);
  CTC2(6, -20);
  CTC2(7, 1500);
  CTC2(24, 160u << 16);
  CTC2(25, 120u << 16);
  CTC2(26, 250);
  for (u32 i = 0; i < 64; ++i) {
    verts[i][0] = ((i * 13u) << 16) | ((i * 7u) & 0xFFFFu);
    verts[i][1] = (i * 5u) & 0xFFu;
  }
  for (u32 i = 0; i < 3000; ++i) ptrs[i] = verts[(i * 11u) & 63];
  const u32 sum = gte_loop(ptrs, 3000);
  u32 again = 0;
  for (u32 i = 0; i < 3000; i += 1000) again += gte_loop(ptrs + i, 1000);
  guest_check("GTE loop sums agree", sum, again);
  ptrs[2500] = (const u32*)((u32)verts[3] + 2);
  gte_partial(ptrs, 3000);
  guest_check("address error inside the GTE loop", exc_count, 1);
  guest_check("its EPC", exc_epc, (u32)gte_loop + fault_offset);
  guest_check("its BadVaddr", exc_badv, (u32)verts[3] + 2);
  guest_check("its cause", exc_cause & 0x7C, 4 << 2);

  /* Code in the second page that has run... */
  fn_t fn = (fn_t)&arena[1024];
  arena[1024] = 0x03E00008; /* jr ra */
  arena[1025] = 0x24020001; /* li v0, 1 */
  guest_check("copied code runs", fn(), 1);
  /* ...then a copy from the first page on over it. */
  for (u32 i = 0; i < 700; ++i) src[i] = i * 0x01000193u;
  src[698] = 0x03E00008;
  src[699] = 0x24020002; /* li v0, 2 */
  ring_copy(&arena[1024 - 698], src, 700);
  u32 bad = 0;
  for (u32 i = 0; i < 700; ++i) bad += arena[1024 - 698 + i] != src[i];
  guest_check("copy complete", bad, 0);
  guest_check("changed code runs as changed", fn(), 2);

  __asm__ volatile("mtc0 %0, $12" : : "r"(0u));
  guest_check("timer interrupts taken", irq_count > 20, 1);
  guest_puthex(irq_count);
  guest_putchar(' ');
  guest_puthex(irq_epc_sum);
  guest_putchar('\n');
  return guest_finish();
}
