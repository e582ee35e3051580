/* The second overlay of the overlay game, linked for 0x80110000. */
#include "guest.h"

u32 ov2_main(u32 x) {
  u32 h = x * 2654435761u;
  for (int k = 0; k < 4; ++k) h = (h ^ (h >> 13)) * 0x5BD1E995u;
  return h >> 3;
}
