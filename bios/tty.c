/* The console: the kernel's "tty" device and the calls of std_in and
   std_out on top of the file layer.

   The device is the expansion port's serial channel A. Output goes to its
   transmit register, which the runtime passes to the host: a tab goes on
   to the next column that is a multiple of 8, a line feed becomes carriage
   return and line feed. Input comes from its receive register: a read
   waits until a character has arrived, unless the file was opened with
   access-mode bit 2, which returns with what is there (nothing, when no
   character waits). Being a character device, it moves its data through
   in_out with the transfer address and length of the file control block.

   putchar, puts and printf write to file 1 (std_out), getchar and gets read
   file 0 (std_in); both are opened on "tty" at boot. A program that closes
   them, puts its own "tty" device in place of the kernel's and opens them
   again talks to its own device through these calls. */
#include "kernel.h"

/* Channel A's status register (bit 0: a received character waits) and its
   receive and transmit holding registers. */
#define DUART_STATUS_A 0x1F802021
#define DUART_RX_READY 0x01
#define DUART_RX_A 0x1F802023

/* The longest line gets stores, without its terminating zero. */
#define GETS_MAX 125

static u32 s_column;

static void duart_out(u8 c) { io_write8(BIOS_DUART_TX_A, c); }

void tty_console_out(u8 c) {
  if (c == '\t') {
    do {
      duart_out(' ');
      ++s_column;
    } while (s_column % 8 != 0);
  } else if (c == '\n') {
    duart_out('\r');
    duart_out('\n');
    s_column = 0;
  } else {
    duart_out(c);
    if (c == '\r') s_column = 0;
    else if (c == '\b') s_column = s_column != 0 ? s_column - 1 : 0;
    else ++s_column;
  }
}

/* One received character; with wait clear, -1 at once when none is there. */
static s32 duart_in(u32 wait) {
  while ((io_read8(DUART_STATUS_A) & DUART_RX_READY) == 0) {
    if (!wait) return -1;
  }
  return io_read8(DUART_RX_A);
}

s32 dev_tty_init(void) {
  s_column = 0;
  return 0;
}

s32 dev_tty_open(struct fcb* f, const char* path, u32 mode) { return 0; }

s32 dev_tty_in_out(struct fcb* f, u32 cmd) {
  u8* p = (u8*)f->addr;
  u32 i;
  if (cmd == TTY_IO_WRITE) {
    for (i = 0; i < f->len; ++i) tty_console_out(p[i]);
    return (s32)f->len;
  }
  if (cmd == TTY_IO_READ) {
    for (i = 0; i < f->len; ++i) {
      const s32 c = duart_in((f->mode & FILE_NO_WAIT) == 0);
      if (c < 0) break;
      p[i] = (u8)c;
    }
    return (s32)i;
  }
  f->error = EINVAL;
  return -1;
}

s32 dev_tty_ioctl(struct fcb* f, u32 cmd, u32 arg) { return 0; }

static s32 dev_tty_close(struct fcb* f) { return 0; }

const struct dcb g_tty_device = {
    .name = "tty", .flags = DEV_CHARACTER | DEV_TTY, .sector_size = 1, .long_name = "CONSOLE",
    .init = dev_tty_init, .open = dev_tty_open, .in_out = dev_tty_in_out, .close = dev_tty_close,
    .ioctl = dev_tty_ioctl,
};

/* The kernel's own one-byte buffers go through file_transfer: the caller's
   stack may lie outside main RAM (the scratchpad). */
u32 bios_putchar(u32 c) {
  u8 b = (u8)c;
  file_transfer(1, &b, 1, TTY_IO_WRITE);
  return b;
}

u32 bios_puts(const char* s) {
  if (s == NULL) s = "<NULL>";
  while (*s != 0) bios_putchar((u8)*s++);
  return 1;
}

/* A character of std_in, masked to 7 bits; -1 when file 0 cannot be read. */
static s32 std_in_char(void) {
  u8 b = 0;
  if (file_transfer(0, &b, 1, TTY_IO_READ) != 1) return -1;
  return b & 0x7F;
}

u32 bios_getchar(void) {
  const s32 c = std_in_char();
  return c < 0 ? 0 : (u32)c;
}

/* A line from std_in, echoed to std_out: a tab is stored as a space,
   backspace and delete take the last character back (BS, space, BS on the
   console), carriage return or line feed ends the line (a line feed is
   echoed), 16h stores the next character whatever it is; a full line or
   another control character rings the bell. A std_in that cannot be read
   ends the line where it stands. */
char* bios_gets(char* dst) {
  u32 n = 0;
  if (dst == NULL) return NULL;
  for (;;) {
    s32 c = std_in_char();
    u32 literal = 0;
    if (c < 0) break;
    if (c == 0x16) {
      c = std_in_char();
      if (c < 0) break;
      literal = 1;
    }
    if (!literal) {
      if (c == '\r' || c == '\n') {
        bios_putchar('\n');
        break;
      }
      if (c == '\b' || c == 0x7F) {
        if (n > 0) {
          --n;
          bios_putchar('\b');
          bios_putchar(' ');
          bios_putchar('\b');
        }
        continue;
      }
      if (c == '\t') c = ' ';
      else if (c < 0x20) c = -1;
    }
    if (c < 0 || n >= GETS_MAX) {
      bios_putchar(0x07);
      continue;
    }
    dst[n++] = (char)c;
    bios_putchar((u8)c);
  }
  dst[n] = 0;
  return dst;
}
