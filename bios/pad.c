/* The pads: InitPAD2 names a buffer per port, StartPAD2 puts the pad/card
   element into chain 2, and from then on every VBlank interrupt reads
   both ports through the serial port and fills the buffers (status, ID,
   data). The VBlank element of chain 1 normally does that work; the pad/
   card element does it when the VBlank element left it undone, and
   acknowledges IRQ0 when ChangeClearPad asks for it. PAD_init2 and PAD_dr
   are the old interface over two buffers of the kernel's own. */
#include "kernel.h"

#define PAD_BUFFER_BYTES 0x22
#define PAD_STATUS_OK 0x00
#define PAD_STATUS_NONE 0xFF
/* The address and read command of a controller, and the second ID byte
   every controller answers. */
#define PAD_ADDRESS 0x01
#define PAD_CMD_READ 0x42
#define PAD_ID2 0x5A
#define PAD_INIT2_TYPE 0x20000000

u32 g_pad_card_queued;

static u8* s_buf[2];
static u32 s_size[2];
static u32 s_pad_started;
/* Pads are read together with the cards (InitPAD2, InitCARD2's flag). */
static u32 s_pad_enable;

/* PAD_init2's buffers and the word PAD_dr stores. */
static u8 s_dr_buf[2][PAD_BUFFER_BYTES];
static u32* s_button_dest;

static u32 pad_card_element(void);
static struct int_rp s_pad_card_rp = {NULL, NULL, pad_card_element, 0};

void pad_card_enqueue(void) {
  if (!g_pad_card_queued) g_pad_card_queued = sys_enq_int_rp(2, &s_pad_card_rp);
  /* The work happens at VBlank: its interrupt must reach the kernel. */
  io_write32(I_MASK, io_read32(I_MASK) | IRQ_VBLANK);
}

void pad_card_dequeue(void) {
  if (g_pad_card_queued) sys_deq_int_rp(2, &s_pad_card_rp);
  g_pad_card_queued = 0;
}

u32 init_pad(u8* buf1, u32 size1, u8* buf2, u32 size2) {
  if (buf1 == NULL || buf2 == NULL || !ram_range_ok((u32)buf1, size1) || !ram_range_ok((u32)buf2, size2)) return 0;
  bios_memset(buf1, 0, size1);
  bios_memset(buf2, 0, size2);
  s_buf[0] = buf1;
  s_size[0] = size1;
  s_buf[1] = buf2;
  s_size[1] = size2;
  s_pad_enable = 1;
  sio_port_reset();
  return 1;
}

u32 start_pad(void) {
  s_pad_started = 1;
  pad_card_enqueue();
  return 1;
}

/* Takes the element out: the cards stop with the pads. */
u32 stop_pad(void) {
  s_pad_started = 0;
  pad_card_dequeue();
  return 1;
}

u32 pad_init2(u32 type, u32* button_dest, u32 a, u32 b) {
  if ((type & ~1u) != PAD_INIT2_TYPE) return 0;
  if (button_dest != NULL && (((u32)button_dest & 3) != 0 || !ram_range_ok((u32)button_dest, 4))) return 0;
  init_pad(s_dr_buf[0], PAD_BUFFER_BYTES, s_dr_buf[1], PAD_BUFFER_BYTES);
  start_pad();
  s_button_dest = button_dest;
  return 2;
}

/* One port's buttons for PAD_dr: the two button bytes, first in the high
   byte. A digital pad's come as they are; a NeGcon's have the buttons it
   lacks released and Cross and Square pressed when its I and II are
   pushed in past 10h; anything else reads as no button. */
static u32 dr_buttons(const u8* p) {
  u32 w;
  if (p[0] != PAD_STATUS_OK) return 0xFFFF;
  w = ((u32)p[2] << 8) | p[3];
  if (p[1] == 0x41) return w;
  if (p[1] != 0x23) return 0xFFFF;
  w |= 0x07C7;
  if (p[5] > 0x10) w &= ~0x40u;
  if (p[6] > 0x10) w &= ~0x80u;
  return w;
}

/* Stores the word only where PAD_init2 was given a place for it (a zero
   place would have the word overwrite low RAM). */
u32 pad_dr(void) {
  const u32 v = dr_buttons(s_dr_buf[0]) | (dr_buttons(s_dr_buf[1]) << 16);
  if (s_button_dest != NULL) *s_button_dest = v;
  return v;
}

/* Reads one controller: address, read command, ID and as many halfwords
   as the ID's low four bits say (0 means 16). A port without a pad, or one
   that stops answering, gets status FFh and keeps its other bytes. */
static void read_port(u32 slot) {
  u8 in[PAD_BUFFER_BYTES];
  u8* out = s_buf[slot];
  u32 n, i, r, id, count = s_size[slot] < PAD_BUFFER_BYTES ? s_size[slot] : PAD_BUFFER_BYTES;
  if (out == NULL || count == 0) return;
  sio_select(slot);
  r = sio_exchange(PAD_ADDRESS, 1);
  if (!(r & SIO_ACKED)) goto none;
  r = sio_exchange(PAD_CMD_READ, 1);
  id = r & 0xFF;
  if (!(r & SIO_ACKED)) goto none;
  r = sio_exchange(0x00, 1);
  if (!(r & SIO_ACKED) || (r & 0xFF) != PAD_ID2) goto none;
  n = (id & 0x0F) != 0 ? (id & 0x0F) * 2 : 32;
  for (i = 0; i < n; ++i) {
    const u32 last = i + 1 == n;
    r = sio_exchange(0x00, !last);
    if ((r & SIO_NO_ANSWER) || (!last && !(r & SIO_ACKED))) goto none;
    in[2 + i] = (u8)r;
  }
  sio_deselect();
  in[0] = PAD_STATUS_OK;
  in[1] = (u8)id;
  /* What the pad sent; the rest of the buffer keeps its bytes. */
  n += 2;
  for (i = 0; i < n && i < count; ++i) out[i] = in[i];
  return;
none:
  sio_deselect();
  out[0] = PAD_STATUS_NONE;
}

void pad_card_vblank(void) {
  if (g_vblank_serviced) return;
  g_vblank_serviced = 1;
  if (!g_pad_card_queued) return;
  if (s_pad_started && s_pad_enable) {
    read_port(0);
    read_port(1);
    if (s_button_dest != NULL) pad_dr();
  }
  card_vblank_service();
}

/* Chain 2: the VBlank work when the VBlank element did not do it (a
   program that cleared ChangeClearRCnt(3) still gets its pads), and the
   acknowledge of IRQ0 that ChangeClearPad asks for. */
static u32 pad_card_element(void) {
  if ((io_read32(I_STAT) & io_read32(I_MASK) & IRQ_VBLANK) == 0) return 0;
  pad_card_vblank();
  if (g_pad_clear_irq) io_write32(I_STAT, ~(u32)IRQ_VBLANK);
  return 0;
}

/* InitCARD2's pad flag. */
void pad_set_enable(u32 on) { s_pad_enable = on; }
