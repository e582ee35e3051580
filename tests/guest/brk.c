/* BREAK stops the program with its report naming the pc and the 20-bit code
   field ("break 42" puts 42 in its upper ten bits: 0x0A800). */
#include "guest.h"

int main(void) {
  guest_puts("before\n");
  __asm__ volatile("break 42");
  guest_puts("after\n");
  return 0;
}
