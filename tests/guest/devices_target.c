/* A target for the device commands of the debug server: sets root counter
   1's target, writes SPU voice 5's volume, pitch and start address, reads
   the pad once through the serial port, then each VBlank (polled in I_STAT)
   clears an ordering table by DMA channel 6, counting frames until a client
   writes a non-zero flag. */
#include "guest.h"

#define SIGNATURE (*(volatile u32*)0x800F0000)
#define FRAMES (*(volatile u32*)0x800F0004)
#define FLAG (*(volatile u32*)0x800F0008)
#define PAD_WORD (*(volatile u32*)0x800F000C)
#define I_STAT (*(volatile u32*)0x1F801070)
#define DPCR (*(volatile u32*)0x1F8010F0)
#define OTC_MADR (*(volatile u32*)0x1F8010E0)
#define OTC_BCR (*(volatile u32*)0x1F8010E4)
#define OTC_CHCR (*(volatile u32*)0x1F8010E8)
#define T1_MODE (*(volatile u32*)0x1F801114)
#define T1_TARGET (*(volatile u32*)0x1F801118)
#define SPU_V5 ((volatile u16*)0x1F801C50)
#define SIO_DATA (*(volatile u8*)0x1F801040)
#define SIO_STAT (*(volatile u32*)0x1F801044)
#define SIO_MODE (*(volatile u16*)0x1F801048)
#define SIO_CTRL (*(volatile u16*)0x1F80104A)
#define SIO_BAUD (*(volatile u16*)0x1F80104E)

#define N 16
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

/* One byte exchanged with the selected pad; 0xFF when nothing came back
   within the bounded wait. */
static __attribute__((noinline)) u32 pad_byte(u32 out) {
  SIO_DATA = (u8)out;
  for (int i = 0; i < 20000; ++i) {
    if (SIO_STAT & 2) return SIO_DATA;
  }
  return 0xFF;
}

static __attribute__((noinline)) void read_pad(void) {
  SIO_MODE = 0x000D;
  SIO_BAUD = 0x0088;
  SIO_CTRL = 0x1003; /* TX enable, select port 1, ACK interrupt enable */
  u32 word = pad_byte(0x01);
  word = (word << 8) | pad_byte(0x42);
  word = (word << 8) | pad_byte(0x00);
  word = (word << 8) | pad_byte(0x00);
  PAD_WORD = word;
  SIO_CTRL = 0;
}

int main(void) {
  FLAG = 0;
  FRAMES = 0;
  T1_TARGET = 0x1234;
  T1_MODE = 0x0008; /* reset at target */
  SPU_V5[0] = 0x3FFF; /* volume left */
  SPU_V5[2] = 0x1000; /* pitch */
  SPU_V5[3] = 0x0400; /* start address 0x2000 */
  read_pad();
  DPCR |= 0x08000000; /* enable channel 6 */
  SIGNATURE = 0xDE71CE5u;
  while (FLAG == 0) {
    wait_vblank();
    clear_ot();
    FRAMES = FRAMES + 1;
  }
  return (int)FLAG;
}
