/* The BIOS's "bu" device on the card in slot 1: the files already there
   (one read through the broken-sector list), format, creating files (one and two blocks) and writing them, the
   listing with wildcards, reading back, erase, the listing of deleted
   files, undelete, rename, and reading and writing in the background
   (open mode bit 15) with the file's event and F4000001h at the end. The
   pads are read at the same VBlanks. */
#include "bios_cards.h"

#define NAME1 "BESCES-00344KORVALEN"
#define O_READ 0x0001
#define O_WRITE 0x0002
#define O_CREATE(blocks) (0x0200 | ((blocks) << 16))
#define O_ASYNC 0x8000

static u8 g_buf[0x4000], g_back[0x4000];
static struct bk_direntry g_entry;
static struct card_events g_sw;
static u8 g_pad1[0x22], g_pad2[0x22];

static u8 pattern(u32 seed, u32 i) { return (u8)(seed + i * 5 + (i >> 7)); }

static void list(const char* what, const char* pattern_name) {
  guest_puts(what);
  guest_putchar(':');
  for (struct bk_direntry* d = (struct bk_direntry*)bk_firstfile(pattern_name, &g_entry); d != 0;
       d = (struct bk_direntry*)bk_nextfile(d)) {
    char name[21];
    for (int i = 0; i < 20; ++i) name[i] = d->name[i];
    name[20] = 0;
    guest_putchar(' ');
    guest_puts(name);
    guest_putchar('/');
    bk_x(d->size, 4);
    guest_putchar('/');
    bk_x(d->attr, 2);
    guest_putchar('/');
    bk_x(d->sector, 3);
  }
  guest_putchar('\n');
}

static u32 same(const u8* a, const u8* b, u32 n) {
  for (u32 i = 0; i < n; ++i) {
    if (a[i] != b[i]) return 0;
  }
  return 1;
}

int main(void) {
  B4(0x12, g_pad1, sizeof g_pad1, g_pad2, sizeof g_pad2); /* InitPAD2 */
  B0(0x13);                                                /* StartPAD2 */
  InitCARD2(1);
  StartCARD2();
  bu_init();
  card_events_open(&g_sw, EV_CARD_SW);

  list("before", "bu00:*");
  s32 fd = (s32)bk_open("bu00:OLDSAVE", O_READ);
  line_hex("old read", bk_read(fd, g_back, 0x100), 4);
  line_hex(" sectors", (u32)g_back[0] << 8 | g_back[0x80], 4);
  /* The same card's directory read again: the open file goes on; after a
     format it is refused. */
  bu_init();
  line_hex(" after bu_init", bk_read(fd, g_back, 0x80), 8);
  line_hex("format", bk_format("bu00:"), 1);
  line_hex(" old file", bk_read(fd, g_back, 0x80), 8);
  line_hex(" errno", bk_get_errno(), 2);
  bk_close(fd);
  list("formatted", "bu00:*");

  /* One block, written whole. */
  fd = (s32)bk_open("bu00:" NAME1, O_CREATE(1) | O_WRITE);
  line_hex("create", (u32)fd, 2);
  for (u32 i = 0; i < 0x2000; ++i) g_buf[i] = pattern(1, i);
  line_hex(" write", bk_write(fd, g_buf, 0x2000), 4);
  line_hex(" close", bk_close(fd), 2);

  /* Two blocks, four sectors across the block boundary. */
  fd = (s32)bk_open("bu00:SAVE2", O_CREATE(2) | O_WRITE);
  line_hex("create", (u32)fd, 2);
  for (u32 i = 0; i < 0x200; ++i) g_buf[i] = pattern(2, i);
  line_hex(" seek", bk_lseek(fd, 0x1F00, 0), 4);
  line_hex(" write", bk_write(fd, g_buf, 0x200), 4);
  bk_close(fd);
  list("created", "bu00:*");
  list("by ?", "bu00:SAV??");
  list("by *", "bu00:BES*");

  /* Read back; reads past the end or off a sector boundary are refused. */
  fd = (s32)bk_open("bu00:" NAME1, O_READ);
  line_hex("open", (u32)fd, 2);
  line_hex(" read", bk_read(fd, g_back, 0x2000), 4);
  for (u32 i = 0; i < 0x2000; ++i) g_buf[i] = pattern(1, i);
  line_hex(" same", same(g_buf, g_back, 0x2000), 1);
  line_hex(" at end", bk_read(fd, g_back, 0x80), 8);
  line_hex(" errno", bk_get_errno(), 2);
  bk_lseek(fd, 0x40, 0);
  line_hex(" unaligned", bk_read(fd, g_back, 0x80), 8);
  line_hex(" error", bk_get_error(fd), 2);
  bk_close(fd);

  line_hex("erase", bk_erase("bu00:SAVE2"), 1);
  list("erased", "bu00:*");
  set_card_find_mode(1);
  list("deleted", "bu00:*");
  set_card_find_mode(0);
  line_hex("undelete", bk_undelete("bu00:SAVE2"), 1);
  line_hex("rename", bk_rename("bu00:SAVE2", "bu00:SAVE3"), 1);
  list("renamed", "bu00:*");

  /* In the background: the call returns at once, the events tell the end. */
  fd = (s32)bk_open("bu00:SAVE3", O_READ | O_WRITE | O_ASYNC);
  const u32 fd_event = bk_open_event((u32)fd, 0x0004, EV_MARK, 0);
  bk_enable_event(fd_event);
  for (u32 i = 0; i < sizeof g_back; ++i) g_back[i] = 0;
  line_hex("async read", bk_read(fd, g_back, 0x4000), 4);
  line_hex(" sw", card_events_wait(&g_sw), 4);
  line_hex(" fd event", bk_test_event(fd_event), 1);
  for (u32 i = 0; i < 0x200; ++i) g_buf[i] = pattern(2, i);
  line_hex(" same", same(g_buf, g_back + 0x1F00, 0x200), 1);
  line_hex(" position", bk_lseek(fd, 0, 1), 4);
  bk_lseek(fd, 0, 0);
  for (u32 i = 0; i < 0x100; ++i) g_buf[i] = pattern(3, i);
  line_hex("async write", bk_write(fd, g_buf, 0x100), 4);
  line_hex(" sw", card_events_wait(&g_sw), 4);
  line_hex(" fd event", bk_test_event(fd_event), 1);
  line_hex(" close", bk_close(fd), 2);
  line_hex("pad status", g_pad1[0], 2);
  line_hex("pad 2 status", g_pad2[0], 2);
  return 0;
}
