#include "console.h"

void console_reset(void) { *(volatile u32*)BOOTROM_CONSOLE = 0; }

void console_putchar(u32 c) {
  volatile u32* length = (volatile u32*)BOOTROM_CONSOLE;
  const u32 n = *length;
  /* The length lives in guest-writable memory: any value that does not
     leave room for one more character counts as full. */
  if (n >= BOOTROM_CONSOLE_BYTES - 4) return;
  ((volatile u8*)(BOOTROM_CONSOLE + 4))[n] = (u8)c;
  *length = n + 1;
}

void console_puts(const char* s) {
  while (*s != 0) console_putchar((u8)*s++);
}
