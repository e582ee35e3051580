/* The CD-ROM drive, driven through the controller's registers, with sector
   data moved by DMA channel 3.

   Every drive operation the kernel runs (a status query, a seek, a mode
   change, a read of sectors) is one state machine, `s_op`, that sends the
   controller's commands one after the other and advances on each of its
   interrupts. The machine is driven in two ways:

   - by the kernel's CD-ROM interrupt handlers on priority chain 0
     (CdromIoIrq for the controller, CdromDmaIrq for DMA channel 3), which
     _96_init enqueues: the asynchronous calls (CdAsyncSeekL,
     CdAsyncGetStatus, CdAsyncReadSector, CdAsyncSetMode) start an
     operation and return, and its end is delivered as an event of class
     F0000003h (20h done, 80h end of the disc, 8000h error; 10h when the
     DMA of the last sector is finished);
   - by polling, for the synchronous calls (the file functions, the boot,
     CdReadSector, CdGetStatus): while they run the drive's interrupt is
     masked in I_MASK (and its flag cleared afterwards) and the kernel
     reads the controller's interrupt flags itself, so they work whether
     or not a program has its own CD-ROM interrupt handler installed, and
     a program's handler never sees the kernel's commands. An asynchronous
     operation still running when a synchronous call starts is first
     driven to its end the same way.

   CdReadSector and CdGetStatus wait for the events the kernel opens for
   itself in _96_init (class F0000003h, specs 10h, 20h, 40h, 80h, 8000h). */
#include "kernel.h"

#include "cd_hw.h"

/* The CD-ROM event spec of a read whose last sector's DMA is done. */
#define CD_EVSPEC_DMA_DONE 0x10

struct cd_reply {
  u32 type;
  u32 count;
  u8 bytes[16];
};

/* ---- the controller ---- */

static void cd_acknowledge(void) {
  io_write8(CD_INDEX, 1);
  io_write8(CD_REG3, CD_ACK_ALL);
}

/* The pending interrupt's type (0: none). The flags are read a second time
   once non-zero, as they may still be settling on the first read. */
static u32 cd_interrupt_type(void) {
  u32 type;
  io_write8(CD_INDEX, 1);
  type = io_read8(CD_REG3) & 7;
  if (type != 0) type = io_read8(CD_REG3) & 7;
  return type;
}

static void cd_take_response(struct cd_reply* r) {
  r->count = 0;
  while ((io_read8(CD_INDEX) & CD_STATUS_RESPONSE_READY) != 0 && r->count < sizeof r->bytes) {
    r->bytes[r->count++] = io_read8(CD_REG1);
  }
}

/* Waits for the next interrupt and takes its response bytes; the caller
   acknowledges it. Kept out of line so that every poll of an empty drive
   is a call, where the runtime's dispatcher regains control. */
static __attribute__((noinline)) void cd_wait_interrupt(struct cd_reply* r) {
  u32 type;
  while ((type = cd_interrupt_type()) == 0) {
  }
  r->type = type;
  cd_take_response(r);
}

static void cd_send(u32 command, const u8* params, u32 count) {
  u32 i;
  io_write8(CD_INDEX, 0);
  for (i = 0; i < count; ++i) io_write8(CD_REG2, params[i]);
  io_write8(CD_REG1, (u8)command);
}

/* Sends a command and takes its first response. A data-ready interrupt
   still owed from a stopped read may come first: it is acknowledged and
   passed over, and the command (which the controller holds while an
   interrupt is pending) answers after it. */
static void cd_command(u32 command, const u8* params, u32 count, struct cd_reply* r) {
  cd_send(command, params, count);
  for (;;) {
    cd_wait_interrupt(r);
    cd_acknowledge();
    if (r->type != CD_INT_DATA_READY) return;
  }
}

/* A command that answers twice: INT3, then INT2 when done (or INT5). */
static u32 cd_command_complete(u32 command, const u8* params, u32 count) {
  struct cd_reply r;
  cd_command(command, params, count, &r);
  if (r.type != CD_INT_ACKNOWLEDGE) return r.type;
  for (;;) {
    cd_wait_interrupt(&r);
    cd_acknowledge();
    if (r.type != CD_INT_DATA_READY) return r.type;
  }
}

static u8 bcd(u32 v) { return (u8)(((v / 10) << 4) | (v % 10)); }

