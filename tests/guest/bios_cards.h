/* The memory-card and pad calls of the guest programs that run on a booted
   kernel, their events, and the console lines those programs print; the
   file and event calls are bios_kernel.h's. One program includes this once. */
#ifndef VELK_GUEST_BIOS_CARDS_H
#define VELK_GUEST_BIOS_CARDS_H

#include "bios_calls.h"
#include "bios_kernel.h"

#define A0(fn) bk_call_a(0, 0, 0, 0, fn)
#define A1(fn, a) bk_call_a((u32)(a), 0, 0, 0, fn)
#define A2(fn, a, b) bk_call_a((u32)(a), (u32)(b), 0, 0, fn)
#define A3(fn, a, b, c) bk_call_a((u32)(a), (u32)(b), (u32)(c), 0, fn)
#define B0(fn) bk_call_b(0, 0, 0, 0, fn)
#define B1(fn, a) bk_call_b((u32)(a), 0, 0, 0, fn)
#define B2(fn, a, b) bk_call_b((u32)(a), (u32)(b), 0, 0, fn)
#define B3(fn, a, b, c) bk_call_b((u32)(a), (u32)(b), (u32)(c), 0, fn)
#define B4(fn, a, b, c, d) bk_call_b((u32)(a), (u32)(b), (u32)(c), (u32)(d), fn)
#define C1(fn, a) bk_call_c((u32)(a), 0, 0, 0, fn)
#define C2(fn, a, b) bk_call_c((u32)(a), (u32)(b), 0, 0, fn)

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
#define get_card_find_mode() bk_call_c(0, 0, 0, 0, 0x1D)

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
    e->ev[i] = bk_open_event(cls, k_card_specs[i], EV_MARK, 0);
    bk_enable_event(e->ev[i]);
  }
}
/* The spec of the event that arrived (taking it), 0 for none. */
static inline u32 card_events_take(const struct card_events* e) {
  u32 got = 0;
  for (int i = 0; i < 4; ++i) {
    if (bk_test_event(e->ev[i])) got |= k_card_specs[i];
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
static inline void line_hex(const char* name, u32 v, int digits) {
  guest_puts(name);
  guest_putchar(' ');
  bk_x(v, digits);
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
  g_vblank_event = bk_open_event(0xF2000003, 0x0002, EV_MARK, 0);
  bk_enable_event(g_vblank_event);
}
static inline void vblank_wait(u32 n) {
  while (n-- > 0) bk_wait_event(g_vblank_event);
}

#endif
