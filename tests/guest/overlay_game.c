/* The overlay game: copies two overlays linked for 0x80100000 and
   0x80110000 into RAM and calls them often. The first calls into its own
   text, back into the game's and into the second. The program prints the
   result of every round, so an interpreted and a native run can be compared
   line by line. */
#include "guest.h"

extern const u8 ov1_blob[], ov1_blob_end[], ov2_blob[], ov2_blob_end[];

typedef u32 (*fn1)(u32);
typedef u32 (*ov1_fn)(u32, fn1, fn1);

static volatile u32 g_calls;

static __attribute__((noinline)) u32 game_cb(u32 x) {
  ++g_calls;
  return (x >> 7) + 3;
}

static void copy(u32 dst, const u8* from, const u8* to) {
  volatile u32* d = (volatile u32*)dst;
  const u32* s = (const u32*)from;
  while ((const u8*)s < to) *d++ = *s++;
}

int main(void) {
  copy(0x80100000u, ov1_blob, ov1_blob_end);
  copy(0x80110000u, ov2_blob, ov2_blob_end);
  ov1_fn ov1 = (ov1_fn)0x80100000u;
  fn1 ov2 = (fn1)0x80110000u;
  u32 total = 0;
  for (u32 round = 0; round < ROUNDS; ++round) {
    total += ov1(64 + (round & 15), game_cb, ov2);
    if ((round & 63) == 0) {
      guest_puthex(total);
      guest_putchar('\n');
    }
  }
  guest_puthex(total);
  guest_putchar(' ');
  guest_puthex(g_calls);
  guest_putchar('\n');
  return 0;
}
