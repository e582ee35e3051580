/* Instruction semantics the compiler does not reach on its own: delay slots
   of taken and untaken branches, linking branches, JALR, unaligned loads and
   stores, ADD without an overflow trap, and the load delay of kernel code
   against the immediate loads of game RAM. */
#include "guest.h"

static volatile u32 src[2] = {0x44332211, 0x88776655};
static volatile u32 dst[2];
static volatile u32 word = 0xCAFEF00D;

static u32 delay_slot_taken(void) {
  u32 r;
  __asm__ volatile(
      ".set noreorder\n"
      "  move %0, $zero\n"
      "  beq $zero, $zero, 1f\n"
      "  addiu %0, %0, 1\n"   /* delay slot: runs */
      "  addiu %0, %0, 10\n"  /* skipped */
      "1:\n"
      ".set reorder\n"
      : "=&r"(r));
  return r;
}

static u32 delay_slot_untaken(void) {
  u32 r;
  __asm__ volatile(
      ".set noreorder\n"
      "  move %0, $zero\n"
      "  bne $zero, $zero, 1f\n"
      "  addiu %0, %0, 1\n"   /* delay slot: runs */
      "  addiu %0, %0, 10\n"  /* falls through: runs */
      "1:\n"
      ".set reorder\n"
      : "=&r"(r));
  return r;
}

/* BLTZAL and BGEZAL link whether or not they branch; the condition uses the
   register before the link is written. */
static u32 link_regimm(u32 v, u32* taken) {
  u32 link, expect, t;
  __asm__ volatile(
      ".set noreorder\n"
      "  move $t8, $ra\n"
      "  li %2, 0\n"
      "  bltzal %3, 1f\n"
      "  nop\n"
      "2:\n"
      "  b 3f\n"
      "  nop\n"
      "1:\n"
      "  li %2, 1\n"
      "3:\n"
      "  move %0, $ra\n"
      "  la %1, 2b\n"
      "  move $ra, $t8\n"
      ".set reorder\n"
      : "=&r"(link), "=&r"(expect), "=&r"(t)
      : "r"(v)
      : "t8", "ra");
  *taken = t;
  return link - expect;
}

static u32 bgezal_ra_operand(void) {
  /* bgezal $ra: the test reads ra before the link overwrites it. */
  u32 taken;
  __asm__ volatile(
      ".set noreorder\n"
      "  move $t8, $ra\n"
      "  li $ra, -1\n"
      "  li %0, 0\n"
      "  .word 0x07F10003\n" /* bgezal $ra, 1f (the assembler refuses it) */
      "  nop\n"
      "  b 2f\n"
      "  nop\n"
      "1:\n"
      "  li %0, 1\n"
      "2:\n"
      "  move $ra, $t8\n"
      ".set reorder\n"
      : "=&r"(taken)
      :
      : "t8", "ra");
  return taken;
}

static u32 jalr_link(u32* expect) {
  u32 link, e;
  __asm__ volatile(
      ".set noreorder\n"
      "  la $t9, 1f\n"
      "  jalr $t7, $t9\n"
      "  nop\n"
      "2:\n"
      "1:\n"
      "  move %0, $t7\n"
      "  la %1, 2b\n"
      ".set reorder\n"
      : "=&r"(link), "=&r"(e)
      :
      : "t7", "t9");
  *expect = e;
  return link;
}

static u32 load_unaligned(const volatile void* p) {
  u32 v;
  __asm__ volatile("lwl %0, 3(%1)\n\tlwr %0, 0(%1)" : "=&r"(v) : "r"(p) : "memory");
  return v;
}

static u32 lwl_only(const volatile void* p, u32 keep) {
  __asm__ volatile("lwl %0, 0(%1)" : "+r"(keep) : "r"(p) : "memory");
  return keep;
}

static u32 lwr_only(const volatile void* p, u32 keep) {
  __asm__ volatile("lwr %0, 0(%1)" : "+r"(keep) : "r"(p) : "memory");
  return keep;
}

static void store_unaligned(volatile void* p, u32 v) {
  __asm__ volatile("swl %0, 3(%1)\n\tswr %0, 0(%1)" : : "r"(v), "r"(p) : "memory");
}

static u32 add_no_trap(u32 a, u32 b) {
  u32 r;
  __asm__ volatile("add %0, %1, %2" : "=r"(r) : "r"(a), "r"(b));
  return r;
}

static u32 addi_no_trap(u32 a) {
  u32 r;
  __asm__ volatile("addi %0, %1, 1" : "=r"(r) : "r"(a));
  return r;
}

/* lw t0 then an immediate copy of t0 in game RAM: the copy sees the load. */
static u32 ram_load_then_use(const volatile u32* p) {
  u32 r;
  __asm__ volatile(
      ".set noreorder\n"
      "  li $t0, 0x1111\n"
      "  lw $t0, 0(%1)\n"
      "  move %0, $t0\n"
      ".set reorder\n"
      : "=&r"(r)
      : "r"(p)
      : "t0", "memory");
  return r;
}

