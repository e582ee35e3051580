/* The console (std_in and std_out): characters go to the transmit register
   of the expansion port's first serial channel, which the runtime passes
   to the host. A tab goes on to the next column that is a multiple of 8; a
   line feed becomes carriage return and line feed. There is no input
   line: getchar answers 0 and gets an empty line. */
#include "kernel.h"

static u32 s_column;

void tty_init(void) { s_column = 0; }

static void tty_out(u8 c) { io_write8(BIOS_DUART_TX_A, c); }

u32 bios_putchar(u32 c) {
  c &= 0xFF;
  if (c == '\t') {
    do {
      tty_out(' ');
      ++s_column;
    } while (s_column % 8 != 0);
  } else if (c == '\n') {
    tty_out('\r');
    tty_out('\n');
    s_column = 0;
  } else {
    tty_out((u8)c);
    if (c == '\r') s_column = 0;
    else if (c == '\b') s_column = s_column != 0 ? s_column - 1 : 0;
    else ++s_column;
  }
  return c;
}

u32 bios_puts(const char* s) {
  if (s == NULL) s = "<NULL>";
  while (*s != 0) bios_putchar((u8)*s++);
  return 1;
}

u32 bios_getchar(void) { return 0; }

char* bios_gets(char* dst) {
  if (dst != NULL) dst[0] = 0;
  return dst;
}
