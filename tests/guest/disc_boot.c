/* Prints one line and ends. The disc-image tests boot it through our BIOS
   from every kind of image a player may have: reaching the line shows that
   the BIOS found SYSTEM.CNF and loaded the program through the reader. */
#include "guest.h"

int main(void) {
  guest_puts("disc_boot: loaded from the disc\n");
  return 0;
}
