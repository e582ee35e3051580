/* Byte and halfword accesses to I/O registers, measured as a hardware test
   program does: set a baseline with a full-width store, store one byte or
   halfword at an offset, read the register back at full width, and print
   it. The on-die registers (DMA, interrupt control, timers, memory control)
   latch the whole bus word, which holds the stored value shifted to its
   lane; the DMA block counts take the byte into their lane; the SPU latches
   a halfword on a byte store at an even address and nothing at an odd one.
   Narrow reads return their lane of the register. The stores then come from
   a register holding more than the stored width (0xAABBCCDD, as the
   hardware measurements use): the CPU drives the whole register on the bus,
   so an on-die register latches all of it shifted to the lane, SWL and SWR
   latch the shifted source, and the SPU's 16-bit bus takes the low half on
   the strobe of a low byte (a word store writes both halves). The second
   expansion port, with nothing on it, reads all ones. */
#include "bios_calls.h"

BIOS_CALL(printf, 0xA0, 0x3F);
int printf(const char* fmt, ...);

#define REG32(a) (*(volatile u32*)(a))
#define REG16(a) (*(volatile u16*)(a))
#define REG8(a) (*(volatile u8*)(a))

/* Stores v at a with exactly that opcode (the whole of v goes on the bus). */
static void sb(u32 a, u32 v) { __asm__ volatile("sb %0, 0(%1)" : : "r"(v), "r"(a) : "memory"); }
static void sh(u32 a, u32 v) { __asm__ volatile("sh %0, 0(%1)" : : "r"(v), "r"(a) : "memory"); }
static void swl(u32 a, u32 v) { __asm__ volatile("swl %0, 0(%1)" : : "r"(v), "r"(a) : "memory"); }
static void swr(u32 a, u32 v) { __asm__ volatile("swr %0, 0(%1)" : : "r"(v), "r"(a) : "memory"); }

static const u32 kBaseline = 0x11223344;
static const u32 kSource = 0xAABBCCDD;

/* A 32-bit register stored to from a full source register: SB at each
   offset, SH at 0 and 2, and (with_unaligned) SWL and SWR at each offset;
   each store after the baseline, then the register read whole. */
static void full_source(const char* name, u32 reg, u32 keep_mask, int with_unaligned) {
  u32 saved = REG32(reg), off;
  for (off = 0; off < 4; ++off) {
    REG32(reg) = kBaseline;
    sb(reg + off, kSource);
    printf("%s from %08X sb+%u %08X\n", name, kSource, off, REG32(reg) & keep_mask);
  }
  for (off = 0; off < 4; off += 2) {
    REG32(reg) = kBaseline;
    sh(reg + off, kSource);
    printf("%s from %08X sh+%u %08X\n", name, kSource, off, REG32(reg) & keep_mask);
  }
  for (off = 0; with_unaligned && off < 4; ++off) {
    REG32(reg) = kBaseline;
    swl(reg + off, kSource);
    printf("%s from %08X swl+%u %08X\n", name, kSource, off, REG32(reg) & keep_mask);
  }
  for (off = 0; with_unaligned && off < 4; ++off) {
    REG32(reg) = kBaseline;
    swr(reg + off, kSource);
    printf("%s from %08X swr+%u %08X\n", name, kSource, off, REG32(reg) & keep_mask);
  }
  REG32(reg) = saved;
}

/* Voice 0's pitch and start address, a pair of plain 16-bit SPU registers
   in one word, after one store from the full source register. */
enum { OP_SB, OP_SH, OP_SWL, OP_SWR };
static void spu_pair(int op, u32 off) {
  static const char* const kNames[4] = {"sb", "sh", "swl", "swr"};
  const u32 a = 0x1F801C04 + off;
  REG16(0x1F801C04) = 0x1111;
  REG16(0x1F801C06) = 0x2222;
  if (op == OP_SB) sb(a, kSource);
  if (op == OP_SH) sh(a, kSource);
  if (op == OP_SWL) swl(a, kSource);
  if (op == OP_SWR) swr(a, kSource);
  printf("spu pitch/start from %08X %s+%u %04X %04X\n", kSource, kNames[op], off, REG16(0x1F801C04),
         REG16(0x1F801C06));
}

/* A 32-bit register: the baseline, then each narrow store at each offset. */
static void word_register(const char* name, u32 reg, u32 keep_mask) {
  u32 saved = REG32(reg), off;
  for (off = 0; off < 4; ++off) {
    REG32(reg) = kBaseline;
    sb(reg + off, 0xDD);
    printf("%s sb+%u %08X\n", name, off, REG32(reg) & keep_mask);
  }
  for (off = 0; off < 4; off += 2) {
    REG32(reg) = kBaseline;
    sh(reg + off, 0xCCDD);
    printf("%s sh+%u %08X\n", name, off, REG32(reg) & keep_mask);
  }
  REG32(reg) = saved;
}

