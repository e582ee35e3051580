/* The kernel's CD-ROM calls: its five own events and its handlers on
   chain 0, CdGetLbn, CdReadSector and CdGetStatus, the asynchronous seek,
   read (2,048-byte and whole sectors, and a sector shorter than its mode
   says, which ends in an error), status and mode calls ended by events of
   class F0000003h through its interrupt handlers, the synchronous calls
   with a handler of the program's own taking the drive's interrupts,
   DequeueCdIntr / EnqueueCdIntr and _96_remove / _96_init. Every result is
   printed; the test compares the lines. */
#include "bios_kernel.h"

#define DATA_SEED 0x11
#define CLASS_CDROM 0xF0000003
#define MODE_CALL 0x1000
#define MODE_MARK 0x2000
#define I_STAT (*(volatile u32*)0x1F801070)
#define I_MASK (*(volatile u32*)0x1F801074)

struct evcb {
  u32 cls, status, spec, mode, handler, unused[2];
};

static u8 g_buf[3 * 2048] __attribute__((aligned(4)));
static u8 g_raw[0x924] __attribute__((aligned(4)));
static u32 g_ev_done, g_ev_error, g_ev_end, g_ev_dma;
static volatile u32 g_handled;
static s32 g_lbn;

static void on_complete(void) { ++g_handled; }

/* The elements on priority chain 0 (the first exception control block). */
static void chain_line(void) {
  const u32* e = *(const u32* const*)(*(const u32* volatile*)0x80000100);
  u32 n = 0;
  for (; e != 0 && n < 16; e = (const u32*)e[0]) ++n;
  bk_s("chain 0 length ");
  bk_d((s32)n);
  bk_nl();
}

static void kernel_events(void) {
  const struct evcb* t = *(const struct evcb* volatile*)0x80000120;
  for (u32 i = 0; i < 5; ++i) {
    bk_s("event ");
    bk_d((s32)i);
    bk_s(" ");
    bk_x(t[i].cls, 8);
    bk_s(" ");
    bk_x(t[i].spec, 4);
    bk_s(" ");
    bk_x(t[i].status, 4);
    bk_s(" ");
    bk_x(t[i].mode, 4);
    bk_nl();
  }
}

/* The spec of the event that ended the operation. */
static u32 wait_end(void) {
  for (;;) {
    if (bk_test_event(g_ev_error)) return 0x8000;
    if (bk_test_event(g_ev_end)) return 0x80;
    if (bk_test_event(g_ev_done)) return 0x20;
  }
}

static void end_line(const char* what, u32 started) {
  bk_s(what);
  bk_s(" ");
  bk_d((s32)started);
  if (started) {
    const u32 spec = wait_end();
    bk_s(" end ");
    bk_x(spec, spec > 0xFF ? 4 : 2);
  }
  bk_s(" dma ");
  bk_d((s32)bk_test_event(g_ev_dma));
}

/* Takes back what the synchronous calls delivered to the program's events. */
static void drain(void) {
  bk_test_event(g_ev_done);
  bk_test_event(g_ev_error);
  bk_test_event(g_ev_end);
  bk_test_event(g_ev_dma);
}

static void to_msf(u32 lba, u8* msf) {
  const u32 at = lba + 150;
  const u32 v[3] = {at / 4500, (at / 75) % 60, at % 75};
  for (u32 i = 0; i < 3; ++i) msf[i] = (u8)(((v[i] / 10) << 4) | (v[i] % 10));
}

static void synchronous(const char* what) {
  const s32 n = bk_cd_read_sector(3, (u32)g_lbn, g_buf);
  bk_s(what);
  bk_s(" read sector ");
  bk_d(n);
  bk_s(n == 3 && bk_matches(g_buf, 0, 6144, DATA_SEED) ? " ok" : " BAD");
  bk_s(" status ");
  bk_x((u32)bk_cd_get_status(), 2);
  bk_nl();
}

