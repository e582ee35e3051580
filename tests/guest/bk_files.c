/* Files on cdrom: through the kernel: a file read whole, in pieces across
   sector boundaries and after lseek, getc to the end, files in folders,
   firstfile/nextfile listings with wildcards, cd and names relative to the
   current folder, CdGetLbn and testdevice. Every result is printed; the
   test compares the lines with what the disc it built holds. */
#include "bios_kernel.h"

/* Reads files of known content through the kernel and checks the bytes against the pattern made
   from each file's seed. Each group opens and closes its own handles, and all reads go through
   g_buf, so a result has to be checked before the next read. The kernel's current folder is state
   shared by the groups: names without a leading backslash depend on it, and current_folder() moves
   it and ends by selecting the root again. */
#define DATA_SEED 0x11
#define DATA_BYTES 10000
#define INNER_SEED 0x22
#define INNER_BYTES 3000

/* Six sectors, so the 10000 bytes of DATA.BIN fit even when rounded up to five sectors, 10240
   bytes. */
static u8 g_buf[12288] __attribute__((aligned(4)));

/* from is only the file offset the bytes are compared with; the caller must already have the
   handle there. A short read can still print ok, so the count shows how much was checked. */
static void read_line(const char* what, s32 fd, u32 n, u32 from, u32 seed) {
  const s32 got = bk_read(fd, g_buf, n);
  bk_s(what);
  bk_s(" ");
  bk_d(got);
  if (got > 0) bk_s(bk_matches(g_buf, from, (u32)got, seed) ? " ok" : " BAD");
  else bk_errno();
  bk_nl();
}

static void whole_file(void) {
  const s32 fd = bk_open("cdrom:\\DATA.BIN;1", 1);
  bk_s("open DATA.BIN fd=");
  bk_d(fd);
  bk_nl();
  read_line("read all", fd, DATA_BYTES, 0, DATA_SEED);
  bk_s("read at end ");
  bk_d(bk_read(fd, g_buf, 16));
  bk_errno();
  bk_s(" error=");
  bk_x(bk_get_error(fd), 2);
  bk_nl();
  bk_s("close ");
  bk_d(bk_close(fd));
  bk_nl();
}

/* Pieces that cross the sector boundaries at 2048 and 4096, one that
   reaches past the end; lseek from the start, the position and the end. */
static void pieces_and_seeks(void) {
  const s32 fd = bk_open("cdrom:data.bin", 1);
  u32 at = 0;
  /* The pieces start at 0, 100, 2100 and 5100. The last asks for 5000 bytes where 4900 remain. */
  static const u32 k_pieces[] = {100, 2000, 3000, 5000};
  for (u32 i = 0; i < 4; ++i) {
    const s32 got = bk_read(fd, g_buf, k_pieces[i]);
    bk_s("piece ");
    bk_d(got);
    bk_s(got > 0 && bk_matches(g_buf, at, (u32)got, DATA_SEED) ? " ok" : " BAD");
    bk_nl();
    /* Advances by what was returned, not by what was asked, to stay in step with the handle's
       position after a short read. */
    if (got > 0) at += (u32)got;
  }
  bk_s("lseek set ");
  bk_d(bk_lseek(fd, 2040, 0));
  bk_nl();
  /* Covers 2040 to 2056, so it crosses into the second sector; stepping back 8 then lands exactly
     on its start, 2048. */
  read_line("read", fd, 16, 2040, DATA_SEED);
  bk_s("lseek cur ");
  bk_d(bk_lseek(fd, -8, 1));
  bk_nl();
  read_line("read", fd, 4, 2048, DATA_SEED);
  bk_s("lseek end ");
  bk_d(bk_lseek(fd, -100, 2));
  bk_nl();
  /* Starts at 9900 and asks for 200 bytes where 100 remain. */
  read_line("read", fd, 200, DATA_BYTES - 100, DATA_SEED);
  bk_s("lseek before start ");
  bk_d(bk_lseek(fd, -1, 0));
  bk_errno();
  bk_nl();
  bk_s("lseek whence 3 ");
  bk_d(bk_lseek(fd, 0, 3));
  bk_errno();
  bk_s(" error=");
  bk_x(bk_get_error(fd), 2);
  bk_nl();
  bk_s("lseek past end ");
  bk_d(bk_lseek(fd, 20000, 0));
  bk_nl();
  /* The expected offset 0 matters only if bytes come back; position 20000 lies beyond the file's
     10000 bytes. */
  read_line("read", fd, 16, 0, DATA_SEED);
  bk_close(fd);
}

static void getc_to_end(void) {
  const s32 fd = bk_open("cdrom:\\NOTE.TXT", 1);
  s32 c;
  bk_s("getc \"");
  while ((c = bk_getc(fd)) != -1) {
    /* A newline is shown as a backslash and an n, which keeps the whole text on one output line. */
    if (c == '\n') bk_s("\\n");
    else guest_putchar(c);
  }
  bk_s("\" then -1");
  bk_errno();
  bk_nl();
  bk_close(fd);
}

