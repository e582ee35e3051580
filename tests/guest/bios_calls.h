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
    ".globl enter_critical\nenter_critical:\n  li $a0, 1\n  syscall 0\n  jr $ra\n  nop\n"
    ".globl exit_critical\nexit_critical:\n  li $a0, 2\n  syscall 0\n  jr $ra\n  nop\n"
    ".set pop\n");
u32 bios_a(u32 a0, u32 a1, u32 a2, u32 a3, u32 fn);
u32 bios_b(u32 a0, u32 a1, u32 a2, u32 a3, u32 fn);
u32 bios_c(u32 a0, u32 a1, u32 a2, u32 a3, u32 fn);
/* EnterCriticalSection and ExitCriticalSection (the syscalls 1 and 2). */
u32 enter_critical(void);
void exit_critical(void);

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

/* Memory cards. */
#define InitCARD2(pad_enable) B1(0x4A, pad_enable)
#define StartCARD2() B0(0x4B)
#define StopCARD2() B0(0x4C)
#define bu_init() A0(0x55)
#define card_info(port) A1(0xAB, port)
#define card_info_subfunc(port) B1(0x4D, port)
#define card_write(port, sector, src) B3(0x4E, port, sector, src)
#define card_read(port, sector, dst) B3(0x4F, port, sector, dst)
#define new_card() B0(0x50)
#define card_chan() B0(0x58)
#define card_status(slot) B1(0x5C, slot)
#define card_wait(slot) B1(0x5D, slot)
#define card_load(port) A1(0xAC, port)
#define card_auto(flag) A1(0xAD, flag)
#define card_write_test(port) A1(0xAF, port)
#define set_card_find_mode(mode) C1(0x1A, mode)
#define get_card_find_mode() bios_c(0, 0, 0, 0, 0x1D)

/* Files. */
#define open(name, mode) A2(0x00, name, mode)
#define lseek(fd, offset, whence) A3(0x01, fd, offset, whence)
#define read(fd, dst, len) A3(0x02, fd, dst, len)
#define write(fd, src, len) A3(0x03, fd, src, len)
#define close(fd) A1(0x04, fd)
#define format(device) B1(0x41, device)
#define firstfile(name, d) B2(0x42, name, d)
#define nextfile(d) B1(0x43, d)
#define rename(from, to) B2(0x44, from, to)
#define erase(name) B1(0x45, name)
#define undelete(name) B1(0x46, name)
#define get_errno() B0(0x54)
#define get_error(fd) B1(0x55, fd)
struct direntry {
  char name[20];
  u32 attr;
  u32 size;
  struct direntry* next;
  u32 sector;
  u32 reserved;
};

/* The event classes of the cards: the low-level commands' and the file
   level's, each with the four specs done, no card, new card, error. */
#define EV_CARD_HW 0xF0000011
#define EV_CARD_SW 0xF4000001
static const u32 k_card_specs[4] = {0x0004, 0x0100, 0x2000, 0x8000};
struct card_events {
  u32 ev[4];
};
static inline void card_events_open(struct card_events* e, u32 cls) {
  for (int i = 0; i < 4; ++i) {
    e->ev[i] = OpenEvent(cls, k_card_specs[i], EV_MARK);
    EnableEvent(e->ev[i]);
  }
}
/* The spec of the event that arrived (taking it), 0 for none. */
static inline u32 card_events_take(const struct card_events* e) {
  u32 got = 0;
  for (int i = 0; i < 4; ++i) {
    if (TestEvent(e->ev[i])) got |= k_card_specs[i];
  }
  return got;
}
/* Waits for one of them, at most about 300 frames. */
static inline u32 card_events_wait(const struct card_events* e) {
  for (u32 n = 0; n < 3000000; ++n) {
    const u32 got = card_events_take(e);
    if (got != 0) return got;
  }
  return 0xFFFFFFFF;
}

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
