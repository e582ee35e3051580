/* Reads controller port 1 through the serial port registers as a game
   does (select, 0x01 0x42, the answer bytes) once a few frames have passed,
   and prints the pad's id and active-low button word. */
#include "guest.h"

#define JOY_DATA (*(volatile u8*)0x1F801040)
#define JOY_STAT (*(volatile u32*)0x1F801044)
#define JOY_MODE (*(volatile u16*)0x1F801048)
#define JOY_CTRL (*(volatile u16*)0x1F80104A)
#define JOY_BAUD (*(volatile u16*)0x1F80104E)

static void delay(u32 n) {
  for (volatile u32 i = 0; i < n; ++i) {
  }
}

static u32 exchange(u32 byte) {
  JOY_DATA = (u8)byte;
  u32 spins = 0;
  while ((JOY_STAT & 2) == 0 && spins < 100000) ++spins;
  const u32 answer = JOY_DATA;
  delay(100);
  JOY_CTRL = (u16)(JOY_CTRL | 0x10);
  return answer & 0xFF;
}

int main(void) {
  JOY_MODE = 0x000D;
  JOY_BAUD = 0x0088;
  u32 id = 0, word = 0xFFFF;
  for (int attempt = 0; attempt < 12; ++attempt) {
    delay(300000);  /* a frame or more: the host samples the pad at VBlank */
    JOY_CTRL = 0x1003;
    delay(100);
    exchange(0x01);
    id = exchange(0x42);
    exchange(0x00);
    const u32 lo = exchange(0x00);
    const u32 hi = exchange(0x00);
    JOY_CTRL = 0;
    word = lo | (hi << 8);
    if (word != 0xFFFF) break;
  }
  guest_puts("pad id ");
  guest_puthex(id);
  guest_puts(" buttons ");
  guest_puthex(word);
  guest_putchar('\n');
  if ((word & 0x4000) == 0) guest_puts("Cross held\n");
  return 0;
}