/* A BCD byte's value, or 0xFF when it is not BCD. */
static u32 from_bcd(u8 b) {
  if ((b & 0x0F) > 9 || (b >> 4) > 9) return 0xFF;
  return (b >> 4) * 10 + (b & 0x0F);
}

/* The drive position of absolute sector at (lead-in included). */
static void to_msf(u32 at, u8* loc) {
  loc[0] = bcd(at / 4500);
  loc[1] = bcd((at / 75) % 60);
  loc[2] = bcd(at % 75);
}

/* Moves words from the data FIFO to dest by DMA channel 3 and waits until
   the channel is done. A sector shorter than asked for would leave the
   channel waiting for ever: once the FIFO is empty with the channel still
   busy, the channel is stopped and 0 returned. */
static u32 dma_from_cdrom(u32 dest, u32 words) {
  io_write32(DMA_DPCR, io_read32(DMA_DPCR) | DPCR_CDROM_ENABLE);
  io_write32(DMA3_MADR, dest & 0x00FFFFFC);
  io_write32(DMA3_BCR, 0x00010000 | words);
  io_write32(DMA3_CHCR, CHCR_TRIGGER | CHCR_START);
  while ((io_read32(DMA3_CHCR) & CHCR_START) != 0) {
    if ((io_read8(CD_INDEX) & CD_STATUS_DATA_REQUEST) == 0 && (io_read32(DMA3_CHCR) & CHCR_START) != 0) {
      io_write32(DMA3_CHCR, 0);
      memory_changed();
      return 0;
    }
  }
  memory_changed();
  return 1;
}

/* ---- the sections of the synchronous calls ---- */

static u32 s_saved_mask;
static u32 s_depth;

/* The interrupts an asynchronous operation needs unmasked (inside a
   synchronous section they go into the mask it gives back). Returns the
   bits that were masked, which the operation masks again at its end, so
   that outside the kernel's operations I_MASK stays as the program set
   it. */
static u32 unmask(u32 bits) {
  const u32 mask = s_depth != 0 ? s_saved_mask : io_read32(I_MASK);
  const u32 added = bits & ~mask;
  if (s_depth != 0) s_saved_mask = mask | bits;
  else io_write32(I_MASK, mask | bits);
  return added;
}

static void remask(u32 bits) {
  if (bits == 0) return;
  if (s_depth != 0) s_saved_mask &= ~bits;
  else io_write32(I_MASK, io_read32(I_MASK) & ~bits);
}

/* ---- the operation ---- */

enum { OP_IDLE, OP_GETSTAT, OP_SEEK, OP_SETMODE, OP_READ };
/* Which answer the operation waits for. */
enum {
  AT_SETMODE,    /* Setmode: INT3 */
  AT_SETLOC,     /* Setloc: INT3 */
  AT_GETSTAT,    /* Getstat: INT3 */
  AT_SEEK_ACK,   /* SeekL: INT3 */
  AT_SEEK_DONE,  /* SeekL: INT2 */
  AT_READ_ACK,   /* ReadN/ReadS: INT3 */
  AT_DATA,       /* INT1 per sector, INT4 at the end of the disc */
  AT_PAUSE_ACK,  /* Pause: INT3 */
  AT_PAUSE_DONE, /* Pause: INT2 */
};

struct cd_op {
  u32 kind;
  u32 at;
  u32 events;       /* delivers its end as an event (the CD calls) */
  u32 mode;         /* Setmode value; CD_MODE_READS picks ReadS */
  u32 locate;       /* sends Setloc first */
  u8 loc[3];
  u8* status;       /* OP_GETSTAT: where the status byte goes */
  u32 dest;         /* OP_READ: where the next sector goes */
  u32 sector_bytes; /* OP_READ: bytes each sector delivers */
  u32 bytes_left;   /* OP_READ: bytes still to move */
  u32 end_spec;     /* the event that ends it: 20h, 80h or 8000h */
  u32 last_dma;     /* the DMA of the last sector has started */
  u32 dma_event;    /* 10h has been delivered */
  u32 dicr_added;   /* the DICR enable bits set for it */
  u32 unmasked;     /* the I_MASK bits unmasked for it */
};

static struct cd_op s_op;
/* Set while op_service takes an interrupt: CdromDmaIrq may then come in
   the middle (the synchronous calls run with interrupts enabled) and
   leaves the 10h to the operation's end. */
