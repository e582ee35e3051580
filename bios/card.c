/* The memory cards: the low-level sector calls and the "bu" device. */
#include "kernel.h"

u32 init_card(u32 pad_enable) { return 1; }
u32 start_card(void) { return 1; }
u32 stop_card(void) { return 1; }
u32 card_info_subfunc(u32 port) { return 0; }
u32 card_write(u32 port, u32 sector, const void* src) { return 0; }
u32 card_read(u32 port, u32 sector, void* dst) { return 0; }
u32 new_card(void) { return 1; }
u32 card_chan(void) { return 0; }
u32 card_status(u32 slot) { return 0x11; }
u32 card_wait(u32 slot) { return 0x11; }
u32 bu_init(void) { return 1; }
u32 card_info(u32 port) { return 0; }
u32 card_load(u32 port) { return 0; }
u32 card_auto(u32 flag) { return 1; }
u32 card_write_test(u32 port) { return 0; }
static u32 s_find_mode;
u32 set_card_find_mode(u32 mode) {
  const u32 old = s_find_mode;
  s_find_mode = mode;
  return old;
}
u32 get_card_find_mode(void) { return s_find_mode; }

static s32 bu_open(struct fcb* f, const char* path, u32 mode) {
  f->error = ENOENT;
  return -1;
}

const struct dcb g_card_device = {
    .name = "bu", .flags = 0x14, .sector_size = 0x80, .long_name = "MEMORY CARD", .open = bu_open,
};
