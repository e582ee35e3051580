/* A frame whose interface lies in the last ordering-table slot: a world
   triangle in an early slot, a white HUD rectangle at x 280..299 in the last
   one, sent by DMA as a linked list. */
#include "guest.h"
#include "psx_hw.h"

static u32 s_empty0[1], s_world[5], s_empty1[1], s_hud[4];

static void dma_wait(int ch) {
  while (DMA_CHCR(ch) & CHCR_BUSY) {
  }
}

static u32 link(u32 words, const u32* next) { return (words << 24) | (next ? (0x00FFFFFFu & (u32)next) : 0x00FFFFFFu); }

int main(void) {
  s_empty0[0] = link(0, s_world);
  s_world[0] = link(4, s_empty1);
  s_world[1] = 0x20004000;
  s_world[2] = (100u << 16) | 100u;
  s_world[3] = (100u << 16) | 140u;
  s_world[4] = (140u << 16) | 100u;
  s_empty1[0] = link(0, s_hud);
  s_hud[0] = link(3, 0);
  s_hud[1] = 0x60FFFFFF;
  s_hud[2] = (10u << 16) | 280u;
  s_hud[3] = (8u << 16) | 20u;
  GP1 = 0x08000001;
  GP1 = 0x03000000;
  GP1 = 0x04000002;
  GP0 = 0xE3000000;
  GP0 = 0xE4000000 | (239u << 10) | 319u;
  DPCR = DPCR | DPCR_ENABLE(DMA_CH_GPU);
  DMA_MADR(DMA_CH_GPU) = (u32)&s_empty0[0];
  DMA_BCR(DMA_CH_GPU) = 0;
  DMA_CHCR(DMA_CH_GPU) = CHCR_TO_DEVICE_LIST;
  dma_wait(DMA_CH_GPU);
  guest_puts("sent\n");
  return 0;
}
