/* The kernel's file and CD-ROM calls given bad input: null and misplaced
   buffers, lengths past RAM, unknown names and devices, a folder named as
   a file, a file that is not a program, handles that are not open, all
   handles in use. Each call's result and error number is printed; the
   files still read afterwards. */
#include "bios_kernel.h"

/* Feeds the kernel's file, CD-ROM and program calls arguments they have to refuse and prints what
   each returns. The groups run in a fixed order and share g_buf as the valid buffer. Handles that
   names() might obtain are never closed, so an open that wrongly succeeds there also lowers the
   count handles() reports. main ends with an ordinary read, which shows whether the kernel still
   works after the failures. */
#define DATA_SEED 0x11

static u8 g_buf[4096] __attribute__((aligned(4)));

/* The call under test runs while the arguments are evaluated, before any text is printed. The
   error number is fetched afterwards, so if the call set none, an earlier call's number appears. */
static void result(const char* what, s32 r) {
  bk_s(what);
  bk_s(" ");
  bk_d(r);
  bk_errno();
  bk_nl();
}

static void plain(const char* what, s32 r) {
  bk_s(what);
  bk_s(" ");
  bk_d(r);
  bk_nl();
}

static void names(void) {
  result("open null", bk_open(0, 1));
  result("open missing", bk_open("cdrom:\\NOPE.BIN", 1));
  result("open folder", bk_open("cdrom:\\SUB", 1));
  result("open missing folder", bk_open("cdrom:\\NOPE\\DATA.BIN", 1));
  result("open file as folder", bk_open("cdrom:\\DATA.BIN\\X", 1));
  result("open root", bk_open("cdrom:\\", 1));
  result("open unknown device", bk_open("nodev:\\DATA.BIN", 1));
  result("open no device", bk_open("DATA.BIN", 1));
}

static void buffers(void) {
  const s32 fd = bk_open("cdrom:\\DATA.BIN", 1);
  result("read null", bk_read(fd, 0, 16));
  bk_s("error of fd ");
  bk_x(bk_get_error(fd), 2);
  bk_nl();
  /* 801FFFF0h + 32 is 80200010h, 16 bytes beyond the end of the 2 MB RAM. */
  result("read past RAM", bk_read(fd, (void*)0x801FFFF0, 32));
  result("read outside RAM", bk_read(fd, (void*)0x1F000000, 16));
  result("read nothing", bk_read(fd, g_buf, 0));
  plain("write to cdrom", bk_write(fd, g_buf, 16));
  result("close", bk_close(fd));
  result("close again", bk_close(fd));
}

static void handles(void) {
  s32 fds[16];
  u32 n = 0;
  result("read fd 9", bk_read(9, g_buf, 16));
  result("read fd -1", bk_read(-1, g_buf, 16));
  result("read fd 99", bk_read(99, g_buf, 16));
  result("lseek fd 9", bk_lseek(9, 0, 0));
  result("close fd 9", bk_close(9));
  bk_s("error of fd 9 ");
  bk_x(bk_get_error(9), 8);
  bk_nl();
  /* n ends as both the number of handles opened and the index of the failed open, whose negative
     result stays in fds[n]. */
  for (n = 0; n < 15; ++n) {
    fds[n] = bk_open("cdrom:\\DATA.BIN", 1);
    if (fds[n] < 0) break;
  }
  bk_s("opened ");
  bk_d((s32)n);
  bk_s(" last fd ");
  bk_d(n > 0 ? fds[n - 1] : -1);
  bk_nl();
  /* Reports the open that ended the loop, not a new call. With all 15 opened, fds[15] was never
     written, hence the test. */
  if (n < 15) result("open one more", fds[n]);
  while (n > 0) bk_close(fds[--n]);
}

static void cd_calls(void) {
  const s32 lba = bk_cd_get_lbn("cdrom:\\DATA.BIN");
  struct bk_direntry d;
  u8 msf[3] = {0x00, 0x60, 0x00};
  plain("lbn null", bk_cd_get_lbn(0));
  plain("lbn missing", bk_cd_get_lbn("cdrom:\\NOPE.BIN"));
  plain("lbn folder", bk_cd_get_lbn("cdrom:\\SUB"));
  plain("read sector null", bk_cd_read_sector(1, (u32)lba, 0));
  plain("read sector misaligned", bk_cd_read_sector(1, (u32)lba, g_buf + 2));
  /* Only 1024 bytes remain from 801FFC00h to the end of RAM, so even the first of the two
     2048-byte sectors does not fit. */
  plain("read sector past RAM", bk_cd_read_sector(2, (u32)lba, (void*)0x801FFC00));
  plain("read sector none", bk_cd_read_sector(0, (u32)lba, g_buf));
  plain("async read null", (s32)bk_cd_async_read_sector(1, 0, 0x80));
  plain("async read past RAM", (s32)bk_cd_async_read_sector(1, (void*)0x801FFC00, 0xA0));
  plain("async seek null", (s32)bk_cd_async_seek_l(0));
  plain("async seek not BCD", (s32)bk_cd_async_seek_l(msf));
  plain("async status null", (s32)bk_cd_async_get_status(0));
  plain("firstfile null name", (s32)(u32)bk_firstfile(0, &d));
  plain("firstfile null entry", (s32)(u32)bk_firstfile("cdrom:\\*", 0));
  plain("nextfile null entry", (s32)(u32)bk_nextfile(0));
}

static void programs(void) {
  struct bk_exec_header h;
  plain("LoadTest missing", (s32)bk_load_test("cdrom:\\NOPE.EXE", &h));
  plain("LoadTest not an EXE", (s32)bk_load_test("cdrom:\\DATA.BIN", &h));
  plain("LoadTest short EXE", (s32)bk_load_test("cdrom:\\SHORT.EXE", &h));
  plain("LoadTest null header", (s32)bk_load_test("cdrom:\\SHORT.EXE", 0));
  plain("Load null name", (s32)bk_load(0, &h));
  plain("Exec null header", (s32)bk_exec(0, 0, 0));
  /* Clears what the loads above may have left, so the entry address is surely 0 in the next call. */
  for (u32 i = 0; i < sizeof h / 4; ++i) ((u32*)&h)[i] = 0;
  plain("Exec entry 0", (s32)bk_exec(&h, 0, 0));
  /* A nonzero entry leaves the zero-fill range, 80001000h to 80001010h, as the reason to refuse. */
  h.pc0 = 0x80010000;
  h.b_addr = 0x80001000;
  h.b_size = 16;
  plain("Exec zero-fill in the kernel", (s32)bk_exec(&h, 0, 0));
}

int main(void) {
  names();
  buffers();
  handles();
  cd_calls();
  programs();
  {
    const s32 fd = bk_open("cdrom:\\DATA.BIN", 1);
    /* Exactly fills g_buf: two whole sectors. */
    const s32 got = bk_read(fd, g_buf, 4096);
    bk_s("still reads ");
    bk_d(got);
    bk_s(got == 4096 && bk_matches(g_buf, 0, 4096, DATA_SEED) ? " ok" : " BAD");
    bk_nl();
    bk_close(fd);
  }
  bk_s("done\n");
  return 0;
}
