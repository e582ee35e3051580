/* Files: the file control blocks (16; the first two, std_in and std_out,
   are opened on the console "tty" at boot), the device control blocks (the
   console "tty", "cdrom", the memory cards "bu", and whatever a program
   adds), and the calls that find a device by the name in front of ":" and
   hand the work to it. A device name may carry a port number ("bu10:" is
   the second card slot, "cdrom0:" the drive).

   A character device (flag DEV_CHARACTER) moves data through its in_out
   entry: the control block carries the transfer address and length, the
   command says read (TTY_IO_READ) or write (TTY_IO_WRITE), and what in_out
   returns is what read and write return. Other devices have read and
   write entries of their own. */
#include "kernel.h"

u32 g_errno;

static struct fcb s_fcb[FILE_COUNT];
static struct dcb s_dcb[DEVICE_COUNT];

s32 bios_add_device(const struct dcb* d) {
  u32 i;
  if (d == NULL || d->name == NULL) return 0;
  for (i = 0; i < DEVICE_COUNT; ++i) {
    if (s_dcb[i].name != NULL && bios_strcmp(s_dcb[i].name, d->name) == 0) return 0;
  }
  for (i = 0; i < DEVICE_COUNT; ++i) {
    if (s_dcb[i].name == NULL) {
      s_dcb[i] = *d;
      if (s_dcb[i].init != NULL) s_dcb[i].init();
      return 1;
    }
  }
  return 0;
}

s32 bios_del_device(const char* name) {
  u32 i;
  for (i = 0; i < DEVICE_COUNT; ++i) {
    if (s_dcb[i].name != NULL && name != NULL && bios_strcmp(s_dcb[i].name, name) == 0) {
      s_dcb[i].name = NULL;
      return 1;
    }
  }
  return 0;
}

void bios_print_devices(void) {
  u32 i;
  for (i = 0; i < DEVICE_COUNT; ++i) {
    if (s_dcb[i].name != NULL) bios_printf("\t%s:\t%s\n", s_dcb[i].name, s_dcb[i].long_name);
  }
}

void files_init(void) {
  u32 i;
  for (i = 0; i < FILE_COUNT; ++i) {
    bios_memset(&s_fcb[i], 0, sizeof s_fcb[i]);
    s_fcb[i].index = i;
  }
  for (i = 0; i < DEVICE_COUNT; ++i) s_dcb[i].name = NULL;
  *(volatile u32*)BIOS_TOT_FCB = (u32)s_fcb;
  *(volatile u32*)(BIOS_TOT_FCB + 4) = sizeof s_fcb;
  *(volatile u32*)BIOS_TOT_DCB = (u32)s_dcb;
  *(volatile u32*)(BIOS_TOT_DCB + 4) = sizeof s_dcb;
  bios_add_device(&g_tty_device);
  bios_add_device(&g_cdrom_device);
  bios_add_device(&g_card_device);
  flush_std_in_out();
  g_errno = EZERO;
}

/* FlushStdInOutPut (C(13h)): closes files 0 and 1 and opens std_in and
   std_out again on whatever device is "tty" now; with both free, the
   opens get 0 and 1. */
void flush_std_in_out(void) {
  bios_close(0);
  bios_close(1);
  bios_open("tty00:", FILE_READ);
  bios_open("tty00:", FILE_WRITE);
}

/* Splits "name12:rest" into the device and its port; the path after ":"
   goes to *rest. Null for a name without a known device. */
static struct dcb* device_of(const char* name, u32* port, const char** rest) {
  char dev[16];
  u32 n = 0, i, digits = 0;
  if (name == NULL) return NULL;
  while (name[n] != 0 && name[n] != ':') {
    if (n >= sizeof dev - 1) return NULL;
    dev[n] = (char)bios_tolower((u8)name[n]);
    ++n;
  }
  if (name[n] != ':') return NULL;
  dev[n] = 0;
  *rest = name + n + 1;
  /* Trailing digits are the port: the first is the slot, the second the
     multitap position. */
  while (n > 0 && dev[n - 1] >= '0' && dev[n - 1] <= '9') {
    --n;
    ++digits;
  }
  *port = 0;
  for (i = 0; i < digits; ++i) *port = (*port << 4) | (u32)(dev[n + i] - '0');
  if (digits == 1) *port <<= 4;
  dev[n] = 0;
  for (i = 0; i < DEVICE_COUNT; ++i) {
    if (s_dcb[i].name != NULL && bios_strcmp(s_dcb[i].name, dev) == 0) return &s_dcb[i];
  }
  return NULL;
}

