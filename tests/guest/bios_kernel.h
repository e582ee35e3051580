/* The kernel's test programs: BIOS calls through the A, B and C vectors
   (function number in t1, four arguments in a0-a3), the kernel's file and
   CD-ROM calls by name, the byte pattern of the test discs' files, and
   console lines. Each program is one source file that includes this once. */
#ifndef VELK_GUEST_BIOS_KERNEL_H
#define VELK_GUEST_BIOS_KERNEL_H

#include "guest.h"

/* bk_call_x(a0, a1, a2, a3, fn): the call fn of table x; fn is the fifth
   argument, on the stack at 16(sp). */
__asm__(
    ".set push\n.set noreorder\n"
    ".globl bk_call_a\nbk_call_a:\n  lw $t1, 16($sp)\n  li $t2, 0xA0\n  jr $t2\n  nop\n"
    ".globl bk_call_b\nbk_call_b:\n  lw $t1, 16($sp)\n  li $t2, 0xB0\n  jr $t2\n  nop\n"
    ".globl bk_call_c\nbk_call_c:\n  lw $t1, 16($sp)\n  li $t2, 0xC0\n  jr $t2\n  nop\n"
    ".set pop\n");
u32 bk_call_a(u32 a0, u32 a1, u32 a2, u32 a3, u32 fn);
u32 bk_call_b(u32 a0, u32 a1, u32 a2, u32 a3, u32 fn);
u32 bk_call_c(u32 a0, u32 a1, u32 a2, u32 a3, u32 fn);

struct bk_direntry {
  char name[20];
  u32 attr;
  u32 size;
  u32 next;
  u32 sector;
  u32 reserved;
};

struct bk_exec_header {
  u32 pc0, gp0, t_addr, t_size, d_addr, d_size, b_addr, b_size, s_addr, s_size;
  u32 saved_sp, saved_fp, saved_gp, saved_ra, saved_s0;
};

static inline s32 bk_open(const char* name, u32 mode) { return (s32)bk_call_a((u32)name, mode, 0, 0, 0x00); }
static inline s32 bk_lseek(s32 fd, s32 offset, u32 whence) {
  return (s32)bk_call_a((u32)fd, (u32)offset, whence, 0, 0x01);
}
static inline s32 bk_read(s32 fd, void* dst, u32 n) { return (s32)bk_call_a((u32)fd, (u32)dst, n, 0, 0x02); }
static inline s32 bk_write(s32 fd, const void* src, u32 n) { return (s32)bk_call_a((u32)fd, (u32)src, n, 0, 0x03); }
static inline s32 bk_close(s32 fd) { return (s32)bk_call_a((u32)fd, 0, 0, 0, 0x04); }
static inline s32 bk_getc(s32 fd) { return (s32)bk_call_a((u32)fd, 0, 0, 0, 0x08); }
static inline u32 bk_load_test(const char* name, struct bk_exec_header* h) {
  return bk_call_a((u32)name, (u32)h, 0, 0, 0x41);
}
static inline u32 bk_load(const char* name, struct bk_exec_header* h) { return bk_call_a((u32)name, (u32)h, 0, 0, 0x42); }
static inline u32 bk_exec(struct bk_exec_header* h, u32 a0, u32 a1) { return bk_call_a((u32)h, a0, a1, 0, 0x43); }
static inline void bk_load_exec(const char* name, u32 base, u32 offset) { bk_call_a((u32)name, base, offset, 0, 0x51); }
static inline u32 bk_96_init(void) { return bk_call_a(0, 0, 0, 0, 0x54); }
static inline u32 bk_96_remove(void) { return bk_call_a(0, 0, 0, 0, 0x56); }
static inline u32 bk_cd_async_seek_l(const u8* msf) { return bk_call_a((u32)msf, 0, 0, 0, 0x78); }
static inline u32 bk_cd_async_get_status(u8* dst) { return bk_call_a((u32)dst, 0, 0, 0, 0x7C); }
static inline u32 bk_cd_async_read_sector(u32 count, void* dst, u32 mode) {
  return bk_call_a(count, (u32)dst, mode, 0, 0x7E);
}
static inline u32 bk_cd_async_set_mode(u32 mode) { return bk_call_a(mode, 0, 0, 0, 0x81); }
static inline u32 bk_enqueue_cd_intr(void) { return bk_call_a(0, 0, 0, 0, 0xA2); }
static inline u32 bk_dequeue_cd_intr(void) { return bk_call_a(0, 0, 0, 0, 0xA3); }
static inline s32 bk_cd_get_lbn(const char* name) { return (s32)bk_call_a((u32)name, 0, 0, 0, 0xA4); }
static inline s32 bk_cd_read_sector(u32 count, u32 lba, void* dst) {
  return (s32)bk_call_a(count, lba, (u32)dst, 0, 0xA5);
}
static inline s32 bk_cd_get_status(void) { return (s32)bk_call_a(0, 0, 0, 0, 0xA6); }