static void in_folders(void) {
  s32 fd = bk_open("cdrom:\\SUB\\INNER.BIN;1", 1);
  read_line("SUB\\INNER.BIN", fd, INNER_BYTES, 0, INNER_SEED);
  bk_close(fd);
  fd = bk_open("cdrom:/sub/deep/leaf.txt", 1);
  bk_s("sub/deep/leaf.txt ");
  bk_d(bk_read(fd, g_buf, 100));
  bk_s(" ");
  /* Ends the string by hand, since g_buf still holds INNER.BIN's bytes beyond what this read
     stored. At most four characters are printed. */
  g_buf[4] = 0;
  bk_s((const char*)g_buf);
  bk_nl();
  bk_close(fd);
}

/* "list <pattern>:" and one line per entry: name, size, "@" first sector. */
static void list_long(const char* pattern) {
  struct bk_direntry d;
  struct bk_direntry* e;
  bk_s("list ");
  bk_s(pattern);
  bk_nl();
  /* The search continues from the entry in d, so d must stay untouched between calls. */
  for (e = bk_firstfile(pattern, &d); e != 0; e = bk_nextfile(&d)) {
    bk_s(" ");
    bk_s(d.name);
    bk_s(" ");
    bk_d((s32)d.size);
    bk_s(" @");
    bk_d((s32)d.sector);
    /* Each step has to return the caller's own entry, with attribute 0. */
    if (d.attr != 0 || e != &d) bk_s(" BAD");
    bk_nl();
  }
  bk_s(" next after end ");
  /* Asks once more after the search has ended; a null result prints as 0. */
  bk_d((s32)(u32)bk_nextfile(&d));
  bk_nl();
}

/* "list <pattern>: NAME NAME ..." */
static void list_short(const char* pattern) {
  struct bk_direntry d;
  bk_s("list ");
  bk_s(pattern);
  bk_s(":");
  for (struct bk_direntry* e = bk_firstfile(pattern, &d); e != 0; e = bk_nextfile(&d)) {
    bk_s(" ");
    bk_s(d.name);
  }
  bk_nl();
}

static void listings(void) {
  list_long("cdrom:\\*");
  list_short("cdrom:\\A?.DAT");
  list_short("cdrom:\\A*");
  list_short("cdrom:\\?1.DAT;1");
  list_short("cdrom:\\SUB\\*");
  list_short("cdrom:\\sub\\deep\\l*");
  list_short("cdrom:\\A1.DAT?");
  list_short("cdrom:\\EMPTY\\*");
  list_short("cdrom:\\NOPE\\*");
  /* firstfile leaves the error number alone. */
  bk_open("cdrom:\\NOPE", 1);
  /* If firstfile did set the error number, the unknown device would replace the one left by the
     failed open. */
  list_short("nodev:*");
  bk_s("errno after listings");
  bk_errno();
  bk_nl();
}

static void open_line(const char* name) {
  const s32 fd = bk_open(name, 1);
  bk_s("open ");
  bk_s(name);
  if (fd < 0) {
    bk_s(" -1");
    bk_errno();
  } else {
    bk_s(" size ");
    /* Seeking to offset 0 from the end returns the file's size without reading it. */
    bk_d(bk_lseek(fd, 0, 2));
    bk_close(fd);
  }
  bk_nl();
}

static void cd_line(const char* path) {
  const s32 r = bk_cd(path);
  bk_s("cd ");
  bk_s(path);
  bk_s(" ");
  bk_d(r);
  /* cd reports failure as 0, unlike open, which returns a negative number. */
  if (r == 0) bk_errno();
  bk_nl();
}

static void current_folder(void) {
  cd_line("cdrom:\\SUB");
  open_line("cdrom:INNER.BIN");
  list_long("cdrom:*");
  open_line("cdrom:DEEP\\LEAF.TXT");
  open_line("cdrom:\\DATA.BIN");
  /* Without the backslash the name is looked up in SUB, not in the root as in the line before. */
  open_line("cdrom:DATA.BIN");
  cd_line("cdrom:deep");
  open_line("cdrom:LEAF.TXT;1");
  cd_line("cdrom:\\NOPE");
  /* Shows whether the failed cd left SUB\DEEP as the current folder. */
  open_line("cdrom:LEAF.TXT");
  cd_line("cdrom:\\DATA.BIN");
  cd_line("nodev:\\SUB");
  /* Back to the root, which the relative names below, including SUB\INNER.BIN, rely on. */
  cd_line("cdrom:\\");
  open_line("cdrom:DATA.BIN");
  open_line("cdrom:D?TA.BI?");
  open_line("cdrom:DATA.*");
  bk_s("lbn SUB\\INNER.BIN ");
  bk_d(bk_cd_get_lbn("cdrom:SUB\\INNER.BIN"));
  bk_s(" \\DATA.BIN;1 ");
  bk_d(bk_cd_get_lbn("cdrom:\\DATA.BIN;1"));
  bk_nl();
}

static void devices(void) {
  s32 r = bk_testdevice("cdrom:");
  bk_s("testdevice cdrom: ");
  bk_d(r);
  bk_nl();
  r = bk_testdevice("nodev:");
  bk_s("testdevice nodev: ");
  bk_d(r);
  bk_errno();
  bk_nl();
}

int main(void) {
  whole_file();
  pieces_and_seeks();
  getc_to_end();
  in_folders();
  listings();
  current_folder();
  devices();
  bk_s("done\n");
  return 0;
}
