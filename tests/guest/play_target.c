/* A game stand-in for the in-game features: leaves a signature word, turns
   the display on and then, once per VBlank (polled in I_STAT), counts a
   frame and draws it into one of two display buffers (a background whose
   colour follows the frame and a moving block), then shows that buffer.
   While a client holds the hold word non-zero it only waits for VBlanks,
   so its RAM words and VRAM stand still. Exits with the flag word once a
   client writes it non-zero. */
#include "guest.h"

#define SIGNATURE (*(volatile u32*)0x800F0000)
#define FRAMES (*(volatile u32*)0x800F0004)
#define FLAG (*(volatile u32*)0x800F0008)
#define HOLD (*(volatile u32*)0x800F000C)
#define GP0 (*(volatile u32*)0x1F801810)
#define GP1 (*(volatile u32*)0x1F801814)
#define I_STAT (*(volatile u32*)0x1F801070)

static void wait_vblank(void) {
  I_STAT = ~1u;
  while ((I_STAT & 1) == 0) {
  }
}

static void draw(u32 frame) {
  const u32 top = (frame & 1u) * 256u;
  GP0 = 0xE3000000u | (top << 10);                 /* drawing area 0,top .. */
  GP0 = 0xE4000000u | ((top + 239u) << 10) | 319u; /* .. 319,top+239 */
  GP0 = 0xE5000000u | (top << 11);                 /* offset 0,top */
  /* The background: a fill whose colour follows the frame. */
  GP0 = 0x02000000u | ((frame * 7u) & 0xFFu) << 16 | ((frame * 3u) & 0xFFu) << 8 | 0x40u;
  GP0 = top << 16;
  GP0 = (240u << 16) | 320u;
  /* A 16 x 16 block that moves along the screen. */
  GP0 = 0x6000FFFFu;
  GP0 = ((20u + frame % 200u) << 16) | (frame % 300u);
  GP0 = (16u << 16) | 16u;
  GP1 = 0x05000000u | (top << 10); /* show this buffer */
}

int main(void) {
  FLAG = 0;
  HOLD = 0;
  FRAMES = 0;
  GP1 = 0x00000000u; /* reset */
  GP1 = 0x08000001u; /* 320 wide, 15-bit */
  GP1 = 0x05000000u; /* display start 0,0 */
  GP1 = 0x06C60260u; /* horizontal range */
  GP1 = 0x07040010u; /* vertical range: lines 16..256 */
  GP1 = 0x03000000u; /* display on */
  GP0 = 0xE1000400u; /* draw to the display area */
  SIGNATURE = 0xDB6C0DE5u;
  while (FLAG == 0) {
    if (HOLD == 0) {
      FRAMES = FRAMES + 1;
      draw(FRAMES);
    }
    wait_vblank();
  }
  return (int)FLAG;
}
