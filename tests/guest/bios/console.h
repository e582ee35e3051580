/* The console buffer in the scratchpad (layout.h): what programs print with
   B(3Dh) and the ROM's own messages. */
#ifndef BOOTROM_CONSOLE_H
#define BOOTROM_CONSOLE_H

#include "bios.h"

/* Empties the buffer. */
void console_reset(void);
/* Appends one character; a full buffer drops it. */
void console_putchar(u32 c);
void console_puts(const char* s);

#endif
