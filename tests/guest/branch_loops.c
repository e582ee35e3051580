/* Loops of two short runs, each ending in a branch, run for many rounds: an
   insertion sort of pseudo-random words, whose inner loop is a store and a
   rarely taken exit branch, then a load and a compare fused with the branch
   back. Its rounds cross the interrupt check's full-poll turns many times.
   Prints a checksum of the sorted words. */
#include "guest.h"

#define WORDS 384u

static u32 buf[WORDS];

int main(void) {
  u32 x = 77, sum = 0;
  for (u32 r = 0; r < 2; ++r) {
    for (u32 i = 0; i < WORDS; ++i) {
      x = x * 1103515245u + 12345u;
      buf[i] = x;
    }
    for (u32 i = 1; i < WORDS; ++i) {
      const u32 key = buf[i];
      u32 j = i;
      while (j > 0 && buf[j - 1] > key) {
        buf[j] = buf[j - 1];
        --j;
      }
      buf[j] = key;
    }
    for (u32 i = 0; i < WORDS; i += 16) sum = sum * 31u + buf[i];
  }
  guest_puthex(sum);
  guest_putchar('\n');
  return 0;
}
