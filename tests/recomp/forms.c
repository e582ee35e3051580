/* Code forms the recompiler must get right: jump tables, calls through
   pointers, recursion, partial-word access, linking branches, COP0 writes,
   a function falling into the next one, and a branch to a delay slot. Each
   result is checked by the program itself. */
#include "guest.h"

u32 ft_a(u32 x); /* falls into ft_b */
u32 ft_b(u32 x);
u32 dslot(void);
u32 link_branch(s32 x);
__asm__(
    ".set noreorder\n"
    ".text\n"
    ".globl ft_a\n"
    "ft_a: addiu $a0, $a0, 1\n"
    ".globl ft_b\n"
    "ft_b: jr $ra\n"
    "      addiu $v0, $a0, 2\n"
    ".globl dslot\n"
    "dslot: move $v0, $zero\n"
    "       li $t0, 3\n"
    "       bne $t0, $zero, 1f\n"
    "2:     addiu $v0, $v0, 1\n"
    "       jr $ra\n"
    "       nop\n"
    "1:     addiu $t0, $t0, -1\n"
    "       b 2b\n"
    "       nop\n"
    /* link_branch(x): bltzal to a helper adding 100 when x < 0, then bgezal
       to a helper adding 10 when x >= 0; returns the sum in v0. */
    ".globl link_branch\n"
    "link_branch: move $t7, $ra\n"
    "       move $v0, $zero\n"
    "       bltzal $a0, lb_neg\n"
    "       nop\n"
    "       bgezal $a0, lb_pos\n"
    "       nop\n"
    "       jr $t7\n"
    "       nop\n"
    "lb_neg: jr $ra\n"
    "       addiu $v0, $v0, 100\n"
    "lb_pos: jr $ra\n"
    "       addiu $v0, $v0, 10\n"
    ".set reorder\n");

static volatile u32 sel[8] = {0, 1, 2, 3, 4, 5, 6, 7};
static volatile u8 bytes[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};

__attribute__((noinline)) static u32 pick(u32 i) {
  switch (i) {
    case 0: return 0x11;
    case 1: return 0x22 + i;
    case 2: return 0x35;
    case 3: return i * 7;
    case 4: return 0x99;
    case 5: return 0x1234;
    case 6: return i ^ 0xFF;
    default: return 0xDEAD;
  }
}

static u32 twice(u32 x) { return x * 2; }
static u32 thrice(u32 x) { return x * 3; }
static u32 (*const volatile ops[2])(u32) = {twice, thrice};

__attribute__((noinline)) static u32 fib(u32 n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

static u32 lwl_lwr(volatile u8* p) {
  u32 v = 0;
  __asm__ volatile("lwl %0, 3(%1)\n\tlwr %0, 0(%1)" : "+r"(v) : "r"(p));
  return v;
}

int main(void) {
  u32 sum = 0;
  for (int i = 0; i < 8; ++i) sum += pick(sel[i]);
  guest_check("switch", sum, 0x11 + 0x23 + 0x35 + 21 + 0x99 + 0x1234 + 0xF9 + 0xDEAD);
  guest_check("pointer", ops[0](21) + ops[1](5), 57);
  guest_check("fib", fib(15), 610);
  guest_check("fall-through", ft_a(5), 8);
  guest_check("direct", ft_b(5), 7);
  guest_check("delay-slot label", dslot(), 2);
  guest_check("bltzal", link_branch(-3), 100);
  guest_check("bgezal", link_branch(3), 10);
  guest_check("lwl/lwr unaligned", lwl_lwr(bytes + 1), 0x14131211);
  guest_check("lwl/lwr aligned", lwl_lwr(bytes + 4), 0x17161514);
  {
    volatile u32 w[2] = {0xAAAAAAAA, 0xBBBBBBBB};
    u32 v = 0x11223344;
    __asm__ volatile("swl %0, 2(%1)\n\tswr %0, 6(%1)" : : "r"(v), "r"(w) : "memory");
    guest_check("swl", w[0], 0xAA112233);
    guest_check("swr", w[1], 0x3344BBBB);
  }
  {
    u32 cause;
    __asm__ volatile("mtc0 %1, $13\n\tnop\n\tmfc0 %0, $13\n\tnop" : "=r"(cause) : "r"(0xFFFFFFFFu));
    guest_check("cause bits 8-9", cause & 0x0000FF7Fu, 0x300);
    __asm__ volatile("mtc0 $zero, $13");
  }
  return guest_finish();
}
