/* Loops around the geometry coprocessor, as games write them, while timer 2
   raises IRQ 6 over and over: six MTC2, a projection and its reads per
   round, with the reads at once after the command (the read waits for most
   of the command), a few words later, and long after (the command is done);
   a command issued while the previous one still runs; a move right after a
   command; reads in the block after the command's (past a branch, where the
   compiled fast body cannot know how long the command still runs); and
   inputs that saturate (large coordinates, a far translation, depths that
   overflow the division), whose FLAG words are read in the loop. The
   handler notes the return address and the timer count of every interrupt.
   At the end every GTE register is stored to RAM. The equivalence test
   compares the compiled run (registers, RAM CRC, console, cycles) with the
   interpreted one. */
#include "guest.h"
#include "timer_irq_ring.h"

#define N_VERTS 96u
static u32 verts[N_VERTS * 2];
static u32 results[64];

/* The six MTC2 of three vertices (v points at them: (y << 16 | x), z). */
#define LOAD_VERTS(v)                                                                        \
  __asm__ volatile("mtc2 %0, $0\n\tmtc2 %1, $1\n\tmtc2 %2, $2\n\tmtc2 %3, $3\n\t"            \
                   "mtc2 %4, $4\n\tmtc2 %5, $5\n\tnop"                                      \
                   :                                                                         \
                   : "r"((v)[0]), "r"((v)[1]), "r"((v)[2]), "r"((v)[3]), "r"((v)[4]), "r"((v)[5]))

/* RTPT, then MFC2 of SXY0..2 after `gap` (a string of nops) words. */
#define RTPT_READ(gap, a, b, c)                                                     \
  __asm__ volatile(".set noreorder\n\t.word 0x4A280030\n\t" gap "mfc2 %0, $12\n\t" \
                   "mfc2 %1, $13\n\tmfc2 %2, $14\n\tnop\n\t.set reorder"           \
                   : "=&r"(a), "=&r"(b), "=&r"(c)                                  \
                   :                                                               \
                   : "memory")

#define NOPS4 "nop\n\tnop\n\tnop\n\tnop\n\t"

static u32 round_at_once(u32 rounds) {
  u32 s = 0;
  for (u32 r = 0; r < rounds; ++r) {
    const u32* v = verts;
    for (u32 i = 0; i + 3 <= N_VERTS; i += 3, v += 6) {
      u32 a, b, c;
      LOAD_VERTS(v);
      RTPT_READ("", a, b, c);
      s = s * 33u + (a ^ b ^ c);
    }
  }
  return s;
}

static u32 round_later(u32 rounds) {
  u32 s = 0;
  for (u32 r = 0; r < rounds; ++r) {
    const u32* v = verts;
    for (u32 i = 0; i + 3 <= N_VERTS; i += 3, v += 6) {
      u32 a, b, c;
      LOAD_VERTS(v);
      RTPT_READ(NOPS4 NOPS4, a, b, c);
      s = s * 33u + (a ^ b ^ c) + CFC2(31);
    }
  }
  return s;
}

static u32 round_long_after(u32 rounds) {
  u32 s = 0;
  for (u32 r = 0; r < rounds; ++r) {
    const u32* v = verts;
    for (u32 i = 0; i + 3 <= N_VERTS; i += 3, v += 6) {
      u32 a, b, c;
      LOAD_VERTS(v);
      RTPT_READ(NOPS4 NOPS4 NOPS4 NOPS4 NOPS4 NOPS4, a, b, c);
      s = s * 33u + (a ^ b ^ c);
    }
  }
  return s;
}

/* RTPT, then NCLIP and AVSZ3 at once (each waits for the one before), a
   move right after the last command, and the reads. */
static u32 round_busy(u32 rounds) {
  u32 s = 0;
  for (u32 r = 0; r < rounds; ++r) {
    const u32* v = verts;
    for (u32 i = 0; i + 3 <= N_VERTS; i += 3, v += 6) {
      u32 m, z, f;
      LOAD_VERTS(v);
      __asm__ volatile(".set noreorder\n\t.word 0x4A280030\n\t.word 0x4B400006\n\t.word 0x4B58002D\n\t"
                       "mtc2 %3, $8\n\tmfc2 %0, $24\n\tmfc2 %1, $7\n\tcfc2 %2, $31\n\tnop\n\t.set reorder"
                       : "=&r"(m), "=&r"(z), "=&r"(f)
                       : "r"(i)
                       : "memory");
      s = s * 33u + (m ^ z) + f + MFC2(8);
    }
  }
  return s;
}

/* The reads in the next block: a branch on the round's parity between the
   command and them. The first read goes to the register a load just
   filled, so the cycles after it are absorbed by the read's latency. */
static u32 round_next_block(u32 rounds) {
  u32 s = 0;
  for (u32 r = 0; r < rounds; ++r) {
    const u32* v = verts;
    for (u32 i = 0; i + 3 <= N_VERTS; i += 3, v += 6) {
      u32 a, b, c;
      LOAD_VERTS(v);
      __asm__ volatile(".set noreorder\n\t.word 0x4A280030\n\tandi %0, %3, 1\n\tbeq %0, $0, 1f\n\tnop\n\t"
                       "addiu %0, %0, 5\n1:\n\tlw %0, 0(%4)\n\tnop\n\tmfc2 %0, $12\n\tnop\n\tnop\n\tnop\n\t"
                       "mfc2 %1, $13\n\tnop\n\tmfc2 %2, $14\n\tnop\n\t.set reorder"
                       : "=&r"(a), "=&r"(b), "=&r"(c)
                       : "r"(i), "r"(v)
                       : "memory");
      s = s * 33u + (a ^ b ^ c);
    }
  }
  return s;
}