int main(void) {
  u32 saved, stat, i;
  enter_critical_section();

  word_register("dpcr", 0x1F8010F0, 0xFFFFFFFF);
  word_register("dma5 madr", 0x1F8010D0, 0x00FFFFFF);
  word_register("dma5 bcr", 0x1F8010D4, 0xFFFFFFFF);
  word_register("memory control 1F801018", 0x1F801018, 0xFFFFFFFF);

  /* I_MASK keeps 11 bits. */
  saved = REG32(0x1F801074);
  for (i = 0; i < 4; ++i) {
    REG32(0x1F801074) = 0x7FF;
    sb(0x1F801074 + i, 0x05);
    printf("i_mask sb+%u %03X\n", i, REG32(0x1F801074) & 0x7FF);
  }
  REG32(0x1F801074) = 0x7FF;
  sh(0x1F801076, 0x05);
  printf("i_mask sh+2 %03X\n", REG32(0x1F801074) & 0x7FF);
  REG32(0x1F801074) = saved;

  /* Timer 2's target: 16 bits of a 32-bit register. */
  saved = REG32(0x1F801128);
  for (i = 0; i < 4; ++i) {
    REG32(0x1F801128) = 0xABCD;
    sb(0x1F801128 + i, 0x12);
    printf("timer 2 target sb+%u %04X\n", i, REG32(0x1F801128) & 0xFFFF);
  }
  REG32(0x1F801128) = 0xABCD;
  printf("timer 2 target bytes %02X %02X\n", REG8(0x1F801128), REG8(0x1F801129));
  REG32(0x1F801128) = saved;

  /* SPU main volume left and its neighbour, right. */
  saved = REG32(0x1F801D80);
  for (i = 0; i < 4; ++i) {
    REG16(0x1F801D80) = 0x1111;
    REG16(0x1F801D82) = 0x2222;
    sb(0x1F801D80 + i, 0xDD);
    printf("spu main volume sb+%u %04X %04X\n", i, REG16(0x1F801D80), REG16(0x1F801D82));
  }
  REG16(0x1F801D80) = 0x1234;
  printf("spu main volume bytes %02X %02X\n", REG8(0x1F801D80), REG8(0x1F801D81));
  REG32(0x1F801D80) = saved;  /* both halves: a word store reaches the neighbour too */

  /* Stores from a register holding more than the stored width. */
  full_source("dpcr", 0x1F8010F0, 0xFFFFFFFF, 1);
  full_source("i_mask", 0x1F801074, 0x7FF, 0);
  full_source("timer 2 target", 0x1F801128, 0xFFFF, 0);
  /* DMA0's address register keeps bits 0-23 of the whole source. */
  saved = REG32(0x1F801080);
  REG32(0x1F801080) = 0;
  sb(0x1F801080, 0x12345678);
  printf("dma0 madr after sb from 12345678: %08X\n", REG32(0x1F801080));
  REG32(0x1F801080) = saved;
  {
    u32 pitch = REG16(0x1F801C04), start = REG16(0x1F801C06), off;
    for (off = 0; off < 4; ++off) spu_pair(OP_SB, off);
    for (off = 0; off < 4; off += 2) spu_pair(OP_SH, off);
    for (off = 0; off < 4; ++off) spu_pair(OP_SWL, off);
    for (off = 0; off < 4; ++off) spu_pair(OP_SWR, off);
    REG16(0x1F801C04) = 0x1111;
    REG16(0x1F801C06) = 0x2222;
    REG32(0x1F801C04) = kSource;
    printf("spu pitch/start from %08X sw %04X %04X, read as a word %08X\n", kSource, REG16(0x1F801C04),
           REG16(0x1F801C06), REG32(0x1F801C04));
    REG16(0x1F801C04) = (u16)pitch;
    REG16(0x1F801C06) = (u16)start;
  }
  printf("expansion 2 reads %08X %04X %02X\n", REG32(0x1F802000), REG16(0x1F802010), REG8(0x1F802041));

  /* GPUSTAT read a half and a byte at a time (bit 31 leaves out: it follows
     the scan-out). */
  stat = REG32(0x1F801814);
  printf("gpustat halves match %u\n",
         REG16(0x1F801814) == (stat & 0xFFFF) && (REG16(0x1F801816) & 0x7FFF) == ((stat >> 16) & 0x7FFF));
  printf("gpustat bytes match %u\n", REG8(0x1F801815) == ((stat >> 8) & 0xFF) &&
                                         (REG8(0x1F801817) & 0x7F) == ((stat >> 24) & 0x7F));
  exit_critical_section();
  return 0;
}
