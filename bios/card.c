/* The memory cards' low-level side: the read, write and FLAG commands of
   the card protocol over the serial port, one command at a time per slot.

   The low-level calls (_card_read, _card_write, _card_info, ...) queue
   their command and return; the next VBlank interrupt carries one queued
   command out (slot 1 and slot 2 take turns), sets _card_status and
   delivers the outcome as a F0000011h event. The file layer (cardfs.c)
   queues its asynchronous work the same way, and runs its synchronous work
   at once with interrupts off. A wait never depends on VBlank alone: when
   the VBlank service cannot come (interrupts off, the service stopped, or
   no progress for several frames) the waiting code carries the command out
   itself.

   The card's FLAG byte (the answer to the command byte) has bit 3 set
   from power-on until the first write: a card that was changed. A command
   fails on it (CARD_NEW_CARD) unless _new_card asked to pass it once. */
#include "kernel.h"

#define CARD_ADDRESS 0x81
#define CARD_READ 'R'
#define CARD_WRITE 'W'
#define CARD_GET_ID 'S'
#define CARD_ID1 0x5A
#define CARD_ID2 0x5D
#define CARD_ACK1 0x5C
#define CARD_ACK2 0x5D
#define CARD_END_GOOD 'G'
#define FLAG_NEW_CARD 0x08
#define FLAG_WRITE_ERROR 0x04

/* _card_status. */
#define STATUS_READY 0x01
#define STATUS_BUSY_READ 0x02
#define STATUS_BUSY_WRITE 0x04
#define STATUS_BUSY_INFO 0x08
#define STATUS_TIMEOUT 0x11
#define STATUS_ERROR 0x21

/* The sector card_write_test writes: the card header ("MC", checksum). */
#define WRITE_TEST_SECTOR 0x3F

/* Polls without a VBlank service before the waiting code does the work. */
#define WAIT_SPINS 200000

struct card_slot {
  u32 cmd; /* queued command, 0 for none */
  u32 sector;
  u8* buf;
  u32 ignore_flag;
  card_done_fn done;
  u32 flag;    /* FLAG of the last command */
  u32 changed; /* some command found FLAG's changed bit since card_take_changed */
};

static struct card_slot s_slot[2];
static u32 s_status[2];
static u32 s_card_started;
static u32 s_new_card;
static u32 s_chan;
static u32 s_next_slot;
static u32 s_service_count;
static u8 s_xfer[CARD_SECTOR_BYTES];
static u8 s_test_frame[CARD_SECTOR_BYTES];

u32 card_port_slot(u32 port, u32* slot) {
  if (port != 0x00 && port != 0x10) return 0;
  *slot = port >> 4;
  return 1;
}

u32 card_last_flag(u32 slot) { return s_slot[slot & 1].flag; }

u32 card_take_changed(u32 slot) {
  const u32 changed = s_slot[slot & 1].changed;
  s_slot[slot & 1].changed = 0;
  return changed;
}

/* The F0000011h event of an outcome. */
static u32 card_event_spec(u32 outcome) {
  if (outcome == CARD_OK) return EVSPEC_IO_END;
  if (outcome == CARD_NO_CARD) return EVSPEC_TIMEOUT;
  if (outcome == CARD_NEW_CARD) return EVSPEC_NEW_DEVICE;
  if (outcome == CARD_WRITE_ERROR) return EVSPEC_PREVIOUS_WRITE_ERROR;
  return EVSPEC_ERROR;
}

/* ---- the protocol ---- */

/* One byte the card must acknowledge, answering want (or anything, for
   want > 0xFF). */
static u32 expect(u32 byte, u32 want) {
  const u32 r = sio_exchange(byte, 1);
  return (r & SIO_ACKED) != 0 && (want > 0xFF || (r & 0xFF) == want);
}

/* The command from the address byte to the end byte. A read lands in
   s_xfer and reaches buf only when its checksum and end byte are good.
   Get ID answers 04h 00h 00h 80h on a standard card (400h sectors of 80h
   bytes); cards of other makers may not know the command. */
