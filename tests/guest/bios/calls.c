/* The BIOS calls: one dispatcher per call vector, by the function number
   the caller put in t1. A function this ROM does not provide returns 0. */
#include "bios.h"
#include "console.h"

u32 bios_a_call(u32 a0, u32 a1, u32 a2, u32 a3, u32 fn) {
  switch (fn) {
    case 0x3A: /* exit(code) */
      bootrom_exit(a0);
    default:
      return 0;
  }
}

u32 bios_b_call(u32 a0, u32 a1, u32 a2, u32 a3, u32 fn) {
  switch (fn) {
    case 0x3D: /* putchar(c) */
      console_putchar(a0 & 0xFF);
      return 0;
    default:
      return 0;
  }
}

u32 bios_c_call(u32 a0, u32 a1, u32 a2, u32 a3, u32 fn) {
  switch (fn) {
    default:
      return 0;
  }
}