/* The first free control block: files 0 and 1 too, once closed. */
static struct fcb* free_fcb(void) {
  u32 i;
  for (i = 0; i < FILE_COUNT; ++i) {
    if (s_fcb[i].mode == 0) return &s_fcb[i];
  }
  return NULL;
}

static struct fcb* open_fcb(s32 fd) {
  if (fd < 0 || fd >= FILE_COUNT || s_fcb[fd].mode == 0 || s_fcb[fd].dcb == NULL) {
    g_errno = EBADF;
    return NULL;
  }
  return &s_fcb[fd];
}

/* A temporary control block for the calls that name a file but open none
   (erase, firstfile, cd, ...); it is not marked in use. */
static struct fcb* scratch_fcb(const char* name, const char** rest) {
  u32 port;
  struct dcb* d = device_of(name, &port, rest);
  struct fcb* f;
  if (d == NULL) {
    g_errno = ENODEV;
    return NULL;
  }
  f = free_fcb();
  if (f == NULL) {
    g_errno = EMFILE;
    return NULL;
  }
  f->dcb = d;
  f->disk_id = port;
  f->flags = d->flags;
  f->error = 0;
  return f;
}

s32 bios_open(const char* name, u32 mode) {
  const char* rest;
  u32 port;
  struct dcb* d = device_of(name, &port, &rest);
  struct fcb* f;
  if (d == NULL) {
    g_errno = ENODEV;
    return -1;
  }
  if (d->open == NULL) {
    g_errno = EINVAL;
    return -1;
  }
  f = free_fcb();
  if (f == NULL) {
    g_errno = EMFILE;
    return -1;
  }
  f->dcb = d;
  f->disk_id = port;
  f->flags = d->flags;
  f->pos = 0;
  f->size = 0;
  f->lba = 0;
  f->error = 0;
  f->mode = mode != 0 ? mode : 1;
  if (d->open(f, rest, mode) != 0) {
    f->mode = 0;
    if (f->error != 0) g_errno = f->error;
    else if (g_errno == EZERO) g_errno = ENOENT;
    return -1;
  }
  return (s32)f->index;
}

/* Positions past the end are allowed (a read from there fails); one
   before the start, or past 2 GiB, is not. */
s32 bios_lseek(s32 fd, s32 offset, u32 whence) {
  struct fcb* f = open_fcb(fd);
  u32 base;
  if (f == NULL) return -1;
  switch (whence) {
    case 0: base = 0; break;
    case 1: base = f->pos; break;
    case 2: base = f->size; break;
    default:
      f->error = g_errno = EINVAL;
      return -1;
  }
  if (base > 0x7FFFFFFF || (offset < 0 ? 0u - (u32)offset > base : (u32)offset > 0x7FFFFFFF - base)) {
    f->error = g_errno = EINVAL;
    return -1;
  }
  f->pos = base + (u32)offset;
  return (s32)f->pos;
}

static u32 moves_by_in_out(const struct dcb* d) { return (d->flags & DEV_CHARACTER) != 0 && d->in_out != NULL; }

/* The transfer of read and write, without the check of the caller's
   buffer (the kernel's own calls pass their own). */
s32 file_transfer(s32 fd, void* buf, u32 len, u32 cmd) {
  struct fcb* f = open_fcb(fd);
  struct dcb* d;
  s32 n;
  if (f == NULL) return -1;
  d = f->dcb;
  if (moves_by_in_out(d)) {
    f->addr = (u32)buf;
    f->len = len;
    n = d->in_out(f, cmd);
  } else if (cmd == TTY_IO_READ) {
    if (d->read == NULL) {
      f->error = g_errno = EINVAL;
      return -1;
    }
    n = d->read(f, buf, len);
  } else {
    if (d->write == NULL) return 0;
    n = d->write(f, buf, len);
  }
  if (n < 0 && f->error != 0) g_errno = f->error;
  return n;
}

s32 bios_read(s32 fd, void* dst, u32 len) {
  struct fcb* f = open_fcb(fd);
  if (f == NULL) return -1;
  if ((!moves_by_in_out(f->dcb) && f->dcb->read == NULL) || dst == NULL || !ram_range_ok((u32)dst, len)) {
    f->error = g_errno = EINVAL;
    return -1;
  }
  return file_transfer(fd, dst, len, TTY_IO_READ);
}

/* A device that cannot be written takes nothing (0). */
s32 bios_write(s32 fd, const void* src, u32 len) {
  struct fcb* f = open_fcb(fd);
  if (f == NULL) return -1;
  if (!moves_by_in_out(f->dcb) && f->dcb->write == NULL) return 0;
  if (src == NULL || !ram_range_ok((u32)src, len)) {
    f->error = g_errno = EINVAL;
    return -1;
  }
  return file_transfer(fd, (void*)src, len, TTY_IO_WRITE);
}

