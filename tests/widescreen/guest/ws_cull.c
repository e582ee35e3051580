/* A guest that culls flat triangles against the 4:3 screen: a right-edge
   test SLTI x, 321 and a left-edge test BLTZ x at labelled sites (the test
   takes their addresses from the ELF symbols), then draws what survives
   straight to GP0 and prints how many it drew. */
#include "guest.h"
#include "psx_hw.h"

static int right_ok(int x) {
  int r;
  __asm__ volatile(".globl ws_site_slti\nws_site_slti:\n\tslti %0, %1, 321\n" : "=r"(r) : "r"(x));
  return r;
}

static int left_culled(int x) {
  int culled;
  __asm__ volatile(
      ".set push\n.set noreorder\n.globl ws_site_bltz\nws_site_bltz:\n\tbltz %1, 1f\n\tli %0, 1\n\tli %0, 0\n1:\n.set pop\n"
      : "=&r"(culled)
      : "r"(x));
  return culled;
}

int main(void) {
  int drawn = 0;
  GP1 = 0x08000001;
  GP1 = 0x03000000;
  GP0 = 0xE3000000;
  GP0 = 0xE4000000 | (239u << 10) | 1023u;
  for (int x = -60; x <= 380; x += 20) {
    if (!right_ok(x) || left_culled(x)) continue;
    const u32 xs = (u32)x & 0x7FF;
    GP0 = 0x20408060;
    GP0 = xs | (100u << 16);
    GP0 = ((xs + 10) & 0x7FF) | (100u << 16);
    GP0 = xs | (110u << 16);
    ++drawn;
  }
  guest_puts("drawn ");
  guest_puthex((u32)drawn);
  guest_putchar('\n');
  return 0;
}
