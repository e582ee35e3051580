/* The motion decoder measured the way a hardware test program measures it,
   with the standard scale table and quantisation tables of 1:
   - one monochrome block with DC and five AC values whose products with the
     scale round (v * q * scale + 4) / 8, decoded at 8-bit depth and read
     back: its 64 bytes;
   - the same block at 4-bit depth: the words until the output is empty;
   - two colour macroblocks at 15-bit depth read by DMA channel 1 and again
     through the data register, the register's words placed by the block
     order the status register reports (Y1, Y2, Y3, Y4, 8 x 8 each): the
     two pictures must be equal. */
#include "bios_calls.h"

BIOS_CALL(printf, 0xA0, 0x3F);
int printf(const char* fmt, ...);

#define MDEC0 (*(volatile u32*)0x1F801820)
#define MDEC1 (*(volatile u32*)0x1F801824)
#define DPCR (*(volatile u32*)0x1F8010F0)
#define D1_MADR (*(volatile u32*)0x1F801090)
#define D1_BCR (*(volatile u32*)0x1F801094)
#define D1_CHCR (*(volatile u32*)0x1F801098)

static const u16 kScale[64] = {
    0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82,  //
    0x7D8A, 0x6A6D, 0x471C, 0x18F8, 0xE707, 0xB8E3, 0x9592, 0x8275,  //
    0x7641, 0x30FB, 0xCF04, 0x89BE, 0x89BE, 0xCF04, 0x30FB, 0x7641,  //
    0x6A6D, 0xE707, 0x8275, 0xB8E3, 0x471C, 0x7D8A, 0x18F8, 0x9592,  //
    0x5A82, 0xA57D, 0xA57D, 0x5A82, 0x5A82, 0xA57D, 0xA57D, 0x5A82,  //
    0x471C, 0x8275, 0x18F8, 0x6A6D, 0x9592, 0xE707, 0x7D8A, 0xB8E3,  //
    0x30FB, 0x89BE, 0x7641, 0xCF04, 0xCF04, 0x7641, 0x89BE, 0x30FB,  //
    0x18F8, 0xB8E3, 0x6A6D, 0x8275, 0x7D8A, 0x9592, 0x471C, 0xE707,
};

/* Scale 4, DC 37; AC at zig-zag 1-5: 11, -7, 5, -9, 3 (each 4 v: 4 mod 8). */
static const u16 kMonoBlock[8] = {(4 << 10) | 37, 11, 0x3FF & -7, 5, 0x3FF & -9, 3, 0xFE00, 0xFE00};

static u32 s_dma[256];
static u32 s_pio[256];

static void send(u32 command, const u16* halfwords, u32 n) {
  u32 i;
  MDEC0 = command | (n / 2);
  for (i = 0; i < n; i += 2) MDEC0 = halfwords[i] | (u32)halfwords[i + 1] << 16;
}

static void setup(void) {
  u32 i;
  MDEC1 = 0x80000000u;
  MDEC1 = 0;
  MDEC0 = 0x40000001u; /* both quantisation tables: all 1 */
  for (i = 0; i < 32; ++i) MDEC0 = 0x01010101u;
  MDEC0 = 0x60000000u; /* scale table */
  for (i = 0; i < 64; i += 2) MDEC0 = kScale[i] | (u32)kScale[i + 1] << 16;
}

static void mono(void) {
  u32 i, words = 0, w;
  send(0x28000000u, kMonoBlock, 8); /* 8-bit, unsigned */
  printf("mono 8-bit:");
  while (!(MDEC1 & 0x80000000u) && words < 64) {
    w = MDEC0;
    for (i = 0; i < 4; ++i) printf(" %02X", (w >> (8 * i)) & 0xFF);
    ++words;
  }
  printf("\n");
  send(0x20000000u, kMonoBlock, 8); /* 4-bit, unsigned */
  words = 0;
  printf("mono 4-bit:");
  while (!(MDEC1 & 0x80000000u) && words < 64) {
    printf(" %08X", MDEC0);
    ++words;
  }
  printf(" (%u words)\n", words);
}

/* Two macroblocks of six blocks (Cr, Cb, Y1-Y4), each a DC value and one
   AC value, so every block and every row differs. */
static u16 s_colour[2 * 6 * 4];

static void colour_input(void) {
  u32 b, n = 0;
  for (b = 0; b < 12; ++b) {
    const u32 y = b % 6 >= 2;
    s_colour[n++] = (u16)((2 << 10) | (0x3FF & (y ? 40 * (b % 6) - 150 : 30 - 25 * (b % 6))));
    s_colour[n++] = (u16)(0x3FF & (y ? 60 - 17 * (b % 6) : 20 + 9 * b));
    s_colour[n++] = 0xFE00;
    s_colour[n++] = 0xFE00;
  }
}

static void colour(void) {
  u32 i, order_bad = 0, block_bad = 0, words = 0;
  colour_input();
  /* by DMA channel 1, blocks of 32 words */
  send(0x38000000u, s_colour, 48);
  MDEC1 = 0x20000000u;
  DPCR |= 8u << 4;
  D1_MADR = (u32)(unsigned long)s_dma;
  D1_BCR = (8u << 16) | 32u;
  D1_CHCR = 0x01000200u;
  while (D1_CHCR & 0x01000000u) {
  }
  printf("dma: output left %u\n", (MDEC1 & 0x80000000u) ? 0u : 1u);
  MDEC1 = 0;
  /* through the data register, block by block */
  send(0x38000000u, s_colour, 48);
  while (!(MDEC1 & 0x80000000u) && words < 256) {
    const u32 block = (MDEC1 >> 16) & 7;
    const u32 mb = words / 128, in_mb = words % 128, want_block = in_mb / 32;
    const u32 row = (in_mb % 32) / 4, col = in_mb % 4;
    if (block != want_block) ++block_bad;
    s_pio[mb * 128 + ((want_block >> 1) * 8 + row) * 8 + (want_block & 1) * 4 + col] = MDEC0;
    ++words;
  }
  for (i = 0; i < 256; ++i)
    if (s_pio[i] != s_dma[i]) ++order_bad;
  printf("pio: %u words, status block mismatches %u, picture mismatches %u, idle block %u\n", words,
         block_bad, order_bad, (MDEC1 >> 16) & 7);
}

int main(void) {
  setup();
  mono();
  colour();
  return 0;
}