static u32 s_in_service;
/* The result of the last operation that ended, for the synchronous calls
   when the kernel's events are not open. */
static u32 s_last_spec;

/* Where the next asynchronous read starts: set by CdAsyncSeekL and
   CdReadSector, moved on by the sectors each read delivers. Every read
   sends it to the drive again, so the file functions' reads in between do
   not move where the next one starts. */
static u32 s_async_at;
static u32 s_async_at_valid;

/* Takes DMA channel 3's interrupt flag (its only owner is the kernel's
   read), and the DMA interrupt itself when no other channel's flag is
   left. 1 when the flag was set. */
static u32 take_dma_flag(void) {
  const u32 dicr = io_read32(DMA_DICR);
  if ((dicr & DICR_CDROM_FLAG) == 0) return 0;
  io_write32(DMA_DICR, (dicr & DICR_CONTROL) | DICR_CDROM_FLAG);
  if ((io_read32(DMA_DICR) & DICR_FLAGS) == 0) io_write32(I_STAT, ~(u32)IRQ_DMA);
  return 1;
}

/* The DMA of the read's last sector is done: 10h, once. */
static void deliver_dma_event(void) {
  if (s_op.kind != OP_READ || !s_op.last_dma || s_op.dma_event || s_in_service) return;
  s_op.dma_event = 1;
  if (s_op.events) deliver_event(EVCLASS_CDROM, CD_EVSPEC_DMA_DONE);
}

static void op_finish(u32 spec) {
  const u32 events = s_op.events;
  if (s_op.kind == OP_READ) {
    if (spec == EVSPEC_COMPLETE) deliver_dma_event();
    if (s_op.dicr_added != 0) {
      take_dma_flag();
      io_write32(DMA_DICR, io_read32(DMA_DICR) & DICR_CONTROL & ~s_op.dicr_added);
    }
  }
  remask(s_op.unmasked);
  s_op.kind = OP_IDLE;
  s_last_spec = spec;
  /* The machine is idle before anyone hears of it: a handler of the event
     may start the next operation. */
  if (events) deliver_event(EVCLASS_CDROM, spec);
}

static void op_send_read(void) {
  cd_send((s_op.mode & CD_MODE_READS) != 0 ? CD_CMD_READS : CD_CMD_READN, 0, 0);
  s_op.at = AT_READ_ACK;
}

/* Stops the read; the operation ends with spec once the drive has paused. */
static void op_pause(u32 spec) {
  s_op.end_spec = spec;
  cd_send(CD_CMD_PAUSE, 0, 0);
  s_op.at = AT_PAUSE_ACK;
}

/* The current sector to s_op.dest: whole words by DMA, the bytes of a
   partial last sector from the data FIFO. 1 when it all arrived. */
static u32 op_move_sector(void) {
  const u32 n = s_op.bytes_left < s_op.sector_bytes ? s_op.bytes_left : s_op.sector_bytes;
  u32 i, ok = 1;
  if (n == s_op.bytes_left) s_op.last_dma = 1;
  io_write8(CD_INDEX, 0);
  io_write8(CD_REG3, CD_REQUEST_DATA);
  if (n >= 4) ok = dma_from_cdrom(s_op.dest, n >> 2);
  for (i = n & ~3u; ok && i < n; ++i) *(volatile u8*)(s_op.dest + i) = io_read8(CD_REG2);
  io_write8(CD_INDEX, 0);
  io_write8(CD_REG3, 0);
  s_op.dest += n;
  s_op.bytes_left -= n;
  return ok;
}

/* One interrupt of the controller, already acknowledged, for the running
   operation. */
