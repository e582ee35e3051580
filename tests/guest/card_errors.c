/* What the BIOS's card calls answer when they cannot do their work: an
   unformatted card in slot 1 (until _card_auto has _card_load format it),
   no card in slot 2, ports and names the device does not have, buffers
   outside RAM, full cards and names already taken. Each line shows the
   result and _get_errno (or the F4000001h event). */
#include "bios_cards.h"

#define O_READ 0x0001
#define O_CREATE(blocks) (0x0200 | ((blocks) << 16))

static struct card_events g_sw;
static struct bk_direntry g_entry;
static u8 g_buf[0x100];

/* "<what> <result> <errno>". */
static void result(const char* what, u32 r) {
  guest_puts(what);
  guest_putchar(' ');
  bk_x(r, 8);
  guest_putchar(' ');
  bk_x(bk_get_errno(), 2);
  guest_putchar('\n');
}

static void opened(const char* what, const char* name, u32 mode) {
  const u32 fd = bk_open(name, mode);
  result(what, fd);
  if (fd != 0xFFFFFFFF) bk_close(fd);
}

int main(void) {
  InitCARD2(0);
  StartCARD2();
  bu_init();
  card_events_open(&g_sw, EV_CARD_SW);

  /* Slot 1: unformatted. */
  opened("open unformatted", "bu00:FILE", O_READ);
  opened("create unformatted", "bu00:FILE", O_CREATE(1));
  result("firstfile unformatted", (u32)bk_firstfile("bu00:*", &g_entry));
  result("erase unformatted", bk_erase("bu00:FILE"));
  line_hex("load unformatted", card_load(0x00), 1);
  line_hex(" sw", card_events_wait(&g_sw), 4);

  /* Slot 2: empty. */
  opened("open empty slot", "bu10:FILE", O_READ);
  result("firstfile empty slot", (u32)bk_firstfile("bu10:*", &g_entry));
  result("format empty slot", bk_format("bu10:"));
  line_hex("load empty slot", card_load(0x10), 1);
  line_hex(" sw", card_events_wait(&g_sw), 4);

  /* Ports and devices the kernel does not have. */
  opened("port 2", "bu20:FILE", O_READ);
  opened("multitap port", "bu01:FILE", O_READ);
  opened("no device", "xy0:FILE", O_READ);

  /* Formatted by _card_load once _card_auto asks for it. */
  line_hex("card_auto", card_auto(1), 1);
  line_hex("load formats", card_load(0x00), 1);
  line_hex(" sw", card_events_wait(&g_sw), 4);
  result("firstfile formatted", (u32)bk_firstfile("bu00:*", &g_entry));
  card_auto(0);

  /* Names and sizes. */
  opened("no blocks", "bu00:FILE", O_CREATE(0));
  opened("16 blocks", "bu00:FILE", O_CREATE(16));
  opened("long name", "bu00:ABCDEFGHIJKLMNOPQRSTU", O_CREATE(1));
  opened("wildcard name", "bu00:FI?E", O_CREATE(1));
  opened("empty name", "bu00:", O_CREATE(1));
  opened("create A", "bu00:A", O_CREATE(1));
  opened("create A again", "bu00:A", O_CREATE(1));
  opened("create B 13", "bu00:B", O_CREATE(13));
  opened("create C too big", "bu00:C", O_CREATE(2));
  opened("open unknown", "bu00:C", O_READ);
  result("erase unknown", bk_erase("bu00:C"));
  result("undelete unknown", bk_undelete("bu00:C"));
  result("rename unknown", bk_rename("bu00:C", "bu00:D"));
  result("rename onto A", bk_rename("bu00:B", "bu00:A"));
  result("rename bad name", bk_rename("bu00:B", "bu00:B*"));
  result("rename to slot 2", bk_rename("bu00:B", "bu10:B"));

  /* Undelete while a file in use has the name (the new A takes the last
     free block, the deleted one keeps its own). */
  result("erase A", bk_erase("bu00:A"));
  opened("create A anew", "bu00:A", O_CREATE(1));
  result("undelete A", bk_undelete("bu00:A"));

  /* Buffers and lengths. */
  const u32 fd = bk_open("bu00:B", O_READ);
  result("open B", fd);
  result("read null", bk_read(fd, 0, 0x80));
  result("read past RAM", bk_read(fd, (void*)0x801FFF80, 0x100));
  result("read nothing", bk_read(fd, g_buf, 0));
  result("read part sector", bk_read(fd, g_buf, 0x81));
  result("read sector", bk_read(fd, g_buf, 0x80));
  bk_close(fd);
  result("read closed", bk_read(fd, g_buf, 0x80));
  result("firstfile null", (u32)bk_firstfile("bu00:*", 0));
  result("firstfile past RAM", (u32)bk_firstfile("bu00:*", (struct bk_direntry*)0x801FFFF0));

  /* With the card service stopped, the wait carries the command out. */
  StopCARD2();
  line_hex("stopped read", card_read(0x00, 0, g_buf), 1);
  line_hex(" wait", card_wait(0), 2);
  line_hex(" header", (u32)g_buf[0] << 8 | g_buf[1], 4);
  return 0;
}
