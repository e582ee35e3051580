/* A rotated quad projected by the GTE (RTPT), its screen positions stored
   by SWC2 into a triangle packet, linked into an ordering table and sent by
   DMA; a second packet gets positions moved by CPU code (LW, ADDIU, SW).
   Prints the packets' addresses for the test, which asks the precise-vertex
   query about their words. */
#include "guest.h"
#include "psx_hw.h"

static u32 xy(s32 x, s32 y) { return ((u32)y << 16) | ((u32)x & 0xFFFF); }

static u32 s_ot[4];
static u32 s_packet[5];   /* header, colour, three vertices */
static u32 s_moved[5];

static void dma_wait(int ch) {
  while (DMA_CHCR(ch) & CHCR_BUSY) {
  }
}

int main(void) {
  /* Rotation by about 30 degrees about z (Q12), translation z 1000. */
  const s32 c = 3547, s = 2048;
  CTC2(0, ((u32)(-s) << 16) | (u32)c);    /* R11 c, R12 -s */
  CTC2(1, ((u32)s << 16) | 0);            /* R13 0, R21 s */
  CTC2(2, (0u << 16) | (u32)c);           /* R22 c, R23 0 */
  CTC2(3, 0);                             /* R31 0, R32 0 */
  CTC2(4, 0x1000);                        /* R33 1 */
  CTC2(5, 0);
  CTC2(6, 0);
  CTC2(7, 1000);
  CTC2(24, 160 << 16);
  CTC2(25, 120 << 16);
  CTC2(26, 300);
  MTC2(0, xy(-101, -97));
  MTC2(1, 0);
  MTC2(2, xy(103, -99));
  MTC2(3, 0);
  MTC2(4, xy(-98, 102));
  MTC2(5, 0);
  COP2(0x0280030); /* RTPT */
  s_packet[1] = 0x20408060u;
  __asm__ volatile("swc2 $12, 0(%0)\n\tswc2 $13, 4(%0)\n\tswc2 $14, 8(%0)" : : "r"(&s_packet[2]) : "memory");
  /* The moved copy: each vertex word loaded, x moved by 10, stored. */
  s_moved[1] = 0x20408060u;
  for (int i = 0; i < 3; ++i) {
    u32 v;
    __asm__ volatile("lw %0, 0(%1)\n\tnop\n\taddiu %0, %0, 10\n\tsw %0, 0(%2)"
                     : "=&r"(v)
                     : "r"(&s_packet[2 + i]), "r"(&s_moved[2 + i])
                     : "memory");
  }
  /* Ordering table: slot 0 -> packet -> moved -> end. */
  s_ot[0] = 0x00FFFFFFu & (u32)&s_packet[0];
  s_packet[0] = (4u << 24) | (0x00FFFFFFu & (u32)&s_moved[0]);
  s_moved[0] = (4u << 24) | 0x00FFFFFFu;
  GP1 = 0x08000001;
  GP1 = 0x03000000;
  GP1 = 0x04000002;
  GP0 = 0xE3000000;
  GP0 = 0xE4000000 | (239u << 10) | 319u;
  DPCR = DPCR | DPCR_ENABLE(DMA_CH_GPU);
  DMA_MADR(DMA_CH_GPU) = (u32)&s_ot[0];
  DMA_BCR(DMA_CH_GPU) = 0;
  DMA_CHCR(DMA_CH_GPU) = CHCR_TO_DEVICE_LIST;
  dma_wait(DMA_CH_GPU);
  guest_puts("packet ");
  guest_puthex((u32)&s_packet[0]);
  guest_puts(" moved ");
  guest_puthex((u32)&s_moved[0]);
  guest_putchar('\n');
  return 0;
}
