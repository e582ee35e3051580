/* The console through the file layer, as a program on the console uses it:
   it closes std_in and std_out, takes the kernel's "tty" out (DelDevice),
   adds its own (AddDevice), opens the two files again and talks to its own
   device through printf, puts, putchar, getchar and gets; the device list
   (PrintInstalledDevices) goes there too. Then the kernel's device goes
   back in, FlushStdInOutPut opens std_in and std_out on it again, and the
   program prints what its device saw. Last, the kernel's tty itself with
   no character waiting: a file opened with access-mode bit 2 reads nothing
   at once, and getchar on std_in waits for a character; a VBlank handler
   ends the run after 30 frames of that wait. */
#include "bios_calls.h"

BIOS_CALL(open, 0xA0, 0x00);
BIOS_CALL(read, 0xA0, 0x02);
BIOS_CALL(close, 0xA0, 0x04);
BIOS_CALL(exit, 0xA0, 0x06);
BIOS_CALL(isatty, 0xA0, 0x07);
BIOS_CALL(getchar, 0xA0, 0x3B);
BIOS_CALL(putchar, 0xA0, 0x3C);
BIOS_CALL(gets, 0xA0, 0x3D);
BIOS_CALL(puts, 0xA0, 0x3E);
BIOS_CALL(printf, 0xA0, 0x3F);
BIOS_CALL(StartRCnt, 0xB0, 0x04);
BIOS_CALL(OpenEvent, 0xB0, 0x08);
BIOS_CALL(EnableEvent, 0xB0, 0x0C);
BIOS_CALL(AddDevice, 0xB0, 0x47);
BIOS_CALL(DelDevice, 0xB0, 0x48);
BIOS_CALL(PrintInstalledDevices, 0xB0, 0x49);
BIOS_CALL(FlushStdInOutPut, 0xC0, 0x13);
s32 open(const char* name, u32 mode);
s32 read(s32 fd, void* dst, u32 n);
s32 close(s32 fd);
void exit(s32 code);
s32 isatty(s32 fd);
s32 getchar(void);
s32 putchar(s32 c);
char* gets(char* dst);
s32 puts(const char* s);
int printf(const char* fmt, ...);
u32 StartRCnt(u32 t);
u32 OpenEvent(u32 cls, u32 spec, u32 mode, void (*fn)(void));
u32 EnableEvent(u32 ev);
s32 AddDevice(const void* dcb);
s32 DelDevice(const char* name);
void PrintInstalledDevices(void);
void FlushStdInOutPut(void);

/* The kernel's file and device control blocks. */
struct fcb {
  u32 mode, disk_id, addr, len, pos, flags, error, dcb, size, lba, index;
};
struct dcb {
  const char* name;
  u32 flags, sector_size;
  const char* long_name;
  u32 entries[16]; /* init, open, in_out, close, ioctl, read, write, ... */
};
#define DCB_TABLE (*(struct dcb**)0x80000150)

/* The program's terminal: what it is given to read, what it was written,
   the access modes it was opened with. */
static const char* s_input;
static u32 s_input_at;
static char s_seen[512];
static u32 s_seen_len, s_inits, s_opens, s_modes[4];

static s32 my_init(void) {
  ++s_inits;
  return 0;
}
static s32 my_open(struct fcb* f, const char* path, u32 mode) {
  if (s_opens < 4) s_modes[s_opens] = mode;
  ++s_opens;
  return 0;
}
/* Command 1 reads the transfer length from the input, 2 writes it. */
static s32 my_in_out(struct fcb* f, u32 cmd) {
  u8* p = (u8*)f->addr;
  u32 i;
  for (i = 0; i < f->len; ++i) {
    if (cmd == 1) {
      if (s_input[s_input_at] == 0) break;
      p[i] = (u8)s_input[s_input_at++];
    } else if (s_seen_len < sizeof s_seen) {
      s_seen[s_seen_len++] = (char)p[i];
    }
  }
  return (s32)i;
}
static s32 my_close(struct fcb* f) { return 0; }
static s32 my_ioctl(struct fcb* f, u32 cmd, u32 arg) { return 0; }

static const struct dcb k_mine = {
    "tty", 3, 1, "PROGRAM TTY",
    {(u32)my_init, (u32)my_open, (u32)my_in_out, (u32)my_close, (u32)my_ioctl},
};

/* Text with control characters as \xNN. */
static void print_escaped(const char* s, u32 n) {
  u32 i;
  for (i = 0; i < n; ++i) {
    const u8 c = (u8)s[i];
    if (c >= 0x20 && c < 0x7F && c != '\\') putchar(c);
    else printf("\\x%02X", c);
  }
}

static volatile u32 s_frames;
static void on_vblank(void) {
  if (++s_frames == 30) {
    printf("getchar still waiting after 30 frames\n");
    exit(0);
  }
}

int main(void) {
  static char line[128], long_line[128], long_input[130];
  const struct dcb kernel_tty = DCB_TABLE[0];
  s32 del, add, in, out, tty, c, fd, got, n = 0;
  u32 i;
  char buf[4];

  /* 0xF8 reads as 'x' (getchar keeps 7 bits); then one line with a tab, a
     backspace, a literal 01h after 16h that DEL takes back, an unknown
     control character and a carriage return; then 127 characters for a
     line that holds 125. */
  for (i = 0; i < 127; ++i) long_input[i] = 'z';
  long_input[127] = '\n';
  long_input[128] = 0;
  s_input = "\xF8" "ab\tc\bd\x16\x01\x7F" "e\x02\r";
  close(0);
  close(1);
  del = DelDevice("tty");
  add = AddDevice(&k_mine);
  in = open("tty00:", 1);
  out = open("tty00:", 2);
  tty = isatty(out);
  printf("hello %d\n", 42);
  puts("tab\there");
  putchar('!');
  c = getchar();
  gets(line);
  s_input = long_input;
  s_input_at = 0;
  gets(long_line);
  while (long_line[n] != 0) ++n;
  PrintInstalledDevices();

  close(0);
  close(1);
  DelDevice("tty");
  AddDevice(&kernel_tty);
  FlushStdInOutPut();
  printf("del %d add %d, opened %d %d with modes %u %u, init %u, isatty %d\n", del, add, in, out, s_modes[0],
         s_modes[1], s_inits, tty);
  printf("getchar %c, line '%s', long line kept %d\nthe device saw: ", c, line, n);
  print_escaped(s_seen, s_seen_len);
  printf("\n");

  fd = open("tty00:", 1 | 4);
  got = read(fd, buf, sizeof buf);
  printf("no-wait read on the kernel's tty: fd %d read %d, isatty %d\n", fd, got, isatty(fd));
  close(fd);

  enter_critical_section();
  EnableEvent(OpenEvent(0xF2000003, 2, 0x1000, on_vblank));
  StartRCnt(3);
  exit_critical_section();
  printf("getchar on std_in\n");
  c = getchar();
  printf("getchar returned %d\n", c);
  return 1;
}
