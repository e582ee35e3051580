#include "cdrom.h"

#include "bios/cd_hw.h"

struct cd_reply {
  u32 type;
  u32 count;
  u8 bytes[16];
};

static void cd_acknowledge(void) {
  io_write8(CD_INDEX, 1);
  io_write8(CD_REG3, CD_ACK_ALL);
}

/* Waits for the next interrupt and takes its response bytes; the caller
   acknowledges it. */
static void cd_wait_interrupt(struct cd_reply* r) {
  u32 type;
  io_write8(CD_INDEX, 1);
  while ((type = io_read8(CD_REG3) & 7) == 0) {
  }
  r->type = type;
  r->count = 0;
  while ((io_read8(CD_INDEX) & CD_STATUS_RESPONSE_READY) != 0 && r->count < sizeof r->bytes) {
    r->bytes[r->count++] = io_read8(CD_REG1);
  }
}

/* Sends a command and takes its first response. A data-ready interrupt
   still owed from a stopped read may come first: it is acknowledged and
   passed over, and the command (which the controller holds while an
   interrupt is pending) answers after it.

   Kept out of line so that every poll of an empty drive is a call, where
   the runtime's dispatcher regains control. */
static __attribute__((noinline)) void cd_command(u32 command, const u8* params, u32 count, struct cd_reply* r) {
  u32 i;
  io_write8(CD_INDEX, 0);
  for (i = 0; i < count; ++i) io_write8(CD_REG2, params[i]);
  io_write8(CD_REG1, (u8)command);
  for (;;) {
    cd_wait_interrupt(r);
    cd_acknowledge();
    if (r->type != CD_INT_DATA_READY) return;
  }
}

/* The second response of a command that answers twice. */
static u32 cd_second_response(void) {
  struct cd_reply r;
  for (;;) {
    cd_wait_interrupt(&r);
    cd_acknowledge();
    if (r.type != CD_INT_DATA_READY) return r.type;
  }
}

/* A command that answers twice: INT3, then INT2 when done (or INT5). */
static u32 cd_command_complete(u32 command, const u8* params, u32 count) {
  struct cd_reply r;
  cd_command(command, params, count, &r);
  if (r.type != CD_INT_ACKNOWLEDGE) return r.type;
  return cd_second_response();
}

static u8 bcd(u32 v) { return (u8)(((v / 10) << 4) | (v % 10)); }

/* Moves words from the data FIFO to dest by DMA channel 3 and waits until
   the channel is done. */
static void dma_from_cdrom(u32 dest, u32 words) {
  io_write32(DMA_DPCR, io_read32(DMA_DPCR) | DPCR_CDROM_ENABLE);
  io_write32(DMA3_MADR, dest & 0x00FFFFFC);
  io_write32(DMA3_BCR, 0x00010000 | words);
  io_write32(DMA3_CHCR, CHCR_TRIGGER | CHCR_START);
  while ((io_read32(DMA3_CHCR) & CHCR_START) != 0) {
  }
  memory_changed();
}

void cd_init(void) {
  cd_acknowledge();
  io_write8(CD_INDEX, 1);
  io_write8(CD_REG2, CD_ACK_ALL); /* interrupt enable: every type */
}

void cd_wait_for_disc(void) {
  struct cd_reply r;
  u8 mode = CD_MODE_DOUBLE_SPEED;
  for (;;) {
    cd_command(CD_CMD_GETSTAT, 0, 0, &r);
    if (r.type != CD_INT_ACKNOWLEDGE || r.count == 0 || (r.bytes[0] & CD_STAT_SHELL_OPEN) != 0) continue;
    /* The lid is closed; GetID tells a disc from an empty drive. */
    if (cd_command_complete(CD_CMD_GETID, 0, 0) == CD_INT_COMPLETE) break;
  }
  cd_command(CD_CMD_SETMODE, &mode, 1, &r);
}

s32 cd_read(u32 lba, u32 dest, u32 bytes) {
  struct cd_reply r;
  u8 loc[3];
  s32 result = 0;
  const u32 at = lba + 150; /* two seconds of lead-in before sector 0 */
  if (bytes == 0) return 0;
  loc[0] = bcd(at / 4500);
  loc[1] = bcd((at / 75) % 60);
  loc[2] = bcd(at % 75);
  cd_command(CD_CMD_SETLOC, loc, 3, &r);
  if (r.type != CD_INT_ACKNOWLEDGE) return -1;
  cd_command(CD_CMD_READN, 0, 0, &r);
  if (r.type != CD_INT_ACKNOWLEDGE) return -1;
  while (bytes != 0) {
    const u32 n = bytes < CD_SECTOR_BYTES ? bytes : CD_SECTOR_BYTES;
    u32 i;
    cd_wait_interrupt(&r);
    if (r.type != CD_INT_DATA_READY) {
      cd_acknowledge();
      result = -1;
      break;
    }
    io_write8(CD_INDEX, 0);
    io_write8(CD_REG3, CD_REQUEST_DATA);
    if (n >= 4) dma_from_cdrom(dest, n >> 2);
    /* A partial sector's last bytes come from the data FIFO one by one. */
    for (i = n & ~3u; i < n; ++i) *(volatile u8*)(dest + i) = io_read8(CD_REG2);
    io_write8(CD_INDEX, 0);
    io_write8(CD_REG3, 0);
    cd_acknowledge();
    dest += n;
    bytes -= n;
  }
  if (cd_command_complete(CD_CMD_PAUSE, 0, 0) != CD_INT_COMPLETE) result = -1;
  return result;
}
