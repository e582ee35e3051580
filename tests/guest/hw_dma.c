/* The DMA channels measured as a hardware test program does: the bits
   channel 6 (ordering-table clear) keeps, what starts it, how its address
   counter wraps below 0; channel 3 (CD-ROM) started while the drive holds
   no data; channel 1 (MDEC out) started right after the MDEC was given a
   block to decode, and before; a GPU linked list whose node points at
   itself; channel 4 (SPU) started while DPCR has it off and enabled after,
   which runs then (the SPU's RAM read back by DMA holds the words); and
   channel 3 counting past the top of the 8 MiB of RAM, where its 24-bit
   address goes on beyond RAM instead of wrapping to 0. Every wait has a
   bound, so a transfer that never ends prints "busy" instead of hanging
   the program. */
#include "bios_calls.h"

BIOS_CALL(printf, 0xA0, 0x3F);
int printf(const char* fmt, ...);

#define REG32(a) (*(volatile u32*)(a))
#define DPCR REG32(0x1F8010F0)
#define MADR(c) REG32(0x1F801080 + 16 * (c))
#define BCR(c) REG32(0x1F801084 + 16 * (c))
#define CHCR(c) REG32(0x1F801088 + 16 * (c))
#define MDEC0 REG32(0x1F801820)
#define MDEC1 REG32(0x1F801824)
#define GP1 REG32(0x1F801814)
#define REG16(a) (*(volatile u16*)(a))
#define SPUCNT REG16(0x1F801DAA)
#define SPUSTAT REG16(0x1F801DAE)

static volatile u32 ot[8];
static volatile u32 buf[64];

/* Waits a bounded time for bit 24 of the channel's CHCR to clear. */
static const char* wait(u32 c) {
  u32 i;
  for (i = 0; i < 20000; ++i) {
    if (!(CHCR(c) & 0x01000000)) return "done";
  }
  return "busy";
}

static void ot_clear_cases(void) {
  volatile u32* low = (volatile u32*)0x80000000;
  volatile u32* top = (volatile u32*)0x801FFFF0;
  u32 saved_low[4], top_before[4], i, kept = 1;

  DPCR &= ~0x08000000;
  CHCR(6) = 0xFFFFFFFF;
  printf("otc chcr after all ones (channel off) %08X\n", CHCR(6));
  CHCR(6) = 0;
  printf("otc chcr after 0 %08X\n", CHCR(6));
  DPCR |= 0x08000000;

  for (i = 0; i < 8; ++i) ot[i] = 0xDEADBEEF;
  MADR(6) = (u32)&ot[7];
  BCR(6) = 8;
  CHCR(6) = 0x01000002;
  printf("otc without bit 28: chcr %08X, last entry untouched %u\n", CHCR(6), ot[7] == 0xDEADBEEF);
  CHCR(6) = 0x11000002;
  printf("otc with bit 28: %s, chcr %08X, first %06X, last links %u\n", wait(6), CHCR(6), ot[0],
         ot[7] == (((u32)&ot[6]) & 0xFFFFFF));

  /* Counting down from 8: 8, 4 and 0 are written, then the counter wraps
     to 0xFFFFFC, past RAM, and the last word reaches no memory. */
  for (i = 0; i < 4; ++i) {
    saved_low[i] = low[i];
    top_before[i] = top[i];
  }
  MADR(6) = 0x00000008;
  BCR(6) = 4;
  CHCR(6) = 0x11000002;
  wait(6);
  printf("otc across 0: %06X %06X %06X\n", low[2], low[1], low[0]);
  for (i = 0; i < 4; ++i) {
    if (top[i] != top_before[i]) kept = 0;
    low[i] = saved_low[i];
  }
  printf("otc across 0: top of RAM kept %u\n", kept);
}

static void cdrom_cases(void) {
  DPCR |= 0x00008000;
  MADR(3) = (u32)buf;
  BCR(3) = 0x00010010;
  CHCR(3) = 0x11000000;
  printf("cdrom forced start with no data: %s\n", wait(3));
  MADR(3) = (u32)buf;
  BCR(3) = 0x00010010;
  CHCR(3) = 0x01000000;
  printf("cdrom start waiting for data with no data: %s\n", wait(3));
  CHCR(3) = 0;
}

/* One monochrome 8x8 block at 8 bits per pixel: 16 words of output. */
static void mdec_send_block(void) {
  MDEC0 = 0x28000001;
  MDEC0 = 0xFE000000;
}

