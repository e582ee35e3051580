/* The geometry coprocessor's moves in compiled code: every data register
   written by MTC2 and LWC2 and every control register by CTC2 with values
   that test each register's form (sign and zero extension, the packed
   colours, the screen FIFO, the leading-bit count), each read back by MFC2,
   SWC2 and CFC2, and each command run on the values just written and its
   results read back the same ways. The first move writes a plain register
   of the cleared register file. The equivalence test compares the compiled
   run (registers, RAM, console, cycles) with the interpreted one. */
#include "guest.h"

#define SWC2(reg, p) __asm__ volatile("swc2 $" #reg ", 0(%0)" : : "r"(p) : "memory")
#define LWC2(reg, p) __asm__ volatile("lwc2 $" #reg ", 0(%0)\n\tnop" : : "r"(p) : "memory")

#define REGS(X)                                                                                      \
  X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15) X(16) X(17) \
  X(18) X(19) X(20) X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29) X(30) X(31)

static u32 sum = 0x811C9DC5u;
static u32 stored[32];
static u32 loaded[32];
static u32 sums[64];
static u32 n_sums;

static void mix(u32 v) { sum = (sum ^ v) * 0x01000193u; }

static void note(void) {
  if (n_sums < 64) sums[n_sums++] = sum;
}

/* Every data register by MFC2 and SWC2, every control register by CFC2. */
static void read_all(void) {
#define RD(n)            \
  mix(MFC2(n));          \
  SWC2(n, &stored[n]);   \
  mix(stored[n]);        \
  mix(CFC2(n));
  REGS(RD)
#undef RD
  note();
}

static u32 value(u32 v, u32 n) { return v ^ (n * 0x9E3779B9u); }

/* Each data register written, then read back at once (a later write to a
   register with side effects would bring the whole file back to its read
   form and hide a wrong stored word). */
static void write_data(u32 v) {
#define WR(n)                \
  MTC2(n, value(v, n));      \
  mix(MFC2(n));              \
  SWC2(n, &stored[n]);       \
  mix(stored[n]);
  REGS(WR)
#undef WR
}

static void load_data(u32 v) {
  for (u32 n = 0; n < 32; ++n) loaded[n] = value(v, n + 7);
#define LD(n)                \
  LWC2(n, &loaded[n]);       \
  mix(MFC2(n));              \
  SWC2(n, &stored[n]);       \
  mix(stored[n]);
  REGS(LD)
#undef LD
}

static void write_ctrl(u32 v) {
#define WC(n)                \
  CTC2(n, value(v, n + 3));  \
  mix(CFC2(n));
  REGS(WC)
#undef WC
}

/* Values at the edges of the registers' forms. */
static const u32 kValues[] = {
    0x00000000u, 0x00007FFFu, 0x00008000u, 0xFFFF8000u, 0x0001FFFFu, 0x12345678u,
    0xFFFFFFFFu, 0x80000000u, 0x00000F80u, 0x7FFF0001u, 0x00010000u, 0xF0F0F0F0u,
};
#define N_VALUES (sizeof kValues / sizeof kValues[0])

/* A plausible register file for the commands: a small rotation, vectors,
   colours and depths, then the command. */
static void setup(u32 v) {
  write_ctrl(v);
  CTC2(0, 0x00000FFFu ^ (v & 0x0F0F0F0Fu));
  CTC2(2, 0x0800u);
  CTC2(4, 0x0C00u ^ (v & 0x3FFu));
  CTC2(7, 0x400u + (v & 0xFFu));
  CTC2(26, 0x180u);
  load_data(v);
  MTC2(1, 0x200u + (v & 0x7Fu));
  MTC2(3, 0x300u);
  MTC2(5, 0x100u ^ (v & 0xFFu));
  MTC2(9, v & 0x7FFFu);
  MTC2(30, v);
}

#define RUN(cmd)  \
  setup(v);       \
  COP2(cmd);      \
  read_all();

int main(void) {
  /* A plain register of the cleared file first, then all read back. */
  MTC2(0, 0x00050004u);
  read_all();

  for (u32 i = 0; i < N_VALUES; ++i) {
    const u32 v = kValues[i];
    write_data(v);
    read_all();
    load_data(v);
    read_all();
    write_ctrl(v);
    read_all();
  }

  /* Each command, on the values just written. */
  for (u32 i = 0; i < N_VALUES; i += 3) {
    const u32 v = kValues[i];
    RUN(0x0180001) /* RTPS */
    RUN(0x0280030) /* RTPT */
    RUN(0x1400006) /* NCLIP */
    RUN(0x170000C) /* OP */
    RUN(0x0780010) /* DPCS */
    RUN(0x0980011) /* INTPL */
    RUN(0x0400012) /* MVMVA */
    RUN(0x04DE012) /* MVMVA, other matrix, vector and add */
    RUN(0x0E80413) /* NCDS */
    RUN(0x1280414) /* CDP */
    RUN(0x0F80416) /* NCDT */
    RUN(0x108041B) /* NCCS */
    RUN(0x138041C) /* CC */
    RUN(0x0C8041E) /* NCS */
    RUN(0x0D80420) /* NCT */
    RUN(0x0A00428) /* SQR */
    RUN(0x0680029) /* DPCL */
    RUN(0x0F8002A) /* DPCT */
    RUN(0x158002D) /* AVSZ3 */
    RUN(0x168002E) /* AVSZ4 */
    RUN(0x190003D) /* GPF */
    RUN(0x1A0003E) /* GPL */
    RUN(0x0F8003F) /* NCCT */
  }

  /* Last, FLAG and the data registers with side effects, then every other
   register by plain moves only, so the stored words the program ends with
   (compared by the equivalence test) are the moves' own. */
  CTC2(31, 0xFFFFFFFFu);
  MTC2(9, 0x00018000u);
  MTC2(15, 0x00020003u);
  MTC2(28, 0x1234u);
  MTC2(30, 0xFFF00000u);
#define LAST(n)                                                                    \
  if (n != 31) CTC2(n, 0x00018000u + n * 0x01000001u);                             \
  if (n < 9 || (n >= 16 && n <= 27)) MTC2(n, 0xFFFE8001u - n * 0x00010001u);
  REGS(LAST)
#undef LAST
  read_all();

  guest_puts("sum ");
  guest_puthex(sum);
  guest_putchar('\n');
  /* LZCR of the cleared file is never 0 once written. */
  guest_check("LZCR read", MFC2(31) != 0, 1);
  return guest_finish();
}
