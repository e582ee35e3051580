/* The motion decoder measured the way a hardware test program measures it,
   with the standard scale table and the quantisation tables and blocks of
   hw_mdec_data.h (the test works out the console's output from the same
   data):
   - a monochrome block at 8-bit depth unsigned and signed, at 4-bit depth,
     and a block of the raw mode (scale 0): the words until the output is
     empty;
   - a colour macroblock at 15-bit depth with bit 15 and at 24-bit depth
     read by DMA channel 1, and at 24-bit signed through the data register,
     its words placed by the block the status register reports (it must be
     the unsigned picture with every byte's top bit flipped).
   Every wait has a bound, so output that never comes prints instead of
   hanging the program. */
#include "hw_mdec_io.h"

static u32 s_dma[256];
static u32 s_pio[256];

static void mono(void) {
  u32 n;
  send(0x28000000u, kMdecMono, MDEC_COUNT(kMdecMono)); /* 8-bit, unsigned */
  n = read_all(s_pio, 64);
  print_words("mono 8-bit", s_pio, n);
  send(0x2C000000u, kMdecMono, MDEC_COUNT(kMdecMono)); /* 8-bit, signed */
  n = read_all(s_pio, 64);
  print_words("mono 8-bit signed", s_pio, n);
  send(0x20000000u, kMdecMono, MDEC_COUNT(kMdecMono)); /* 4-bit, unsigned */
  n = read_all(s_pio, 64);
  print_words("mono 4-bit", s_pio, n);
  send(0x28000000u, kMdecMonoRaw, MDEC_COUNT(kMdecMonoRaw));
  n = read_all(s_pio, 64);
  print_words("mono raw", s_pio, n);
}

static void colour(void) {
  u32 done, bad, i, flipped = 0;
  send(0x3A000000u, kMdecColour, MDEC_COUNT(kMdecColour)); /* 15-bit, bit 15 set */
  dma_out(s_dma, 128);
  done = dma_wait(1);
  print_words(done ? "colour 15-bit" : "colour 15-bit (dma busy)", s_dma, 128);
  send(0x30000000u, kMdecColour, MDEC_COUNT(kMdecColour)); /* 24-bit */
  dma_out(s_dma, 192);
  done = dma_wait(1);
  print_words(done ? "colour 24-bit" : "colour 24-bit (dma busy)", s_dma, 192);
  send(0x34000000u, kMdecColour, MDEC_COUNT(kMdecColour)); /* 24-bit signed */
  bad = read_macroblock_pio(s_pio, 48);
  for (i = 0; i < 192; ++i)
    if (s_pio[i] != (s_dma[i] ^ 0x80808080u)) ++flipped;
  printf("colour 24-bit signed by the data register: status block mismatches %u, bytes not flipped %u, output left %u\n",
         bad, flipped, (MDEC1 & EMPTY) ? 0u : 1u);
}

int main(void) {
  setup();
  mono();
  colour();
  return 0;
}
