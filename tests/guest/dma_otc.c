/* DMA channel 6 clears an ordering table: every entry points at the one
   before it and the first holds the end marker 0xFFFFFF. */
#include "guest.h"

#define DPCR (*(volatile u32*)0x1F8010F0)
#define OTC_MADR (*(volatile u32*)0x1F8010E0)
#define OTC_BCR (*(volatile u32*)0x1F8010E4)
#define OTC_CHCR (*(volatile u32*)0x1F8010E8)

#define N 64
static volatile u32 ot[N];

int main(void) {
  for (int i = 0; i < N; ++i) ot[i] = 0xDEADBEEF;
  DPCR |= 0x08000000; /* enable channel 6 */
  OTC_MADR = (u32)&ot[N - 1];
  OTC_BCR = N;
  OTC_CHCR = 0x11000002; /* start, trigger, backwards */
  u32 spins = 0;
  while ((OTC_CHCR & 0x01000000) && spins < 100000) ++spins;
  guest_check("transfer finished", OTC_CHCR & 0x01000000, 0);
  guest_check("first entry ends the list", ot[0], 0x00FFFFFF);
  for (int i = 1; i < N; ++i) {
    if (ot[i] != (((u32)&ot[i - 1]) & 0x00FFFFFF)) {
      guest_check("entry links to the previous one", ot[i], ((u32)&ot[i - 1]) & 0x00FFFFFF);
      break;
    }
  }
  return guest_finish();
}