static void mdec_cases(void) {
  DPCR |= 0x00000088;
  MDEC1 = 0x80000000;
  MDEC1 = 0x60000000;
  mdec_send_block();
  MADR(1) = (u32)buf;
  BCR(1) = 0x00010010;
  CHCR(1) = 0x01000200;
  printf("mdec out started right after the block: %s\n", wait(1));
  CHCR(1) = 0;

  MDEC1 = 0x80000000;
  MDEC1 = 0x60000000;
  MADR(1) = (u32)buf;
  BCR(1) = 0x00010010;
  CHCR(1) = 0x01000200;
  mdec_send_block();
  printf("mdec out started before the block: %s\n", wait(1));
  CHCR(1) = 0;

  /* Right after a reset the MDEC has nothing to send: bit 28 moves the
     first block anyway; without it the channel waits for the request. */
  MDEC1 = 0x80000000;
  MDEC1 = 0x60000000;
  MADR(1) = (u32)buf;
  BCR(1) = 0x00010010;
  CHCR(1) = 0x11000200;
  printf("mdec out forced right after a reset: %s\n", wait(1));
  CHCR(1) = 0;
  MADR(1) = (u32)buf;
  BCR(1) = 0x00010010;
  CHCR(1) = 0x01000200;
  printf("mdec out waiting right after a reset: %s\n", wait(1));
  CHCR(1) = 0;
  MDEC1 = 0x80000000;
}

static void linked_list_case(void) {
  /* A node with no words whose next node is itself. */
  ot[0] = ((u32)&ot[0]) & 0xFFFFFF;
  DPCR |= 0x00000800;
  GP1 = 0x04000002;
  MADR(2) = (u32)&ot[0];
  BCR(2) = 0;
  CHCR(2) = 0x01000401;
  printf("self-referencing list: %s, madr at the node %u\n", wait(2), (MADR(2) & 0xFFFFFF) == (((u32)&ot[0]) & 0xFFFFFF));
  CHCR(2) = 0;
  GP1 = 0x04000000;
}

/* Sets the SPU's transfer mode (SPUCNT bits 4-5) and waits a bounded time
   for SPUSTAT to show it. */
static void spu_mode(u32 mode) {
  u32 i;
  SPUCNT = (u16)((SPUCNT & ~0x30) | (mode << 4));
  for (i = 0; i < 1000 && (SPUSTAT & 0x30) != (mode << 4); ++i) {
  }
}

static volatile u32 spu_words[16], spu_back[16];

static void spu_enable_order_case(void) {
  const u32 spucnt = SPUCNT, spu_delay = REG32(0x1F801014);
  u32 i, same = 1;
  for (i = 0; i < 16; ++i) {
    spu_words[i] = 0xA5000000 | (i * 0x00010101);
    spu_back[i] = 0;
  }
  REG32(0x1F801014) = 0x220931E1;  /* reads of SPU RAM by DMA are stable */
  REG16(0x1F801DAC) = 0x0004;
  SPUCNT = 0xC000;
  spu_mode(0);
  REG16(0x1F801DA6) = 0x1000 / 8;
  spu_mode(2);
  DPCR &= ~0x00080000;
  MADR(4) = (u32)spu_words;
  BCR(4) = 0x00010010;
  CHCR(4) = 0x01000201;
  for (i = 0; i < 200; ++i) {
  }
  printf("spu started while its channel is off: chcr %08X\n", CHCR(4));
  DPCR |= 0x00080000;
  printf("spu channel enabled after: %s\n", wait(4));
  spu_mode(0);
  REG16(0x1F801DA6) = 0x1000 / 8;
  spu_mode(3);
  MADR(4) = (u32)spu_back;
  BCR(4) = 0x00010010;
  CHCR(4) = 0x01000200;
  wait(4);
  for (i = 0; i < 16; ++i) {
    if (spu_back[i] != spu_words[i]) same = 0;
  }
  printf("spu ram holds the words: %u\n", same);
  spu_mode(0);
  SPUCNT = (u16)spucnt;
  REG32(0x1F801014) = spu_delay;
}

/* A forced start with no data bursts zero words: two land at the top of
   RAM, the counter then reaches 0x800000, beyond RAM, where the other two
   go nowhere. */
static void cdrom_top_of_ram_case(void) {
  volatile u32* low = (volatile u32*)0x80000000;
  volatile u32* top = (volatile u32*)0x801FFFF8;
  u32 saved_low[2], saved_top[2], i;
  for (i = 0; i < 2; ++i) {
    saved_low[i] = low[i];
    saved_top[i] = top[i];
    low[i] = 0x5A5A5A5A;
    top[i] = 0x5A5A5A5A;
  }
  DPCR |= 0x00008000;
  MADR(3) = 0x007FFFF8;
  BCR(3) = 4;
  CHCR(3) = 0x11000000;
  {
    const char* state = wait(3);
    printf("cdrom to the top of RAM: %s, there %08X %08X, address 0 kept %u, madr %08X\n", state, top[0], top[1],
           low[0] == 0x5A5A5A5A && low[1] == 0x5A5A5A5A, MADR(3));
  }
  for (i = 0; i < 2; ++i) {
    low[i] = saved_low[i];
    top[i] = saved_top[i];
  }
}

int main(void) {
  u32 dpcr;
  enter_critical_section();
  dpcr = DPCR;
  ot_clear_cases();
  cdrom_cases();
  mdec_cases();
  linked_list_case();
  spu_enable_order_case();
  cdrom_top_of_ram_case();
  DPCR = dpcr;
  exit_critical_section();
  return 0;
}
