/* The shell: the ROM's intro, run from RAM before the boot. It sets the
   marker word and waits a few vertical blanks, as a console's start-up
   screen would. It is linked to run at BIOS_SHELL_RAM, so it calls
   nothing outside its own section. */
#include "kernel.h"


__attribute__((section(".shell.entry"))) u32 shell_main(void) {
  u32 n;
  *(volatile u32*)BIOS_SHELL_MARKER = BIOS_SHELL_MAGIC;
  for (n = 0; n < BIOS_SHELL_VBLANKS; ++n) {
    io_write32(I_STAT, ~(u32)IRQ_VBLANK);
    while ((io_read32(I_STAT) & IRQ_VBLANK) == 0) {
    }
  }
  return 0;
}
