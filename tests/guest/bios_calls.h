/* The BIOS calls of the guest programs that run on a booted kernel: the
   vectors at A0h, B0h and C0h with the function number in t1, and the
   console lines they print. One program includes this once. */
#ifndef VELK_GUEST_BIOS_CALLS_H
#define VELK_GUEST_BIOS_CALLS_H

#include "guest.h"

/* bios_a/b/c(a0, a1, a2, a3, fn): the fifth argument, on the stack at
   16(sp), is the function number. */
__asm__(
    ".set push\n.set noreorder\n"
    ".globl bios_a\nbios_a:\n  lw $t1, 16($sp)\n  li $t2, 0xA0\n  jr $t2\n  nop\n"
    ".globl bios_b\nbios_b:\n  lw $t1, 16($sp)\n  li $t2, 0xB0\n  jr $t2\n  nop\n"
    ".globl bios_c\nbios_c:\n  lw $t1, 16($sp)\n  li $t2, 0xC0\n  jr $t2\n  nop\n"
    ".set pop\n");
u32 bios_a(u32 a0, u32 a1, u32 a2, u32 a3, u32 fn);
u32 bios_b(u32 a0, u32 a1, u32 a2, u32 a3, u32 fn);
u32 bios_c(u32 a0, u32 a1, u32 a2, u32 a3, u32 fn);

#define A0(fn) bios_a(0, 0, 0, 0, fn)
#define A1(fn, a) bios_a((u32)(a), 0, 0, 0, fn)
#define A2(fn, a, b) bios_a((u32)(a), (u32)(b), 0, 0, fn)
#define A3(fn, a, b, c) bios_a((u32)(a), (u32)(b), (u32)(c), 0, fn)
#define B0(fn) bios_b(0, 0, 0, 0, fn)
#define B1(fn, a) bios_b((u32)(a), 0, 0, 0, fn)
#define B2(fn, a, b) bios_b((u32)(a), (u32)(b), 0, 0, fn)
#define B3(fn, a, b, c) bios_b((u32)(a), (u32)(b), (u32)(c), 0, fn)
#define B4(fn, a, b, c, d) bios_b((u32)(a), (u32)(b), (u32)(c), (u32)(d), fn)
#define C1(fn, a) bios_c((u32)(a), 0, 0, 0, fn)
#define C2(fn, a, b) bios_c((u32)(a), (u32)(b), 0, 0, fn)

/* Events. */
#define OpenEvent(cls, spec, mode) B4(0x08, cls, spec, mode, 0)
#define EnableEvent(ev) B1(0x0C, ev)
#define TestEvent(ev) B1(0x0B, ev)
#define WaitEvent(ev) B1(0x0A, ev)
#define EV_MARK 0x2000

/* Console: "name value" lines. */
static inline void put_hex(u32 v, int digits) {
  for (int i = (digits - 1) * 4; i >= 0; i -= 4) guest_putchar("0123456789ABCDEF"[(v >> i) & 15]);
}

static inline void line_hex(const char* name, u32 v, int digits) {
  guest_puts(name);
  guest_putchar(' ');
  put_hex(v, digits);
  guest_putchar('\n');
}

static inline void line(const char* s) {
  guest_puts(s);
  guest_putchar('\n');
}

/* Waits for the VBlank interrupts' root-counter event (F2000003h, 2),
   opened by vblank_open; n frames. */
static u32 g_vblank_event;
static inline void vblank_open(void) {
  g_vblank_event = OpenEvent(0xF2000003, 0x0002, EV_MARK);
  EnableEvent(g_vblank_event);
}
static inline void vblank_wait(u32 n) {
  while (n-- > 0) WaitEvent(g_vblank_event);
}

#endif