static inline u32 bk_open_event(u32 cls, u32 spec, u32 mode, u32 handler) {
  return bk_call_b(cls, spec, mode, handler, 0x08);
}
static inline u32 bk_close_event(u32 ev) { return bk_call_b(ev, 0, 0, 0, 0x09); }
static inline u32 bk_wait_event(u32 ev) { return bk_call_b(ev, 0, 0, 0, 0x0A); }
static inline u32 bk_test_event(u32 ev) { return bk_call_b(ev, 0, 0, 0, 0x0B); }
static inline u32 bk_enable_event(u32 ev) { return bk_call_b(ev, 0, 0, 0, 0x0C); }
static inline s32 bk_cd(const char* path) { return (s32)bk_call_b((u32)path, 0, 0, 0, 0x40); }
static inline u32 bk_format(const char* device) { return bk_call_b((u32)device, 0, 0, 0, 0x41); }
static inline struct bk_direntry* bk_firstfile(const char* name, struct bk_direntry* d) {
  return (struct bk_direntry*)bk_call_b((u32)name, (u32)d, 0, 0, 0x42);
}
static inline struct bk_direntry* bk_nextfile(struct bk_direntry* d) {
  return (struct bk_direntry*)bk_call_b((u32)d, 0, 0, 0, 0x43);
}
static inline u32 bk_rename(const char* from, const char* to) { return bk_call_b((u32)from, (u32)to, 0, 0, 0x44); }
static inline u32 bk_erase(const char* name) { return bk_call_b((u32)name, 0, 0, 0, 0x45); }
static inline u32 bk_undelete(const char* name) { return bk_call_b((u32)name, 0, 0, 0, 0x46); }
static inline u32 bk_get_errno(void) { return bk_call_b(0, 0, 0, 0, 0x54); }
static inline u32 bk_get_error(s32 fd) { return bk_call_b((u32)fd, 0, 0, 0, 0x55); }
static inline s32 bk_testdevice(const char* name) { return (s32)bk_call_b((u32)name, 0, 0, 0, 0x59); }
static inline u32 bk_enq_int_rp(u32 prio, void* e) { return bk_call_c(prio, (u32)e, 0, 0, 0x02); }
static inline u32 bk_deq_int_rp(u32 prio, void* e) { return bk_call_c(prio, (u32)e, 0, 0, 0x03); }

/* Byte i of a test disc file made with seed (the test builds the same). */
static inline u8 bk_byte(u32 i, u32 seed) { return (u8)((i * 31) ^ (i >> 8) ^ seed); }

/* Whether p[0..n) holds bytes from..from+n of the file with seed. */
static inline int bk_matches(const u8* p, u32 from, u32 n, u32 seed) {
  for (u32 k = 0; k < n; ++k) {
    if (p[k] != bk_byte(from + k, seed)) return 0;
  }
  return 1;
}

/* Console output: text, decimal, hexadecimal of a given width. */
static inline void bk_s(const char* s) { guest_puts(s); }
static inline void bk_d(s32 v) {
  char digits[12];
  int n = 0;
  u32 u = v < 0 ? 0u - (u32)v : (u32)v;
  if (v < 0) guest_putchar('-');
  do {
    digits[n++] = (char)('0' + u % 10);
    u /= 10;
  } while (u != 0);
  while (n > 0) guest_putchar(digits[--n]);
}
static inline void bk_x(u32 v, int width) {
  for (int i = (width - 1) * 4; i >= 0; i -= 4) guest_putchar("0123456789ABCDEF"[(v >> i) & 15]);
}
static inline void bk_nl(void) { guest_putchar('\n'); }
/* " errno=NN" of the last file error. */
static inline void bk_errno(void) {
  bk_s(" errno=");
  bk_x(bk_get_errno(), 2);
}

#endif
