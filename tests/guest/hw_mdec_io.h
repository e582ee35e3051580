/* The motion decoder's registers and the helpers of the motion decoder
   measurements (tests/guest/hw_mdec.c and hw_mdec_stream.c). */
#ifndef VELK_GUEST_HW_MDEC_IO_H
#define VELK_GUEST_HW_MDEC_IO_H

#include "bios_calls.h"
#include "hw_mdec_data.h"

BIOS_CALL(printf, 0xA0, 0x3F);
int printf(const char* fmt, ...);

#define REG32(a) (*(volatile u32*)(a))
#define MDEC0 REG32(0x1F801820)
#define MDEC1 REG32(0x1F801824)
#define DPCR REG32(0x1F8010F0)
#define MADR(c) REG32(0x1F801080 + 16 * (c))
#define BCR(c) REG32(0x1F801084 + 16 * (c))
#define CHCR(c) REG32(0x1F801088 + 16 * (c))

#define EMPTY 0x80000000u
#define WAIT_BOUND 200000

/* Writes halfwords as words, the last high half FE00 filler when n is odd. */
static inline void send_halfwords(const u16* h, u32 n) {
  u32 i;
  for (i = 0; i < n; i += 2) MDEC0 = h[i] | (u32)(i + 1 < n ? h[i + 1] : MDEC_EOB) << 16;
}

static inline void send(u32 command, const u16* halfwords, u32 n) {
  MDEC0 = command | ((n + 1) / 2);
  send_halfwords(halfwords, n);
}

static inline void setup(void) {
  u32 i;
  MDEC1 = 0x80000000u;
  MDEC1 = 0x60000000u; /* both requests enabled */
  MDEC0 = 0x40000001u; /* luma and chroma tables */
  for (i = 0; i < 64; i += 4) MDEC0 = MDEC_QL(i) | MDEC_QL(i + 1) << 8 | MDEC_QL(i + 2) << 16 | (u32)MDEC_QL(i + 3) << 24;
  for (i = 0; i < 64; i += 4) MDEC0 = MDEC_QC(i) | MDEC_QC(i + 1) << 8 | MDEC_QC(i + 2) << 16 | (u32)MDEC_QC(i + 3) << 24;
  MDEC0 = 0x60000000u; /* scale table */
  for (i = 0; i < 64; i += 2) MDEC0 = kMdecScale[i] | (u32)kMdecScale[i + 1] << 16;
}

static inline void print_words(const char* what, const u32* w, u32 n) {
  u32 i;
  printf("%s:", what);
  for (i = 0; i < n; ++i) printf("%s%08X", i % 16 == 0 ? "\n " : " ", w[i]);
  printf("\n");
}

/* Reads the data register until the status says the output is empty. */
static inline u32 read_all(u32* w, u32 max) {
  u32 n = 0;
  while (!(MDEC1 & EMPTY) && n < max) w[n++] = MDEC0;
  return n;
}

/* Waits a bounded time for the channel to finish: 1 when it did. */
static inline u32 dma_wait(u32 c) {
  u32 i;
  for (i = 0; i < WAIT_BOUND; ++i)
    if (!(CHCR(c) & 0x01000000u)) return 1;
  return 0;
}

static inline void dma_out(u32* dest, u32 words) {
  DPCR |= 8u << 4;
  MADR(1) = (u32)(unsigned long)dest;
  BCR(1) = ((words / 32) << 16) | 32u;
  CHCR(1) = 0x01000200u;
}

/* Reads one macroblock through the data register, each word placed in
   picture order by the block (Y1-Y4) the status reports; block_words: 32
   at 15-bit, 48 at 24-bit. Returns the words whose block was not the one
   expected. */
static inline u32 read_macroblock_pio(u32* picture, u32 block_words) {
  const u32 row_words = block_words / 4; /* a macroblock row: two block rows */
  u32 i, bad = 0;
  for (i = 0; i < 4 * block_words; ++i) {
    const u32 block = (MDEC1 >> 16) & 7, want = i / block_words, in_block = i % block_words;
    const u32 row = (want >> 1) * 8 + in_block / (row_words / 2), col = in_block % (row_words / 2);
    if (block != want) ++bad;
    picture[row * row_words + (want & 1) * (row_words / 2) + col] = MDEC0;
  }
  return bad;
}

#endif
