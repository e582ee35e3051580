/* A guest that draws every frame for the host frame's measurements: turns
   the display on, then for 150 frames draws into one of two display buffers
   (rows 0 and 256) a small image uploaded from the CPU and a shaded
   triangle, shows that buffer and waits for the VBlank (polled in I_STAT).
   Prints "ok" at the end. */
#include "guest.h"

#define GP0 (*(volatile u32*)0x1F801810)
#define GP1 (*(volatile u32*)0x1F801814)
#define I_STAT (*(volatile u32*)0x1F801070)

static void wait_vblank(void) {
  I_STAT = ~1u;
  while ((I_STAT & 1) == 0) {
  }
}

int main(void) {
  GP1 = 0x00000000u; /* reset */
  GP1 = 0x08000001u; /* 320 wide, 15-bit */
  GP1 = 0x05000000u; /* display start 0,0 */
  GP1 = 0x06C60260u; /* horizontal range */
  GP1 = 0x07040010u; /* vertical range: lines 16..256 */
  GP1 = 0x03000000u; /* display on */
  GP0 = 0xE1000400u; /* draw to the display area */
  for (u32 frame = 0; frame < 150; ++frame) {
    const u32 top = (frame & 1u) * 256u;
    GP0 = 0xE3000000u | (top << 10);                 /* drawing area 0,top .. */
    GP0 = 0xE4000000u | ((top + 239u) << 10) | 319u; /* .. 319,top+239 */
    GP0 = 0xE5000000u | (top << 11);                 /* offset 0,top */
    /* 16 x 16 pixels from the CPU at (frame, top + 200). */
    GP0 = 0xA0000000u;
    GP0 = ((top + 200u) << 16) | (frame & 0xFFu);
    GP0 = (16u << 16) | 16u;
    for (u32 i = 0; i < 128; ++i) GP0 = (frame << 16) | (i * 0x21u);
    /* A gouraud triangle that moves with the frame. */
    GP0 = 0x300000FFu;
    GP0 = ((20u + frame % 50u) << 16) | 10u;
    GP0 = 0x0000FF00u;
    GP0 = (30u << 16) | (200u + frame % 100u);
    GP0 = 0x00FF0000u;
    GP0 = (180u << 16) | 150u;
    GP1 = 0x05000000u | (top << 10); /* show this buffer */
    wait_vblank();
  }
  return guest_finish();
}
