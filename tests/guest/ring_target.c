/* A target for the recording rings: leaves a signature word, then each
   VBlank (polled in I_STAT) acknowledges it and clears an ordering table by
   DMA channel 6, counting frames until a client writes a non-zero flag. */
#include "guest.h"

#define SIGNATURE (*(volatile u32*)0x800F0000)
#define FRAMES (*(volatile u32*)0x800F0004)
#define FLAG (*(volatile u32*)0x800F0008)
#define I_STAT (*(volatile u32*)0x1F801070)
#define DPCR (*(volatile u32*)0x1F8010F0)
#define OTC_MADR (*(volatile u32*)0x1F8010E0)
#define OTC_BCR (*(volatile u32*)0x1F8010E4)
#define OTC_CHCR (*(volatile u32*)0x1F8010E8)

#define N 32
static volatile u32 ot[N];

static __attribute__((noinline)) void wait_vblank(void) {
  while ((I_STAT & 1) == 0 && FLAG == 0) {
  }
  I_STAT = ~1u;
}

static __attribute__((noinline)) void clear_ot(void) {
  OTC_MADR = (u32)&ot[N - 1];
  OTC_BCR = N;
  OTC_CHCR = 0x11000002; /* start, trigger, backwards */
  while (OTC_CHCR & 0x01000000) {
  }
}

int main(void) {
  SIGNATURE = 0xDB6C0DE5u;
  FLAG = 0;
  FRAMES = 0;
  DPCR |= 0x08000000; /* enable channel 6 */
  while (FLAG == 0) {
    wait_vblank();
    clear_ot();
    FRAMES = FRAMES + 1;
  }
  return (int)FLAG;
}
