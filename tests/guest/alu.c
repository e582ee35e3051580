/* ALU, shifts, comparisons, multiply and divide, checked against the
   R3000A's defined results. Operands pass through volatile storage so the
   compiler cannot fold them. */
#include "guest.h"

/* 0xFFFFFFF9 is -7 when read as signed; the last entry is a shift amount. */
static volatile u32 v[8] = {0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x12345678,
                            5,          0,          0xFFFFFFF9, 31};

/* Naming $zero as the destination makes the assembler emit the bare instruction, without its own
   checks for a zero divisor or overflow. In C both cases are undefined, so the edge results below
   can only be tested this way. */
static u32 div_lo(s32 a, s32 b) {
  u32 lo;
  __asm__ volatile("div $zero, %1, %2\n\tmflo %0" : "=r"(lo) : "r"(a), "r"(b));
  return lo;
}
/* The divide leaves its remainder in HI, so it is run again here just to read that register. */
static u32 div_hi(s32 a, s32 b) {
  u32 hi;
  __asm__ volatile("div $zero, %1, %2\n\tmfhi %0" : "=r"(hi) : "r"(a), "r"(b));
  return hi;
}
static u32 divu_lo(u32 a, u32 b) {
  u32 lo;
  __asm__ volatile("divu $zero, %1, %2\n\tmflo %0" : "=r"(lo) : "r"(a), "r"(b));
  return lo;
}
static u32 divu_hi(u32 a, u32 b) {
  u32 hi;
  __asm__ volatile("divu $zero, %1, %2\n\tmfhi %0" : "=r"(hi) : "r"(a), "r"(b));
  return hi;
}

int main(void) {
  u32 max = v[0], min = v[1], m1 = v[2], x = v[3], five = v[4], zero = v[5], m7 = v[6];
  guest_check("addu wrap", max + 1, 0x80000000);
  guest_check("subu", zero - five, 0xFFFFFFFB);
  guest_check("and", x & 0xFF00FF00, 0x12005600);
  guest_check("or", x | 0x0F, 0x1234567F);
  guest_check("xor", x ^ m1, 0xEDCBA987);
  guest_check("nor", ~(x | five), 0xEDCBA982);
  guest_check("sll", x << 4, 0x23456780);
  guest_check("srl", min >> 31, 1);
  guest_check("sra", (u32)((s32)min >> 31), 0xFFFFFFFF);
  /* Shifting by 31 keeps only bit 0 of x, which is 0 in 0x12345678. */
  guest_check("sllv", x << (v[7] & 31), 0);
  guest_check("srav", (u32)((s32)m7 >> (five & 31)), 0xFFFFFFFF);
  /* The same bits give opposite answers: 0x80000000 is the lowest signed value but a large
     unsigned one. */
  guest_check("slt", (s32)min < (s32)zero, 1);
  guest_check("sltu", min < zero, 0);
  guest_check("slti", (s32)m7 < -6, 1);
  guest_check("sltiu", m7 < 7u, 0);
  /* 7 * 0x12345678 is 0x7F6E5D48; negated over 64 bits, that gives 0x8091A2B8 low and all ones
     high. */
  guest_check("mult lo", (u32)((long long)(s32)m7 * (s32)x), 0x8091A2B8);
  guest_check("mult hi", (u32)(((long long)(s32)m7 * (s32)x) >> 32), 0xFFFFFFFF);
  guest_check("multu hi", (u32)(((unsigned long long)m1 * m1) >> 32), 0xFFFFFFFE);
  /* Division truncates toward zero: -7 / 2 is -3, and the remainder -1 takes the dividend's sign. */
  guest_check("div", div_lo((s32)m7, 2), 0xFFFFFFFD);
  guest_check("div rem", div_hi((s32)m7, 2), 0xFFFFFFFF);
  /* A zero divisor doesn't trap: LO becomes -1 for a dividend of zero or more and 1 for a negative
     one, while HI keeps the dividend. */
  guest_check("div by zero pos lo", div_lo(5, (s32)zero), 0xFFFFFFFF);
  guest_check("div by zero pos hi", div_hi(5, (s32)zero), 5);
  guest_check("div by zero neg lo", div_lo((s32)m7, (s32)zero), 1);
  guest_check("div by zero neg hi", div_hi((s32)m7, (s32)zero), 0xFFFFFFF9);
  /* The true quotient, 2^31, doesn't fit in a signed word, so LO holds 0x80000000 again with
     remainder 0. */
  guest_check("div min/-1 lo", div_lo((s32)min, (s32)m1), 0x80000000);
  guest_check("div min/-1 hi", div_hi((s32)min, (s32)m1), 0);
  guest_check("divu by zero lo", divu_lo(x, zero), 0xFFFFFFFF);
  guest_check("divu by zero hi", divu_hi(x, zero), 0x12345678);
  guest_check("divu", divu_lo(m1, five), 0x33333333);
  return guest_finish();
}
