/* Byte and halfword accesses to I/O registers, measured as a hardware test
   program does: set a baseline with a full-width store, store one byte or
   halfword at an offset, read the register back at full width, and print
   it. The on-die registers (DMA, interrupt control, timers, memory control)
   latch the whole bus word, which holds the stored value shifted to its
   lane; the DMA block counts take the byte into their lane; the SPU latches
   a halfword on a byte store at an even address and nothing at an odd one.
   Narrow reads return their lane of the register. */
#include "bios_calls.h"

BIOS_CALL(printf, 0xA0, 0x3F);
int printf(const char* fmt, ...);

#define REG32(a) (*(volatile u32*)(a))
#define REG16(a) (*(volatile u16*)(a))
#define REG8(a) (*(volatile u8*)(a))

/* Stores the low byte (or halfword) of v at a with exactly that width. */
static void sb(u32 a, u32 v) { __asm__ volatile("sb %0, 0(%1)" : : "r"(v), "r"(a) : "memory"); }
static void sh(u32 a, u32 v) { __asm__ volatile("sh %0, 0(%1)" : : "r"(v), "r"(a) : "memory"); }

static const u32 kBaseline = 0x11223344;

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
  REG32(0x1F801D80) = saved;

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
