/* The BIOS's low-level card calls on an unformatted card in slot 1 and an
   empty slot 2: the card reports itself changed (FLAG) until a write,
   card_write_test clears that; then the program formats the card itself
   with _card_write (header, directory, broken-sector list, write-test
   frame), writes three data sectors and reads them back with _card_read.
   Each command's outcome is printed as _card_wait's status and the events
   that arrived (F0000011h, and F4000001h for _card_info). */
#include "bios_cards.h"

static struct card_events g_hw, g_sw;
static u8 g_frame[128], g_back[128];

static void seal(u8* f) {
  u8 x = 0;
  for (int i = 0; i < 127; ++i) x ^= f[i];
  f[127] = x;
}

static void blank_frame(u32 sector, u8* f) {
  for (int i = 0; i < 128; ++i) f[i] = 0;
  if (sector == 0 || sector == 63) {
    f[0] = 'M';
    f[1] = 'C';
  } else if (sector <= 15) {
    f[0] = 0xA0;
    f[8] = f[9] = 0xFF;
  } else {
    f[0] = f[1] = f[2] = f[3] = 0xFF;
    f[8] = f[9] = 0xFF;
  }
  seal(f);
}

static void data_frame(u32 sector, u8* f) {
  for (int i = 0; i < 128; ++i) f[i] = (u8)(sector * 7 + i * 3);
}

/* Waits for the slot and prints "<what> status <s> hw <spec>". */
static u32 report(const char* what, u32 slot) {
  const u32 status = card_wait(slot);
  const u32 hw = card_events_take(&g_hw);
  guest_puts(what);
  guest_puts(" status ");
  bk_x(status, 2);
  guest_puts(" hw ");
  bk_x(hw, 4);
  guest_putchar('\n');
  return status;
}

static void report_info(const char* what, u32 port) {
  line_hex(what, card_info(port), 1);
  const u32 sw = card_events_wait(&g_sw);
  report(" info", port >> 4);
  line_hex(" sw", sw, 4);
}

int main(void) {
  card_events_open(&g_hw, EV_CARD_HW);
  card_events_open(&g_sw, EV_CARD_SW);
  line_hex("InitCARD2", InitCARD2(0), 1);
  line_hex("StartCARD2", StartCARD2(), 1);
  line_hex("status before", card_status(0), 2);

  /* Never written since it was put in: changed. */
  report_info("info fresh", 0x00);
  line_hex("read", card_read(0x00, 0, g_back), 1);
  report(" refused", 0);

  /* Busy until the next VBlank carries the command out. */
  enter_critical_section();
  card_read(0x00, 0, g_back);
  const u32 busy = card_status(0);
  exit_critical_section();
  line_hex("busy", busy, 2);
  report(" after", 0);

  line_hex("write test", card_write_test(0x00), 1);
  report(" written", 0);
  line_hex(" chan", card_chan(), 2);
  report_info("info cleared", 0x00);

  /* The program's own format. */
  u32 good = 0;
  for (u32 s = 0; s <= 63; ++s) {
    if (s > 35 && s != 63) continue;
    blank_frame(s, g_frame);
    if (card_write(0x00, s, g_frame) && card_wait(0) == 1 && card_events_take(&g_hw) == 4) ++good;
  }
  line_hex("formatted", good, 2);
  good = 0;
  for (u32 s = 0x40; s < 0x43; ++s) {
    data_frame(s, g_frame);
    if (card_write(0x00, s, g_frame) && card_wait(0) == 1 && card_events_take(&g_hw) == 4) ++good;
  }
  line_hex("data written", good, 2);

  /* Read back. */
  good = 0;
  for (u32 s = 0; s < 0x43; s = s == 15 ? 0x40 : s + 1) {
    if (s < 16) blank_frame(s, g_frame);
    else data_frame(s, g_frame);
    for (int i = 0; i < 128; ++i) g_back[i] = 0xEE;
    if (!card_read(0x00, s, g_back) || card_wait(0) != 1 || card_events_take(&g_hw) != 4) continue;
    int same = 1;
    for (int i = 0; i < 128; ++i) same &= g_back[i] == g_frame[i];
    good += same;
  }
  line_hex("read back", good, 2);

  /* Refused at the call. */
  line_hex("sector 400", card_read(0x00, 0x400, g_back), 1);
  line_hex("null buffer", card_read(0x00, 1, 0), 1);
  line_hex("past RAM", card_write(0x00, 1, 0x801FFFC0), 1);
  line_hex("port 20", card_read(0x20, 1, g_back), 1);
  line_hex("status slot 2", card_status(2), 2);

  /* Nothing in slot 2. */
  line_hex("slot 2 read", card_read(0x10, 0, g_back), 1);
  report(" empty", 1);
  line_hex(" chan", card_chan(), 2);
  report_info("slot 2 info", 0x10);
  return 0;
}