/* The same pair copied into the kernel area (physical 0x1000) and run there:
   the instruction right after the load still sees the old value, the second
   one the loaded word. Also LWL then LWR to one register merge both halves. */
static const u32 kernel_code[] = {
    0x24081111, /* li t0, 0x1111 */
    0x8C880000, /* lw t0, 0(a0) */
    0x01001025, /* move v0, t0 (old) */
    0x01001825, /* move v1, t0 (loaded) */
    0x88AA0003, /* lwl t2, 3(a1) */
    0x98AA0000, /* lwr t2, 0(a1) */
    0x00000000, /* nop */
    0x01403825, /* move a3, t2 */
    0x03E00008, /* jr ra */
    0x00000000, /* nop */
};

static void run_kernel_code(const volatile u32* p, const volatile void* unaligned, u32* old_v, u32* new_v,
                            u32* merged) {
  volatile u32* dest = (volatile u32*)0x80001000;
  for (unsigned i = 0; i < sizeof kernel_code / 4; ++i) dest[i] = kernel_code[i];
  u32 v0, v1, a3;
  __asm__ volatile(
      ".set noreorder\n"
      "  move $a0, %3\n"
      "  move $a1, %4\n"
      "  move $t8, $ra\n"
      "  la $ra, 1f\n"
      "  li $t9, 0x80001000\n"
      "  jr $t9\n"
      "  nop\n"
      "1:\n"
      "  move $ra, $t8\n"
      "  move %0, $v0\n"
      "  move %1, $v1\n"
      "  move %2, $a3\n"
      ".set reorder\n"
      : "=&r"(v0), "=&r"(v1), "=&r"(a3)
      : "r"(p), "r"(unaligned)
      : "a0", "a1", "v0", "v1", "a3", "t0", "t2", "t8", "t9", "ra", "memory");
  *old_v = v0;
  *new_v = v1;
  *merged = a3;
}

int main(void) {
  guest_check("delay slot taken", delay_slot_taken(), 1);
  guest_check("delay slot untaken", delay_slot_untaken(), 11);
  u32 taken;
  guest_check("bltzal link (taken)", link_regimm(0x80000000u, &taken), 0);
  guest_check("bltzal taken", taken, 1);
  guest_check("bltzal link (not taken)", link_regimm(5, &taken), 0);
  guest_check("bltzal not taken", taken, 0);
  guest_check("bgezal reads ra before linking", bgezal_ra_operand(), 0);
  u32 expect;
  u32 link = jalr_link(&expect);
  guest_check("jalr rd link", link, expect);

  const volatile u8* b = (const volatile u8*)src;
  guest_check("lwl+lwr at 1", load_unaligned(b + 1), 0x55443322);
  guest_check("lwl+lwr at 2", load_unaligned(b + 2), 0x66554433);
  guest_check("lwl+lwr at 3", load_unaligned(b + 3), 0x77665544);
  guest_check("lwl at 0", lwl_only(b + 0, 0xAABBCCDD), 0x11BBCCDD);
  guest_check("lwl at 1", lwl_only(b + 1, 0xAABBCCDD), 0x2211CCDD);
  guest_check("lwl at 2", lwl_only(b + 2, 0xAABBCCDD), 0x332211DD);
  guest_check("lwl at 3", lwl_only(b + 3, 0xAABBCCDD), 0x44332211);
  guest_check("lwr at 0", lwr_only(b + 0, 0xAABBCCDD), 0x44332211);
  guest_check("lwr at 1", lwr_only(b + 1, 0xAABBCCDD), 0xAA443322);
  guest_check("lwr at 2", lwr_only(b + 2, 0xAABBCCDD), 0xAABB4433);
  guest_check("lwr at 3", lwr_only(b + 3, 0xAABBCCDD), 0xAABBCC44);
  for (int off = 0; off < 4; ++off) {
    dst[0] = 0x11111111;
    dst[1] = 0x22222222;
    store_unaligned((volatile u8*)dst + off, 0xA1B2C3D4);
    static const u32 want_lo[4] = {0xA1B2C3D4, 0xB2C3D411, 0xC3D41111, 0xD4111111};
    static const u32 want_hi[4] = {0x22222222, 0x222222A1, 0x2222A1B2, 0x22A1B2C3};
    guest_check("swl+swr low word", dst[0], want_lo[off]);
    guest_check("swl+swr high word", dst[1], want_hi[off]);
  }

  guest_check("add wraps without trap", add_no_trap(0x7FFFFFFF, 1), 0x80000000);
  guest_check("addi wraps without trap", addi_no_trap(0x7FFFFFFF), 0x80000000);

  guest_check("game RAM load is immediate", ram_load_then_use(&word), 0xCAFEF00D);
  u32 old_v, new_v, merged;
  run_kernel_code(&word, b + 1, &old_v, &new_v, &merged);
  guest_check("kernel load delay: next sees old", old_v, 0x1111);
  guest_check("kernel load delay: second sees load", new_v, 0xCAFEF00D);
  guest_check("kernel lwl+lwr merge", merged, 0x55443322);
  return guest_finish();
}