/* Loads between the command and the reads (their countdowns in the
   scoreboard while the command runs). */
static u32 round_loads_between(u32 rounds) {
  u32 s = 0;
  for (u32 r = 0; r < rounds; ++r) {
    const u32* v = verts;
    for (u32 i = 0; i + 3 <= N_VERTS; i += 3, v += 6) {
      u32 a, b, c;
      LOAD_VERTS(v);
      __asm__ volatile(".set noreorder\n\t.word 0x4A280030\n\tlw %0, 0(%3)\n\tlw %1, 4(%3)\n\tmfc2 %2, $12\n\t"
                       "addu %0, %0, %1\n\tmfc2 %1, $14\n\tnop\n\txor %0, %0, %2\n\t.set reorder"
                       : "=&r"(a), "=&r"(b), "=&r"(c)
                       : "r"(v)
                       : "memory");
      s = s * 33u + (a ^ b);
    }
  }
  return s;
}

static void set_matrix(u32 trx, u32 tz, u32 h) {
  CTC2(0, 0xFDA80FA0u);
  CTC2(1, 0x026C012Cu);
  CTC2(2, 0xFF060F96u);
  CTC2(3, 0x012CFEFCu);
  CTC2(4, 0x0FD2u);
  CTC2(5, trx);
  CTC2(6, 0xFFFFFFE2u);
  CTC2(7, tz);
  CTC2(24, 160u << 16);
  CTC2(25, 120u << 16);
  CTC2(26, h);
  CTC2(27, 0xFFFFF000u);
  CTC2(28, 0x01400000u);
}

static void fill_verts(u32 seed, u32 xmask, u32 zmask) {
  u32 x = seed;
  for (u32 i = 0; i < N_VERTS; ++i) {
    x = x * 1103515245u + 12345u;
    const u32 vx = (x >> 8) & xmask;
    x = x * 1103515245u + 12345u;
    const u32 vy = (x >> 8) & xmask;
    x = x * 1103515245u + 12345u;
    verts[2 * i] = (vy << 16) | (vx & 0xFFFFu);
    verts[2 * i + 1] = (x >> 8) & zmask;
  }
}

int main(void) {
  guest_install_vector(timer_irq_handler);
  I_STAT = 0;
  I_MASK = 1u << 6;
  static const u32 targets[] = {0x301, 0x97, 0x1000, 0x45};
  u32 total = 0;
  for (u32 t = 0; t < 4; ++t) {
    __asm__ volatile("mtc0 %0, $12" : : "r"(0x401u));
    timer_start(targets[t]);
    /* Ordinary inputs; then saturating ones: coordinates near the 16-bit
       limits, a translation past the accumulator's bound, a tiny H with
       depths at and below zero. */
    fill_verts(777u + t, 0x3FFu, 0x1FFu);
    set_matrix(40u, 2000u, 300u);
    for (u32 pass = 0; pass < 2; ++pass) {
      total = total * 33u + round_at_once(3);
      total = total * 33u + round_later(3);
      total = total * 33u + round_long_after(2);
      total = total * 33u + round_busy(3);
      total = total * 33u + round_next_block(3);
      total = total * 33u + round_loads_between(3);
      fill_verts(99u + t, 0xFFFFu, 0xFFFFu);
      set_matrix(t & 1 ? 0x7FFFFFF0u : 0x40000000u, t & 2 ? 0u : 0xFFFF8000u, 0xFFFFu);
    }
    __asm__ volatile("mtc0 %0, $12" : : "r"(0u));
  }
  T2_MODE = 0;
  I_MASK = 0;
  for (u32 n = 0; n < 32; ++n) results[n] = 0;
#define KEEP(n) results[n] = MFC2(n); results[32 + n] = CFC2(n);
  KEEP(0) KEEP(1) KEEP(2) KEEP(3) KEEP(4) KEEP(5) KEEP(6) KEEP(7) KEEP(8) KEEP(9) KEEP(10) KEEP(11)
  KEEP(12) KEEP(13) KEEP(14) KEEP(15) KEEP(16) KEEP(17) KEEP(18) KEEP(19) KEEP(20) KEEP(21) KEEP(22)
  KEEP(23) KEEP(24) KEEP(25) KEEP(26) KEEP(27) KEEP(28) KEEP(29) KEEP(30) KEEP(31)
#undef KEEP
  u32 ring = 0;
  for (u32 i = 0; i < 128; ++i) ring = ring * 31u + irq_ring[i];
  guest_check("interrupts taken in the loops", irq_count > 40, 1);
  guest_check("saturation flagged", (results[32 + 31] & 0x80000000u) != 0, 1);
  guest_puthex(total);
  guest_putchar(' ');
  guest_puthex(ring);
  guest_putchar('\n');
  return guest_finish();
}
