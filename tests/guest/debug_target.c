/* A target for the debug server's tests: leaves a signature word, turns the
   display on and fills it with one colour, then counts in a RAM word until
   a client writes a non-zero flag word, and exits with that flag. */
#include "guest.h"

#define SIGNATURE (*(volatile u32*)0x800F0000)
#define COUNTER (*(volatile u32*)0x800F0004)
#define FLAG (*(volatile u32*)0x800F0008)
#define GP0 (*(volatile u32*)0x1F801810)
#define GP1 (*(volatile u32*)0x1F801814)

int main(void) {
  SIGNATURE = 0xDB6C0DE5u;
  FLAG = 0;
  COUNTER = 0;
  GP1 = 0x00000000u; /* reset */
  GP1 = 0x08000001u; /* 320 wide, 15-bit */
  GP1 = 0x05000000u; /* display start 0,0 */
  GP1 = 0x06C60260u; /* horizontal range */
  GP1 = 0x07040010u; /* vertical range: lines 16..256 */
  GP1 = 0x03000000u; /* display on */
  GP0 = 0x020000FFu; /* fill, red */
  GP0 = 0x00000000u; /* at 0,0 */
  GP0 = 0x01000140u; /* 320 x 256 */
  while (FLAG == 0) COUNTER = COUNTER + 1;
  return (int)FLAG;
}