s32 bios_close(s32 fd) {
  struct fcb* f = open_fcb(fd);
  if (f == NULL) return -1;
  if (f->dcb->close != NULL) f->dcb->close(f);
  f->mode = 0;
  return fd;
}

s32 bios_ioctl(s32 fd, u32 cmd, u32 arg) {
  struct fcb* f = open_fcb(fd);
  if (f == NULL) return -1;
  if (f->dcb->ioctl == NULL) {
    f->error = g_errno = EINVAL;
    return -1;
  }
  return f->dcb->ioctl(f, cmd, arg);
}

s32 bios_isatty(s32 fd) {
  struct fcb* f = open_fcb(fd);
  if (f == NULL) return 0;
  return (f->flags & 2) != 0;
}

s32 bios_getc(s32 fd) {
  u8 c;
  if (file_transfer(fd, &c, 1, TTY_IO_READ) != 1) return -1;
  return (s32)(s8)c;
}

s32 bios_putc(u32 c, s32 fd) {
  u8 b = (u8)c;
  return file_transfer(fd, &b, 1, TTY_IO_WRITE);
}

/* 1 when a device's call on a temporary block succeeded; else 0, with
   the device's error number (if it gave one) in errno. */
static s32 device_result(struct fcb* f, s32 r) {
  if (r == 0) return 1;
  if (f->error != 0) g_errno = f->error;
  return 0;
}

s32 bios_cd(const char* path) {
  const char* rest;
  struct fcb* f = scratch_fcb(path, &rest);
  if (f == NULL || f->dcb->chdir == NULL) return 0;
  return device_result(f, f->dcb->chdir(f, rest));
}

s32 bios_format(const char* device) {
  const char* rest;
  struct fcb* f = scratch_fcb(device, &rest);
  if (f == NULL || f->dcb->format == NULL) return 0;
  return device_result(f, f->dcb->format(f));
}

static struct fcb* s_search;

/* firstfile and nextfile leave errno as it was. */
struct direntry* bios_firstfile(const char* name, struct direntry* d) {
  const u32 saved_errno = g_errno;
  const char* rest;
  struct fcb* f = scratch_fcb(name, &rest);
  g_errno = saved_errno;
  s_search = NULL;
  if (f == NULL || f->dcb->firstfile == NULL || d == NULL || !ram_range_ok((u32)d, sizeof *d)) return NULL;
  /* The search keeps a copy of the block, so files opened meanwhile do
     not disturb it. */
  static struct fcb search;
  search = *f;
  s_search = &search;
  return s_search->dcb->firstfile(s_search, rest, d);
}

struct direntry* bios_nextfile(struct direntry* d) {
  if (s_search == NULL || s_search->dcb->nextfile == NULL || d == NULL || !ram_range_ok((u32)d, sizeof *d)) {
    return NULL;
  }
  return s_search->dcb->nextfile(s_search, d);
}

s32 bios_rename(const char* from, const char* to) {
  const char *rest1, *rest2;
  u32 port1, port2;
  struct dcb* d1 = device_of(from, &port1, &rest1);
  struct dcb* d2 = device_of(to, &port2, &rest2);
  struct fcb* f;
  if (d1 == NULL || d2 == NULL) {
    g_errno = ENODEV;
    return 0;
  }
  if (d1 != d2 || port1 != port2) {
    g_errno = EXDEV;
    return 0;
  }
  f = scratch_fcb(from, &rest1);
  if (f == NULL || f->dcb->rename == NULL) return 0;
  return device_result(f, f->dcb->rename(f, rest1, f, rest2));
}

s32 bios_erase(const char* name) {
  const char* rest;
  struct fcb* f = scratch_fcb(name, &rest);
  if (f == NULL || f->dcb->erase == NULL) return 0;
  return device_result(f, f->dcb->erase(f, rest));
}

s32 bios_undelete(const char* name) {
  const char* rest;
  struct fcb* f = scratch_fcb(name, &rest);
  if (f == NULL || f->dcb->undelete == NULL) return 0;
  return device_result(f, f->dcb->undelete(f, rest));
}

s32 bios_testdevice(const char* name) {
  const char* rest;
  struct fcb* f = scratch_fcb(name, &rest);
  if (f == NULL) return 0;
  if (f->dcb->testdevice != NULL) f->dcb->testdevice(f, rest);
  return 1;
}

u32 bios_get_errno(void) { return g_errno; }

u32 bios_get_error(s32 fd) {
  if (fd < 0 || fd >= FILE_COUNT || s_fcb[fd].mode == 0) return 0xFFFFFFFF;
  return s_fcb[fd].error;
}