static u32 transfer(u32 slot, u32 cmd, u32 sector, u8* buf, u32 ignore_flag) {
  const u32 hi = sector >> 8, lo = sector & 0xFF;
  u32 r, flag, sum, i, outcome = CARD_ERROR;
  sio_select(slot);
  if (!expect(CARD_ADDRESS, 0x100)) {
    outcome = CARD_NO_CARD;
    goto out;
  }
  r = sio_exchange(cmd == CARD_CMD_WRITE ? CARD_WRITE : cmd == CARD_CMD_ID ? CARD_GET_ID : CARD_READ, 1);
  if (!(r & SIO_ACKED)) {
    outcome = CARD_NO_CARD;
    goto out;
  }
  flag = r & 0xFF;
  s_slot[slot].flag = flag;
  if ((flag & FLAG_NEW_CARD) != 0) s_slot[slot].changed = 1;
  if ((flag & FLAG_NEW_CARD) != 0 && !ignore_flag) {
    outcome = CARD_NEW_CARD;
    goto out;
  }
  /* _card_info stops at FLAG. */
  if (cmd == CARD_CMD_INFO) {
    outcome = CARD_OK;
    goto good;
  }
  if (!expect(0x00, CARD_ID1) || !expect(0x00, CARD_ID2)) goto out;
  if (cmd == CARD_CMD_ID) {
    if (!expect(0x00, CARD_ACK1) || !expect(0x00, CARD_ACK2)) goto out;
    for (i = 0; i < 4; ++i) {
      r = sio_exchange(0x00, i < 3);
      if ((r & SIO_NO_ANSWER) || (i < 3 && !(r & SIO_ACKED))) goto out;
      s_xfer[i] = (u8)r;
    }
    bios_memcpy(buf, s_xfer, 4);
    outcome = CARD_OK;
    goto good;
  }
  if (!expect(hi, 0x100) || !expect(lo, 0x100)) goto out;
  sum = hi ^ lo;
  if (cmd == CARD_CMD_READ) {
    if (!expect(0x00, CARD_ACK1) || !expect(0x00, CARD_ACK2) || !expect(0x00, hi) || !expect(0x00, lo)) goto out;
    for (i = 0; i < CARD_SECTOR_BYTES; ++i) {
      r = sio_exchange(0x00, 1);
      if (!(r & SIO_ACKED)) goto out;
      s_xfer[i] = (u8)r;
      sum ^= r & 0xFF;
    }
    if (!expect(0x00, sum)) goto out;
    if ((sio_exchange(0x00, 0) & 0x1FF) != CARD_END_GOOD) goto out;
    bios_memcpy(buf, s_xfer, CARD_SECTOR_BYTES);
  } else {
    for (i = 0; i < CARD_SECTOR_BYTES; ++i) {
      sum ^= buf[i];
      if (!expect(buf[i], 0x100)) goto out;
    }
    if (!expect(sum, 0x100) || !expect(0x00, CARD_ACK1) || !expect(0x00, CARD_ACK2)) goto out;
    /* 47h good; 4Eh bad checksum, FFh bad sector. */
    if ((sio_exchange(0x00, 0) & 0x1FF) != CARD_END_GOOD) goto out;
  }
  outcome = CARD_OK;
good:
  if ((flag & FLAG_WRITE_ERROR) != 0) outcome = CARD_WRITE_ERROR;
out:
  sio_deselect();
  return outcome;
}

/* ---- the queue ---- */

static __attribute__((noinline)) u32 slot_queued(u32 slot) { return ((volatile struct card_slot*)&s_slot[slot])->cmd; }
static __attribute__((noinline)) u32 service_count(void) { return *(volatile u32*)&s_service_count; }

/* Carries out the slot's queued command; interrupts are off. The command
   leaves the queue before done runs, so done may queue the next one. */
static void run_queued(u32 slot) {
  struct card_slot* s = &s_slot[slot];
  const u32 cmd = s->cmd;
  card_done_fn done = s->done;
  u32 outcome;
  if (cmd == 0) return;
  outcome = transfer(slot, cmd, s->sector, s->buf, s->ignore_flag);
  s->cmd = 0;
  if (done != NULL) done(slot, outcome);
}

u32 card_queue(u32 slot, u32 cmd, u32 sector, u8* buf, u32 ignore_flag, card_done_fn done) {
  struct card_slot* s = &s_slot[slot];
  const u32 sr = cop0_get_sr();
  u32 ok = 0;
  cop0_set_sr(sr & ~1u);
  if (s->cmd == 0) {
    s->sector = sector;
    s->buf = buf;
    s->ignore_flag = ignore_flag;
    s->done = done;
    s->cmd = cmd;
    ok = 1;
  }
  cop0_set_sr(sr);
  return ok;
}

/* Whether a VBlank interrupt will come and carry the queue out. */
static u32 vblank_will_serve(void) {
  return g_pad_card_queued && s_card_started && (cop0_get_sr() & 0x401) == 0x401 &&
         (io_read32(I_MASK) & IRQ_VBLANK) != 0;
}

static void serve_now(u32 slot) {
  const u32 sr = cop0_get_sr();
  cop0_set_sr(sr & ~1u);
  run_queued(slot);
  cop0_set_sr(sr);
}

void card_wait_idle(u32 slot) {
  u32 spins = 0, seen = service_count();
  while (slot_queued(slot)) {
    if (vblank_will_serve() && spins < WAIT_SPINS) {
      const u32 now = service_count();
      if (now != seen) {
        seen = now;
        spins = 0;
      } else {
        ++spins;
      }
      continue;
    }
    serve_now(slot);
    spins = 0;
  }
}

u32 card_now(u32 slot, u32 cmd, u32 sector, u8* buf, u32 ignore_flag) {
  u32 sr, outcome;
  card_wait_idle(slot);
  sr = cop0_get_sr();
  cop0_set_sr(sr & ~1u);
  outcome = transfer(slot, cmd, sector, buf, ignore_flag);
  cop0_set_sr(sr);
  return outcome;
}

