/* Guest side of the interpreter benchmark: prints the CRC as hex and exits. */
#include "guest.h"
#include "crc_kernel.h"

int main(void) {
  crc_setup();
  guest_puthex(crc_run());
  guest_putchar('\n');
  return 0;
}
