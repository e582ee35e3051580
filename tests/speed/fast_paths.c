/* Code shaped to take every way into and out of the compiled fast bodies:
   self loops long enough for the interrupt check's poll, loads that leave
   the RAM fast path (scratchpad, I/O), blocks reached with different load
   scoreboards, loads in delay slots that read the link register, loads to
   the same register and to r0, multiply and divide stalls, stores, and two
   loops that share instruction-cache lines and so miss in the middle of
   their bodies. The equivalence test compares the compiled run with the
   interpreted one; the checks here only make sure the work was done. */
#include "guest.h"

#define SCRATCH ((volatile u32*)0x1F800000)
#define I_MASK (*(volatile u32*)0x1F801074)

static u8 bytes[40000];
static u32 words[256];
static volatile u32 sink;

/* A self loop over bytes: more rounds than the interrupt check's poll
   period, so the warm copy's repeated check meets the polling one. */
static u32 byte_sum(const u8* p, u32 n) {
  u32 s = 0;
  for (u32 i = 0; i < n; ++i) s += p[i];
  return s;
}

/* Signed byte and half-word loads in one loop. */
static u32 signed_mix(u32 n) {
  const signed char* sb = (const signed char*)bytes;
  const short* sh = (const short*)bytes;
  u32 s = 0;
  for (u32 i = 0; i < n; ++i) s += (u32)(sb[i] * 3) ^ (u32)sh[i & 1023];
  return s;
}

/* Scratchpad and I/O loads inside a loop: off the RAM fast path. */
static u32 off_ram(u32 n) {
  u32 s = 0;
  for (u32 i = 0; i < 16; ++i) SCRATCH[i] = i * 0x01010101u;
  for (u32 i = 0; i < n; ++i) {
    s += SCRATCH[i & 15];
    s ^= I_MASK;
    s += words[i & 255];
  }
  return s;
}

/* A join reached from two paths that leave different loads pending. */
static u32 join(u32 n) {
  u32 s = 0;
  for (u32 i = 0; i < n; ++i) {
    u32 v;
    if (i & 1) {
      v = words[i & 255];
    } else {
      v = bytes[i];
      v += words[(i + 7) & 255];
      v <<= 1;
    }
    s = s * 33 + v;
  }
  return s;
}

/* Multiply, divide and their stalls; stores in the loop. */
static u32 muldiv(u32 n) {
  u32 x = 12345, q = 0;
  for (u32 i = 1; i <= n; ++i) {
    x = x * 1103515245u + 12345u;
    q += x / (i | 1);
    words[i & 255] = q ^ x;
    bytes[i] = (u8)(x >> 16);
  }
  return q ^ x;
}

/* Loads in delay slots: one reading the link register the call writes,
   loads to the same register back to back, a load to r0. */
__asm__(
    ".set noreorder\n"
    "link_peek:\n"
    "  jr $ra\n"
    "  nop\n"
    ".set reorder\n");

static u32 slots(u32 n) {
  u32 s = 0;
  for (u32 i = 0; i < n; ++i) {
    u32 a, b;
    __asm__ volatile(
        ".set noreorder\n"
        "  jal link_peek\n"
        "  lw %0, 0($ra)\n"
        "  lw %1, 0(%2)\n"
        "  lw %1, 4(%2)\n"
        "  lw $zero, 8(%2)\n"
        "  beq %1, %1, 2f\n"
        "  lbu %0, 3(%2)\n"
        "2:\n"
        ".set reorder\n"
        : "=&r"(a), "=&r"(b)
        : "r"(&words[i & 63])
        : "ra", "memory");
    s += a + b;
  }
  return s;
}

/* Two loops 4 KiB apart: they map to the same cache lines, so each call of
   one finds its lines taken by the other and misses inside its body. */
__attribute__((noinline, aligned(4096))) static u32 alias_a(const u32* p, u32 n) {
  u32 s = 0;
  for (u32 i = 0; i < n; ++i) s = (s << 1) + p[i] + (s >> 7);
  return s;
}
__attribute__((noinline, aligned(4096))) static u32 alias_b(const u32* p, u32 n) {
  u32 s = 0;
  for (u32 i = 0; i < n; ++i) s = (s >> 1) ^ p[i] ^ (s << 5);
  return s;
}

int main(void) {
  u32 x = 7;
  for (u32 i = 0; i < sizeof bytes; ++i) {
    x = x * 69069u + 1u;
    bytes[i] = (u8)(x >> 24);
  }
  for (u32 i = 0; i < 256; ++i) words[i] = i * 0x9E3779B9u;
  u32 total = 0;
  total += byte_sum(bytes, sizeof bytes);
  total += signed_mix(3000);
  total += off_ram(500);
  total += join(2000);
  total += muldiv(700);
  total += slots(200);
  for (u32 k = 0; k < 20; ++k) total += alias_a(words, 40 + k) ^ alias_b(words, 30 + k);
  sink = total;
  guest_check("byte sum", byte_sum(bytes, 16) != 0, 1);
  guest_puthex(total);
  guest_putchar('\n');
  return guest_finish();
}
