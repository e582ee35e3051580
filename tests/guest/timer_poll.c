/* Root counters polled through their registers in each way they count:
   system clock, system clock / 8, the dot clock, the HBlank clock and a
   sync mode, with interrupts at target (repeated and one-shot, pulse and
   toggle) seen in I_STAT with the CPU's interrupts off. Every counter and
   mode value read goes into a sum printed at the end, so two runs that
   read a counter on different cycles print different sums. */
#include "guest.h"

#define IO32(a) (*(volatile u32*)(a))
#define I_STAT IO32(0x1F801070)
#define I_MASK IO32(0x1F801074)
#define T_COUNT(i) IO32(0x1F801100 + 0x10 * (i))
#define T_MODE(i) IO32(0x1F801104 + 0x10 * (i))
#define T_TARGET(i) IO32(0x1F801108 + 0x10 * (i))

static u32 sum;

static void mix(u32 v) { sum = (sum ^ v) * 0x01000193u; }

/* Sets counter i up and polls it until its interrupt has been seen `want`
   times in I_STAT (or the spins run out); returns the interrupts seen. */
static u32 poll(u32 i, u32 mode, u32 target, u32 want) {
  const u32 line = 1u << (4 + i);
  T_TARGET(i) = target;
  T_MODE(i) = mode;
  I_STAT = ~line;
  u32 seen = 0;
  for (u32 spins = 0; spins < 400000 && seen < want; ++spins) {
    mix(T_COUNT(i));
    if ((spins & 7) == 0) mix(T_MODE(i));
    if (I_STAT & line) {
      I_STAT = ~line;
      mix(0x80000000u | spins);
      ++seen;
    }
  }
  T_MODE(i) = 0;
  return seen;
}

int main(void) {
  I_MASK = 0x70;
  /* Modes: bit 3 reset at target, bit 4 IRQ at target, bit 6 repeat,
     bit 7 toggle, bit 8 clock source, bit 9 divide by 8, bit 0 sync. */
  guest_check("system clock", poll(2, 0x0058, 0x0300, 4), 4);
  guest_check("system clock / 8", poll(2, 0x0258, 0x0100, 4), 4);
  guest_check("one shot", poll(2, 0x0018, 0x0200, 3), 1);
  guest_check("toggle", poll(2, 0x00D8, 0x0180, 3), 3);
  guest_check("dot clock", poll(0, 0x0158, 0x0400, 3), 3);
  guest_check("hblank clock", poll(1, 0x0158, 0x0010, 3), 3);
  poll(0, 0x0059, 0x0800, 2);
  poll(1, 0x0059, 0x0800, 2);
  guest_puts("sum ");
  guest_puthex(sum);
  guest_putchar('\n');
  return guest_finish();
}