static void op_step(const struct cd_reply* r) {
  if (r->type == CD_INT_ERROR) {
    /* A read may still run: it is paused first. A failing Pause ends it. */
    if (s_op.at == AT_READ_ACK || s_op.at == AT_DATA) op_pause(EVSPEC_ERROR);
    else op_finish(EVSPEC_ERROR);
    return;
  }
  switch (s_op.at) {
    case AT_SETMODE:
      if (r->type != CD_INT_ACKNOWLEDGE) break;
      if (s_op.kind == OP_SETMODE) {
        op_finish(EVSPEC_COMPLETE);
      } else if (s_op.locate) {
        cd_send(CD_CMD_SETLOC, s_op.loc, 3);
        s_op.at = AT_SETLOC;
      } else {
        op_send_read();
      }
      break;
    case AT_SETLOC:
      if (r->type != CD_INT_ACKNOWLEDGE) break;
      if (s_op.kind == OP_SEEK) {
        cd_send(CD_CMD_SEEKL, 0, 0);
        s_op.at = AT_SEEK_ACK;
      } else {
        op_send_read();
      }
      break;
    case AT_GETSTAT:
      if (r->type != CD_INT_ACKNOWLEDGE) break;
      if (r->count == 0) {
        op_finish(EVSPEC_ERROR);
        break;
      }
      *s_op.status = r->bytes[0];
      op_finish(EVSPEC_COMPLETE);
      break;
    case AT_SEEK_ACK:
      if (r->type == CD_INT_ACKNOWLEDGE) s_op.at = AT_SEEK_DONE;
      break;
    case AT_SEEK_DONE:
      if (r->type == CD_INT_COMPLETE) op_finish(EVSPEC_COMPLETE);
      break;
    case AT_READ_ACK:
      if (r->type == CD_INT_ACKNOWLEDGE) s_op.at = AT_DATA;
      break;
    case AT_DATA:
      /* The sector itself was moved before the acknowledge. */
      if (r->type == CD_INT_DATA_END) op_pause(EVSPEC_DATA_END);
      else if (r->type == CD_INT_DATA_READY && (s_op.bytes_left == 0 || s_op.end_spec != EVSPEC_COMPLETE))
        op_pause(s_op.end_spec);
      break;
    case AT_PAUSE_ACK:
      if (r->type == CD_INT_ACKNOWLEDGE) s_op.at = AT_PAUSE_DONE;
      break;
    case AT_PAUSE_DONE:
      if (r->type == CD_INT_COMPLETE) op_finish(s_op.end_spec);
      break;
    default:
      break;
  }
}

/* Takes the controller's pending interrupt (if any) for the operation: a
   data-ready interrupt's sector is moved before the acknowledge, as the
   controller may put the next sector in the FIFO once it is acknowledged. */
static void op_service(void) {
  struct cd_reply r;
  r.type = cd_interrupt_type();
  if (r.type == 0) return;
  cd_take_response(&r);
  s_in_service = 1;
  if (r.type == CD_INT_DATA_READY && s_op.kind == OP_READ && s_op.at == AT_DATA && s_op.bytes_left != 0) {
    if (!op_move_sector()) s_op.end_spec = EVSPEC_ERROR;
  }
  cd_acknowledge();
  s_in_service = 0;
  if (s_op.kind != OP_IDLE) op_step(&r);
}

/* One poll of the controller while the drive's interrupt is masked. Kept
   out of line: every poll is a call, where the runtime regains control. */
static __attribute__((noinline)) void op_poll(void) { op_service(); }

/* Sets the operation up; the caller fills in what its kind needs and sends
   the first command with op_begin. */
static void op_prepare(u32 kind, u32 events) {
  bios_memset(&s_op, 0, sizeof s_op);
  s_op.kind = kind;
  s_op.events = events;
  s_op.end_spec = EVSPEC_COMPLETE;
}

static void op_begin(void) {
  u8 mode;
  switch (s_op.kind) {
    case OP_GETSTAT:
      cd_send(CD_CMD_GETSTAT, 0, 0);
      s_op.at = AT_GETSTAT;
      break;
    case OP_SEEK:
      cd_send(CD_CMD_SETLOC, s_op.loc, 3);
      s_op.at = AT_SETLOC;
      break;
    default:
      mode = (u8)s_op.mode;
      cd_send(CD_CMD_SETMODE, &mode, 1);
      s_op.at = AT_SETMODE;
      break;
  }
}

/* A read of bytes from the drive position at into dest (word-aligned). */
static void op_prepare_read(u32 at, u32 dest, u32 bytes, u32 mode, u32 sector_bytes, u32 events) {
  op_prepare(OP_READ, events);
  s_op.mode = mode;
  s_op.locate = 1;
  to_msf(at, s_op.loc);
  s_op.dest = dest;
  s_op.bytes_left = bytes;
  s_op.sector_bytes = sector_bytes;
  /* A read the CD calls started tells of its DMA through DMA channel 3's
     interrupt (CdromDmaIrq). */
  if (events) {
    const u32 dicr = io_read32(DMA_DICR);
    s_op.dicr_added = (DICR_MASTER_ENABLE | DICR_CDROM_ENABLE) & ~dicr;
    io_write32(DMA_DICR, (dicr & DICR_CONTROL) | DICR_MASTER_ENABLE | DICR_CDROM_ENABLE);
  }
}