void card_vblank_service(void) {
  u32 i;
  ++s_service_count;
  if (!s_card_started) return;
  for (i = 0; i < 2; ++i) {
    const u32 slot = (s_next_slot + i) & 1;
    if (s_slot[slot].cmd != 0) {
      s_next_slot = slot ^ 1;
      run_queued(slot);
      return;
    }
  }
}

/* ---- the low-level calls ---- */

static u32 status_of(u32 outcome) {
  if (outcome == CARD_OK) return STATUS_READY;
  if (outcome == CARD_NO_CARD) return STATUS_TIMEOUT;
  return STATUS_ERROR;
}

static void low_done(u32 slot, u32 outcome) {
  s_status[slot] = status_of(outcome);
  s_chan = slot << 4;
  deliver_event(EVCLASS_CARD_HW, card_event_spec(outcome));
}

/* _card_info: the file-level class as well. */
static void info_done(u32 slot, u32 outcome) {
  low_done(slot, outcome);
  deliver_event(EVCLASS_CARD, outcome == CARD_WRITE_ERROR ? EVSPEC_ERROR : card_event_spec(outcome));
}

/* Queues a program's command: the events of an earlier one that nobody
   took are withdrawn first (all but the write-error report). */
static u32 low_queue(u32 port, u32 cmd, u32 sector, u8* buf, u32 busy, card_done_fn done) {
  u32 slot;
  if (!card_port_slot(port, &slot) || slot_queued(slot)) return 0;
  undeliver_event(EVCLASS_CARD_HW, EVSPEC_IO_END);
  undeliver_event(EVCLASS_CARD_HW, EVSPEC_TIMEOUT);
  undeliver_event(EVCLASS_CARD_HW, EVSPEC_NEW_DEVICE);
  undeliver_event(EVCLASS_CARD_HW, EVSPEC_ERROR);
  s_status[slot] = busy;
  if (!card_queue(slot, cmd, sector, buf, s_new_card, done)) return 0;
  s_new_card = 0;
  return 1;
}

static u32 sector_ok(u32 sector, const void* buf) {
  return sector < CARD_SECTORS && buf != NULL && ram_range_ok((u32)buf, CARD_SECTOR_BYTES);
}

u32 card_read(u32 port, u32 sector, void* dst) {
  if (!sector_ok(sector, dst)) return 0;
  return low_queue(port, CARD_CMD_READ, sector, (u8*)dst, STATUS_BUSY_READ, low_done);
}

u32 card_write(u32 port, u32 sector, const void* src) {
  if (!sector_ok(sector, src)) return 0;
  return low_queue(port, CARD_CMD_WRITE, sector, (u8*)src, STATUS_BUSY_WRITE, low_done);
}

u32 card_info_subfunc(u32 port) { return low_queue(port, CARD_CMD_INFO, 0, NULL, STATUS_BUSY_INFO, low_done); }

u32 card_info(u32 port) {
  undeliver_event(EVCLASS_CARD, EVSPEC_IO_END);
  undeliver_event(EVCLASS_CARD, EVSPEC_TIMEOUT);
  undeliver_event(EVCLASS_CARD, EVSPEC_NEW_DEVICE);
  undeliver_event(EVCLASS_CARD, EVSPEC_ERROR);
  return low_queue(port, CARD_CMD_INFO, 0, NULL, STATUS_BUSY_INFO, info_done);
}

/* A write clears the card-changed bit: the write-test sector gets the
   card header, as a formatted card holds it there. */
u32 card_write_test(u32 port) {
  u32 i;
  bios_memset(s_test_frame, 0, sizeof s_test_frame);
  s_test_frame[0] = 'M';
  s_test_frame[1] = 'C';
  for (i = 0; i < CARD_SECTOR_BYTES - 1; ++i) s_test_frame[CARD_SECTOR_BYTES - 1] ^= s_test_frame[i];
  s_new_card = 1;
  return low_queue(port, CARD_CMD_WRITE, WRITE_TEST_SECTOR, s_test_frame, STATUS_BUSY_WRITE, low_done);
}

u32 new_card(void) {
  s_new_card = 1;
  return 1;
}

u32 card_chan(void) { return s_chan; }

u32 card_status(u32 slot) {
  if (slot > 1) return STATUS_ERROR;
  return s_status[slot] != 0 ? s_status[slot] : STATUS_READY;
}

u32 card_wait(u32 slot) {
  if (slot > 1) return STATUS_ERROR;
  card_wait_idle(slot);
  return card_status(slot);
}

u32 init_card(u32 pad_enable) {
  u32 i;
  for (i = 0; i < 2; ++i) {
    s_slot[i].cmd = 0;
    s_slot[i].flag = 0;
    s_status[i] = STATUS_READY;
  }
  s_new_card = 0;
  s_chan = 0;
  pad_set_enable(pad_enable);
  sio_port_reset();
  return 1;
}

u32 start_card(void) {
  s_card_started = 1;
  pad_card_enqueue();
  return 1;
}

u32 stop_card(void) {
  s_card_started = 0;
  return 1;
}
