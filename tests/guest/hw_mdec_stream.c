/* The motion decoder's streaming measured the way a hardware test program
   measures it (setup and input from hw_mdec_data.h):
   - two macroblocks read by DMA channel 1 and again through the data
     register in block order: the two pictures must be equal;
   - the status word while a macroblock's data comes block by block and
     while its output is read;
   - a 320 x 240 frame in one command whose data is written strip by strip
     (16 pixels wide) while each strip is read back through the data
     register as soon as it is decoded, to its last strip, against the same
     frame decoded by DMA channels 0 and 1 at once.
   Every wait has a bound, so output that never comes prints instead of
   hanging the program. */
#include "hw_mdec_io.h"

static u32 s_dma[256];
static u32 s_pio[256];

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

static void block_order(void) {
  u32 i, order_bad = 0, block_bad = 0, words = 0;
  colour_input();
  send(0x38000000u, s_colour, 48);
  dma_out(s_dma, 256);
  printf("dma: done %u, output left %u\n", dma_wait(1), (MDEC1 & EMPTY) ? 0u : 1u);
  /* through the data register, block by block */
  send(0x38000000u, s_colour, 48);
  while (!(MDEC1 & EMPTY) && words < 256) {
    block_bad += read_macroblock_pio(s_pio + words, 32);
    words += 128;
  }
  for (i = 0; i < 256; ++i)
    if (s_pio[i] != s_dma[i]) ++order_bad;
  printf("pio: %u words, status block mismatches %u, picture mismatches %u, idle block %u\n", words,
         block_bad, order_bad, (MDEC1 >> 16) & 7);
}

/* The status word as a macroblock's data arrives block by block (Cr, then
   Cb, then the rest) and as its output is read block by block. */
static void streaming_status(void) {
  u32 i, b;
  const u32 words = (MDEC_COUNT(kMdecColour) + 1) / 2;
  MDEC0 = 0x3A000000u | words;
  printf("status after the command %08X\n", MDEC1);
  send_halfwords(kMdecColour, 6);
  printf("status after Cr %08X\n", MDEC1);
  send_halfwords(kMdecColour + 6, 6);
  printf("status after Cb %08X\n", MDEC1);
  send_halfwords(kMdecColour + 12, MDEC_COUNT(kMdecColour) - 12);
  printf("status after Y4 %08X\n", MDEC1);
  for (b = 0; b < 4; ++b) {
    for (i = 0; i < 32; ++i) (void)MDEC0;
    printf("status after block %u %08X\n", b, MDEC1);
  }
}

/* The frame: 20 strips of 15 macroblocks, each block a DC value and two AC
   values from its position, 24 halfwords a macroblock. */
#define FRAME_MBS 300
#define STRIP_MBS 15
#define MB_HALFWORDS 24
static u16 s_frame[FRAME_MBS * MB_HALFWORDS];
static u32 s_frame_dma[FRAME_MBS * 128];

static void frame_input(void) {
  u32 m, b, n = 0;
  for (m = 0; m < FRAME_MBS; ++m)
    for (b = 0; b < 6; ++b) {
      const s32 v = (s32)((m * 37 + b * 101) % 400) - 200;
      s_frame[n++] = MDEC_DC(4 + (m + b) % 5, v);
      s_frame[n++] = MDEC_AC((m + b) % 3, (s32)((m * 13 + b * 7) % 90) - 45);
      s_frame[n++] = MDEC_AC((m * 3 + b) % 7, (s32)((m * 29 + b * 3) % 50) - 25);
      s_frame[n++] = MDEC_EOB;
    }
}

static void frame(void) {
  const u32 words = FRAME_MBS * MB_HALFWORDS / 2, strip_words = STRIP_MBS * MB_HALFWORDS / 2;
  u32 s, m, i, mismatches = 0, block_bad = 0, read = 0, done;
  s32 stuck = -1;
  frame_input();
  /* DMA channel 0 in, channel 1 out, at the same time */
  MDEC0 = 0x3A000000u | words;
  dma_out(s_frame_dma, FRAME_MBS * 128);
  DPCR |= 8u;
  MADR(0) = (u32)(unsigned long)s_frame;
  BCR(0) = ((words / 16) << 16) | 16u;
  CHCR(0) = 0x01000201u;
  done = dma_wait(0);
  done &= dma_wait(1);
  printf("frame by dma: done %u\n", done);
  /* the data register, strip by strip as each strip's data is written */
  MDEC0 = 0x3A000000u | words;
  for (s = 0; s < FRAME_MBS / STRIP_MBS && stuck < 0; ++s) {
    for (i = 0; i < strip_words; ++i)
      MDEC0 = s_frame[(s * strip_words + i) * 2] | (u32)s_frame[(s * strip_words + i) * 2 + 1] << 16;
    for (m = 0; m < STRIP_MBS && stuck < 0; ++m) {
      for (i = 0; i < WAIT_BOUND && (MDEC1 & EMPTY); ++i) {
      }
      if (MDEC1 & EMPTY) {
        stuck = (s32)s;
        break;
      }
      block_bad += read_macroblock_pio(s_pio, 32);
      for (i = 0; i < 128; ++i)
        if (s_pio[i] != s_frame_dma[(s * STRIP_MBS + m) * 128 + i]) ++mismatches;
      read += 128;
    }
  }
  if (stuck >= 0)
    printf("frame by the data register: no output for strip %d after %u words\n", stuck, read);
  else
    printf("frame by the data register: %u words, status block mismatches %u, picture mismatches %u\n", read,
           block_bad, mismatches);
  printf("status after the frame %08X\n", MDEC1);
}

int main(void) {
  setup();
  block_order();
  streaming_status();
  frame();
  return 0;
}