static void cd_begin(void) {
  if (s_depth++ == 0) {
    s_saved_mask = io_read32(I_MASK);
    io_write32(I_MASK, s_saved_mask & ~(u32)IRQ_CDROM);
  }
  while (s_op.kind != OP_IDLE) op_poll();
}

static void cd_end(void) {
  if (--s_depth == 0) {
    io_write32(I_STAT, ~(u32)IRQ_CDROM);
    io_write32(I_MASK, s_saved_mask);
  }
}

/* ---- the kernel's events and interrupt handlers ---- */

/* The specs of the five events the kernel opens for itself. */
static const u32 k_kernel_specs[5] = {CD_EVSPEC_DMA_DONE, EVSPEC_COMPLETE, EVSPEC_DATA_READY, EVSPEC_DATA_END, EVSPEC_ERROR};
#define KEV_DMA 0
#define KEV_COMPLETE 1
#define KEV_DATA_END 3
#define KEV_ERROR 4
static u32 s_kernel_events[5];

/* Whether the kernel's event i is still open and enabled as the kernel
   opened it (SetConf, for one, frees every event). */
static u32 kernel_event_open(u32 i) {
  const struct evcb* table = *(struct evcb* const volatile*)BIOS_TOT_EVCB;
  const u32 count = *(const volatile u32*)(BIOS_TOT_EVCB + 4) / sizeof(struct evcb);
  const u32 slot = s_kernel_events[i] & 0xFFFF;
  const struct evcb* b;
  if ((s_kernel_events[i] & 0xFFFF0000) != EV_DESCRIPTOR || table == NULL || slot >= count) return 0;
  b = &table[slot];
  return b->cls == EVCLASS_CDROM && b->spec == k_kernel_specs[i] &&
         (b->status == EV_STATUS_ENABLED || b->status == EV_STATUS_READY);
}

/* Takes the kernel's event i back to waiting; 1 when it had arrived. */
static u32 kernel_event_take(u32 i) { return kernel_event_open(i) && test_event(s_kernel_events[i]); }

static void kernel_events_drain(void) {
  u32 i;
  for (i = 0; i < 5; ++i) kernel_event_take(i);
}

static u32 kernel_events_open(void) {
  return kernel_event_open(KEV_COMPLETE) && kernel_event_open(KEV_DATA_END) && kernel_event_open(KEV_ERROR);
}

/* Runs the operation just begun to its end by polling and returns the spec
   it ended with, as the kernel's events tell it (or the operation itself,
   when a program has closed or disabled them). */
static u32 cd_sync_wait(void) {
  u32 spec = 0;
  for (;;) {
    if (kernel_events_open()) {
      if (kernel_event_take(KEV_ERROR)) spec = EVSPEC_ERROR;
      else if (kernel_event_take(KEV_DATA_END)) spec = EVSPEC_DATA_END;
      else if (kernel_event_take(KEV_COMPLETE)) spec = EVSPEC_COMPLETE;
    }
    if (spec != 0 || s_op.kind == OP_IDLE) break;
    op_poll();
  }
  /* An event a program delivered itself ends the wait early: the
     operation still runs to its end. */
  while (s_op.kind != OP_IDLE) op_poll();
  kernel_event_take(KEV_DMA);
  return spec != 0 ? spec : s_last_spec;
}

/* CdromIoIrq: the controller's interrupt, for an operation the CD calls
   started. Outside a synchronous section it is serviced here; inside one
   (only a program unmasking the drive's interrupt gets it here) the
   section's own polling services it. */
static u32 cd_io_irq_first(void) {
  return (io_read32(I_STAT) & io_read32(I_MASK) & IRQ_CDROM) != 0 && s_op.kind != OP_IDLE;
}

static u32 cd_io_irq_second(u32 v) {
  io_write32(I_STAT, ~(u32)IRQ_CDROM);
  if (s_depth != 0) return 0;
  op_service();
  bios_return_from_exception();
}