static void asynchronous(void) {
  u8 msf[3];
  u8 status = 0xEE;
  u32 r, pending;
  to_msf((u32)g_lbn + 1, msf);
  end_line("seek", bk_cd_async_seek_l(msf));
  bk_nl();

  g_buf[0] = 0;
  r = bk_cd_async_read_sector(2, g_buf, 0x80);
  pending = !bk_test_event(g_ev_done);
  bk_s("read busy ");
  bk_d((s32)bk_cd_async_read_sector(1, g_buf, 0x80));
  bk_s(" pending ");
  bk_d((s32)pending);
  bk_nl();
  end_line("read", r);
  bk_s(bk_matches(g_buf, 2048, 4096, DATA_SEED) ? " ok" : " BAD");
  bk_nl();
  end_line("read on", bk_cd_async_read_sector(1, g_buf, 0x80));
  bk_s(bk_matches(g_buf, 6144, 2048, DATA_SEED) ? " ok" : " BAD");
  bk_nl();

  to_msf((u32)g_lbn, msf);
  end_line("seek", bk_cd_async_seek_l(msf));
  bk_nl();
  end_line("whole sector", bk_cd_async_read_sector(1, g_raw, 0xA0));
  bk_s(" header ");
  for (u32 i = 0; i < 4; ++i) bk_x(g_raw[i], 2);
  bk_s(bk_matches(g_raw + 12, 0, 2048, DATA_SEED) ? " ok" : " BAD");
  bk_nl();

  /* Mode 90h: the kernel takes 918h-byte sectors; the drive here delivers
     800h-byte ones. */
  end_line("seek", bk_cd_async_seek_l(msf));
  bk_nl();
  end_line("short sector", bk_cd_async_read_sector(1, g_raw, 0x90));
  bk_nl();

  end_line("status", bk_cd_async_get_status(&status));
  bk_s(" ");
  bk_x(status, 2);
  bk_nl();
  end_line("setmode", bk_cd_async_set_mode(0x80));
  bk_nl();
  bk_s("handler ran ");
  bk_d((s32)g_handled);
  bk_s(" I_MASK ");
  bk_x(I_MASK & 0xC, 2);
  bk_nl();
}

/* A handler of the program's own, first on chain 0: takes every CD-ROM
   interrupt it sees. */
static volatile u32 g_stolen;
static u32 own_cd_handler(void) {
  if (I_STAT & I_MASK & 4) {
    ++g_stolen;
    *(volatile u8*)0x1F801800 = 1;
    *(volatile u8*)0x1F801803 = 0x1F;
    I_STAT = ~4u;
  }
  return 0;
}
static u32 g_own_element[4] = {0, 0, (u32)own_cd_handler, 0};

static void with_own_handler(void) {
  s32 fd, n;
  bk_enq_int_rp(0, g_own_element);
  chain_line();
  I_MASK |= 4;
  synchronous("own handler");
  fd = bk_open("cdrom:\\DATA.BIN", 1);
  n = bk_read(fd, g_buf, 5000);
  bk_close(fd);
  bk_s("own handler file ");
  bk_d(n);
  bk_s(n == 5000 && bk_matches(g_buf, 0, 5000, DATA_SEED) ? " ok" : " BAD");
  bk_s(" stolen ");
  bk_d((s32)g_stolen);
  bk_nl();
  I_MASK &= ~4u;
  bk_deq_int_rp(0, g_own_element);
}

static void remove_and_init(void) {
  u8 status = 0xEE;
  drain();
  bk_s("dequeue ");
  bk_d((s32)bk_dequeue_cd_intr());
  bk_s(" async ");
  bk_d((s32)bk_cd_async_get_status(&status));
  bk_nl();
  chain_line();
  bk_s("enqueue ");
  bk_d((s32)bk_enqueue_cd_intr());
  bk_s(" ");
  bk_d((s32)bk_enqueue_cd_intr());
  bk_nl();
  chain_line();
  end_line("status", bk_cd_async_get_status(&status));
  bk_s(" ");
  bk_x(status, 2);
  bk_nl();
  bk_s("96_remove ");
  bk_d((s32)bk_96_remove());
  bk_s(" async ");
  bk_d((s32)bk_cd_async_get_status(&status));
  bk_nl();
  synchronous("removed");
  kernel_events();
  bk_s("96_init ");
  bk_d((s32)bk_96_init());
  bk_nl();
  kernel_events();
  drain();
  end_line("status", bk_cd_async_get_status(&status));
  bk_s(" ");
  bk_x(status, 2);
  bk_nl();
}

int main(void) {
  kernel_events();
  chain_line();
  g_ev_done = bk_open_event(CLASS_CDROM, 0x20, MODE_MARK, 0);
  g_ev_error = bk_open_event(CLASS_CDROM, 0x8000, MODE_MARK, 0);
  g_ev_end = bk_open_event(CLASS_CDROM, 0x80, MODE_MARK, 0);
  g_ev_dma = bk_open_event(CLASS_CDROM, 0x10, MODE_MARK, 0);
  const u32 call = bk_open_event(CLASS_CDROM, 0x20, MODE_CALL, (u32)on_complete);
  bk_s("first event ");
  bk_x(g_ev_done, 8);
  bk_nl();
  bk_enable_event(g_ev_done);
  bk_enable_event(g_ev_error);
  bk_enable_event(g_ev_end);
  bk_enable_event(g_ev_dma);
  bk_enable_event(call);

  g_lbn = bk_cd_get_lbn("cdrom:\\DATA.BIN;1");
  bk_s("lbn ");
  bk_d(g_lbn);
  bk_nl();
  synchronous("plain");
  bk_s("events after synchronous calls ");
  bk_d((s32)(bk_test_event(g_ev_done) + bk_test_event(g_ev_dma)));
  drain();
  bk_s(" handler ");
  bk_d((s32)g_handled);
  bk_nl();
  g_handled = 0;

  asynchronous();
  with_own_handler();
  remove_and_init();
  bk_s("done\n");
  return 0;
}
