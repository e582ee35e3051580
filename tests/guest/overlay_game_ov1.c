/* The first overlay of the overlay game, linked for 0x80100000 and copied
   there at run time. Its entry calls into its own text, back into the game's
   text and into the second overlay. */
#include "guest.h"

typedef u32 (*fn1)(u32);

static u32 ov1_mix(u32 acc, u32 i);

/* The entry comes first: the overlay is entered at its load address. */
u32 ov1_main(u32 n, fn1 game_cb, fn1 ov2) {
  u32 acc = n;
  for (u32 i = 0; i < n; ++i) {
    acc = ov1_mix(acc, i);
    if ((i & 7) == 0) acc += game_cb(acc);
    if ((i & 3) == 0) acc ^= ov2(acc);
  }
  return acc;
}

static __attribute__((noinline)) u32 ov1_mix(u32 acc, u32 i) {
  acc ^= i * 0x9E3779B1u;
  acc = (acc << 5) | (acc >> 27);
  return acc + (i & 0xFF);
}