/* CdromDmaIrq: DMA channel 3's interrupt flag while the kernel reads; the
   DMA of a read's last sector delivers 10h. Other channels' flags, and
   channel 3's outside the kernel's reads, are left to their owners. */
static u32 cd_dma_irq_first(void) {
  return (io_read32(I_STAT) & io_read32(I_MASK) & IRQ_DMA) != 0 && s_op.kind == OP_READ &&
         (io_read32(DMA_DICR) & DICR_CDROM_FLAG) != 0;
}

static u32 cd_dma_irq_second(u32 v) {
  take_dma_flag();
  deliver_dma_event();
  return 0;
}

static struct int_rp s_io_irq = {NULL, cd_io_irq_second, cd_io_irq_first, 0};
static struct int_rp s_dma_irq = {NULL, cd_dma_irq_second, cd_dma_irq_first, 0};

/* Whether both handlers are on chain 0 (SetConf starts the chains over). */
static u32 cd_irq_installed(void) {
  const struct int_rp* const* excb = *(const struct int_rp* const* const volatile*)BIOS_TOT_EXCB;
  const struct int_rp* e;
  u32 found = 0;
  if (excb == NULL) return 0;
  for (e = excb[0]; e != NULL && found != 3; e = e->next) {
    if (e == &s_io_irq) found |= 1;
    if (e == &s_dma_irq) found |= 2;
  }
  return found == 3;
}

u32 bios_dequeue_cd_intr(void) {
  sys_deq_int_rp(0, &s_io_irq);
  sys_deq_int_rp(0, &s_dma_irq);
  return 1;
}

/* CdromIoIrq first, so that chain 0 runs CdromDmaIrq, CdromIoIrq, then the
   syscall handler. Taken out first, so that calling it twice does not put
   an element on the chain twice. */
u32 bios_enqueue_cd_intr(void) {
  bios_dequeue_cd_intr();
  sys_enq_int_rp(0, &s_io_irq);
  sys_enq_int_rp(0, &s_dma_irq);
  return 1;
}

/* ---- set-up ---- */

void cd_init(void) {
  cd_begin();
  cd_acknowledge();
  io_write8(CD_INDEX, 1);
  io_write8(CD_REG2, CD_ACK_ALL); /* interrupt enable: every type */
  cd_end();
}

void cd_wait_for_disc(void) {
  struct cd_reply r;
  u8 mode = CD_MODE_DOUBLE_SPEED;
  cd_begin();
  for (;;) {
    cd_command(CD_CMD_GETSTAT, 0, 0, &r);
    if (r.type != CD_INT_ACKNOWLEDGE || r.count == 0 || (r.bytes[0] & CD_STAT_SHELL_OPEN) != 0) continue;
    /* The lid is closed; GetID tells a disc from an empty drive. */
    if (cd_command_complete(CD_CMD_GETID, 0, 0) == CD_INT_COMPLETE) break;
  }
  cd_command(CD_CMD_SETMODE, &mode, 1, &r);
  cd_end();
}

/* _96_init: the controller, the handlers on chain 0 and the kernel's five
   events (opened once: a second call finds them open). */
u32 bios_96_init(void) {
  u32 i;
  cd_init();
  bios_enqueue_cd_intr();
  for (i = 0; i < 5; ++i) {
    if (kernel_event_open(i)) continue;
    s_kernel_events[i] = open_event(EVCLASS_CDROM, k_kernel_specs[i], EV_MODE_MARK, 0);
    enable_event(s_kernel_events[i]);
  }
  return 1;
}

/* _96_remove: lets a running operation end, takes the handlers off the
   chain and closes the kernel's events. */
u32 bios_96_remove(void) {
  u32 i;
  cd_begin();
  cd_end();
  bios_dequeue_cd_intr();
  for (i = 0; i < 5; ++i) {
    if (kernel_event_open(i)) close_event(s_kernel_events[i]);
    s_kernel_events[i] = 0;
  }
  return 1;
}

/* ---- the kernel's own reads ---- */

s32 cd_read(u32 lba, u32 dest, u32 bytes) {
  if (bytes == 0) return 0;
  cd_begin();
  op_prepare_read(lba + CD_LEAD_IN, dest, bytes, CD_MODE_DOUBLE_SPEED, CD_SECTOR_BYTES, 0);
  op_begin();
  while (s_op.kind != OP_IDLE) op_poll();
  cd_end();
  return s_last_spec == EVSPEC_COMPLETE ? 0 : -1;
}

/* ---- the CD calls ---- */

/* The bytes a sector of a read mode delivers. */
static u32 mode_sector_bytes(u32 mode) {
  if ((mode & CD_MODE_WHOLE_SECTOR) != 0) return CD_WHOLE_SECTOR_BYTES;
  if ((mode & CD_MODE_IGNORE) != 0) return CD_IGNORE_SECTOR_BYTES;
  return CD_SECTOR_BYTES;
}

/* Whether count sectors of sector_bytes fit word-aligned RAM at dst. */
static u32 read_buffer_ok(u32 count, const void* dst, u32 sector_bytes) {
  const u32 d = (u32)dst;
  return dst != NULL && (d & 3) == 0 && count != 0 && count <= BIOS_RAM_BYTES / sector_bytes &&
         ram_range_ok(d, count * sector_bytes);
}

/* An asynchronous call may start an operation when the handlers that end
   it are installed and no other operation runs. */
static u32 async_ready(void) { return s_op.kind == OP_IDLE && cd_irq_installed(); }

s32 bios_cd_read_sector(u32 count, u32 lba, void* dst) {
  u32 spec;
  if (!read_buffer_ok(count, dst, CD_SECTOR_BYTES) || lba > 0x7FFFFFFF - CD_LEAD_IN - count) return -1;
  cd_begin();
  kernel_events_drain();
  op_prepare_read(lba + CD_LEAD_IN, (u32)dst, count * CD_SECTOR_BYTES, CD_MODE_DOUBLE_SPEED, CD_SECTOR_BYTES, 1);
  s_async_at = lba + CD_LEAD_IN + count;
  s_async_at_valid = 1;
  op_begin();
  spec = cd_sync_wait();
  cd_end();
  return spec == EVSPEC_COMPLETE ? (s32)count : -1;
}

s32 bios_cd_get_status(void) {
  u8 status = 0;
  u32 spec;
  cd_begin();
  kernel_events_drain();
  op_prepare(OP_GETSTAT, 1);
  s_op.status = &status;
  op_begin();
  spec = cd_sync_wait();
  cd_end();
  return spec == EVSPEC_COMPLETE ? (s32)status : -1;
}

u32 bios_cd_async_seek_l(const u8* msf) {
  u32 m, s, f;
  if (msf == NULL || !ram_range_ok((u32)msf, 3) || !async_ready()) return 0;
  m = from_bcd(msf[0]);
  s = from_bcd(msf[1]);
  f = from_bcd(msf[2]);
  if (m == 0xFF || s >= 60 || f >= 75) return 0;
  op_prepare(OP_SEEK, 1);
  s_op.loc[0] = msf[0];
  s_op.loc[1] = msf[1];
  s_op.loc[2] = msf[2];
  s_async_at = m * 4500 + s * 75 + f;
  s_async_at_valid = 1;
  s_op.unmasked = unmask(IRQ_CDROM);
  op_begin();
  return 1;
}

u32 bios_cd_async_get_status(u8* dst) {
  if (dst == NULL || !ram_range_ok((u32)dst, 1) || !async_ready()) return 0;
  op_prepare(OP_GETSTAT, 1);
  s_op.status = dst;
  s_op.unmasked = unmask(IRQ_CDROM);
  op_begin();
  return 1;
}

u32 bios_cd_async_read_sector(u32 count, void* dst, u32 mode) {
  const u32 sector_bytes = mode_sector_bytes(mode);
  if (!read_buffer_ok(count, dst, sector_bytes) || !async_ready()) return 0;
  op_prepare_read(s_async_at, (u32)dst, count * sector_bytes, mode & 0x1FF, sector_bytes, 1);
  s_op.locate = s_async_at_valid;
  if (s_async_at_valid) s_async_at += count;
  s_op.unmasked = unmask(IRQ_CDROM | IRQ_DMA);
  op_begin();
  return 1;
}

u32 bios_cd_async_set_mode(u32 mode) {
  if (!async_ready()) return 0;
  op_prepare(OP_SETMODE, 1);
  s_op.mode = mode & 0xFF;
  s_op.unmasked = unmask(IRQ_CDROM);
  op_begin();
  return 1;
}
