/* The kernel's shared types, I/O access and the services its modules offer
   each other. The call tables (tables.c) point at the functions declared
   here; every one follows the console's calling convention (arguments in
   a0-a3 and the caller's stack, result in v0, s0-s7, sp and fp kept). */
#ifndef BIOS_KERNEL_H
#define BIOS_KERNEL_H

#include "layout.h"

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef signed char s8;
typedef short s16;
typedef int s32;
typedef unsigned long size_t;

#define NULL ((void*)0)

/* A file's and a device's control blocks (files.c). */
struct fcb;
struct dcb;

typedef __builtin_va_list va_list;
#define va_start(ap, last) __builtin_va_start(ap, last)
#define va_arg(ap, type) __builtin_va_arg(ap, type)
#define va_end(ap) __builtin_va_end(ap)

static inline u8 io_read8(u32 addr) { return *(volatile u8*)addr; }
static inline u16 io_read16(u32 addr) { return *(volatile u16*)addr; }
static inline u32 io_read32(u32 addr) { return *(volatile u32*)addr; }
static inline void io_write8(u32 addr, u8 value) { *(volatile u8*)addr = value; }
static inline void io_write16(u32 addr, u16 value) { *(volatile u16*)addr = value; }
static inline void io_write32(u32 addr, u32 value) { *(volatile u32*)addr = value; }

/* RAM the compiler must read again: a device (DMA) wrote it behind its back. */
static inline void memory_changed(void) { __asm__ volatile("" ::: "memory"); }

/* Little-endian fields of disc and card data, which may be unaligned. */
static inline u32 get_le16(const u8* p) { return (u32)p[0] | ((u32)p[1] << 8); }
static inline void put_le16(u8* p, u32 v) {
  p[0] = (u8)v;
  p[1] = (u8)(v >> 8);
}
static inline u32 get_le32(const u8* p) {
  return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24);
}
static inline void put_le32(u8* p, u32 v) {
  p[0] = (u8)v;
  p[1] = (u8)(v >> 8);
  p[2] = (u8)(v >> 16);
  p[3] = (u8)(v >> 24);
}

/* Main RAM as the kernel checks guest pointers against it: a KUSEG, KSEG0
   or KSEG1 address whose [addr, addr + size) lies in the 2 MiB. */
u32 ram_range_ok(u32 addr, u32 size);

/* I/O registers the kernel uses. */
#define I_STAT 0x1F801070
#define I_MASK 0x1F801074
#define IRQ_VBLANK 0x001
#define IRQ_GPU 0x002
#define IRQ_CDROM 0x004
#define IRQ_DMA 0x008
#define IRQ_TIMER0 0x010
#define IRQ_TIMER1 0x020
#define IRQ_TIMER2 0x040
#define IRQ_SIO0 0x080
#define IRQ_SIO1 0x100
#define IRQ_SPU 0x200
#define IRQ_PIO 0x400

/* ---- reset.S ---- */
/* Ends the run: writes the exit port with the status byte; never returns. */
void bios_halt(u32 status) __attribute__((noreturn));
/* Starts a loaded program at entry with gp and sp (fp = sp), a0 and a1 as
   given and ra = ret; returns v0 if the program returns to ret. */
u32 bios_call_program(u32 entry, u32 gp, u32 sp, u32 a0, u32 a1);
/* Calls handler() through the DeliverEvent anchor. */
void bios_call_handler(u32 handler);
/* The exception entry (C(06h)) and ReturnFromException (B(17h)). */
void bios_exception_entry(void);
void bios_return_from_exception(void) __attribute__((noreturn));
/* setjmp/longjmp of the A table: the buffer holds ra, sp, fp, s0-s7, gp. */
u32 bios_setjmp(u32* buf);
void bios_longjmp(u32* buf, u32 value) __attribute__((noreturn));
/* Runs the exit structure of HookEntryInt: loads its registers and jumps
   to its ra with v0 = 1. */
void bios_jump_exit(const u32* exit) __attribute__((noreturn));
/* The three syscalls, for the kernel's own use. */
u32 sys_enter_critical(void);
void sys_exit_critical(void);
/* ChangeThreadSubFunction(tcb): v0 of the switched-from thread is 1. */
u32 sys_change_thread(u32 tcb);
/* SR (cop0 r12), read and written. */
u32 cop0_get_sr(void);
void cop0_set_sr(u32 sr);
/* FlushCache (A(44h)): invalidates every instruction-cache line. */
void bios_flush_cache(void);
/* The call vector targets: index the tables by t1. */
void bios_a0_dispatch(void);
void bios_b0_dispatch(void);
void bios_c0_dispatch(void);
/* A call the kernel does not have: prints the line once per number. */
void bios_unsupported_a(void);
void bios_unsupported_b(void);
void bios_unsupported_c(void);

/* ---- boot.c ---- */
/* The values SYSTEM.CNF (or SetConf) gave, and the boot file. */
struct bios_config {
  u32 tcb_count;
  u32 event_count;
  u32 stack_top;
};
extern struct bios_config g_config;
u32 bios_set_conf(u32 events, u32 tcbs, u32 stack); /* A(9Ch) */
void bios_get_conf(u32* events, u32* tcbs, u32* stack); /* A(9Dh) */
u32 bios_set_mem(u32 megabytes);                     /* A(9Fh) */
void bios_warm_boot(void) __attribute__((noreturn));  /* A(A0h) _boot */
/* The kernel's reply to an unsupported call number (tables.c). */
u32 bios_report_unsupported(u32 table, u32 number);

/* ---- exc.c: exceptions and interrupt chains ---- */
/* An element of a priority chain (SysEnqIntRP). */
struct int_rp {
  struct int_rp* next;
  u32 (*second)(u32 v0); /* runs when first() returns non-zero */
  u32 (*first)(void);
  u32 unused;
};
void exc_init(void);       /* chain heads, default handlers */
void exc_dispatch(void);   /* called by the exception entry */
/* SystemErrorUnresolvedException, the kernel's A(40h): ends the run saying
   which exception it was. */
void system_error_unresolved(void) __attribute__((noreturn));
u32 sys_enq_int_rp(u32 prio, struct int_rp* e); /* C(02h) */
u32 sys_deq_int_rp(u32 prio, struct int_rp* e); /* C(03h) */
u32 change_clear_rcnt(u32 t, u32 flag);         /* C(0Ah) */
u32 change_clear_pad(u32 flag);                 /* B(5Bh) */
u32 set_irq_auto_ack(u32 irq, u32 flag);        /* C(0Dh) */
u32* reset_entry_int(void);                     /* B(18h) */
void hook_entry_int(u32* exit);                 /* B(19h) */
u32 enqueue_timer_and_vblank_irqs(u32 prio);    /* C(00h) */
u32 enqueue_syscall_handler(u32 prio);          /* C(01h) */
u32 init_def_int(u32 prio);                     /* C(0Ch) */
void install_exception_handlers(void);          /* C(07h) */
void init_call_vectors(void);                   /* A(45h) */
u32* get_a0_table(void);
u32* get_b0_table(void);                        /* B(57h) */
u32* get_c0_table(void);                        /* B(56h) */
/* Whether the pad/card handler acknowledges IRQ0 itself (ChangeClearPad). */
extern u32 g_pad_clear_irq;

/* ---- heap.c: kernel memory ---- */
void kmem_init(void);
void* alloc_kernel_memory(u32 size); /* B(00h) */
u32 free_kernel_memory(void* p);     /* B(01h) */

/* ---- event.c ---- */
#define EV_STATUS_FREE 0x0000
#define EV_STATUS_DISABLED 0x1000
#define EV_STATUS_ENABLED 0x2000
#define EV_STATUS_READY 0x4000
#define EV_MODE_CALL 0x1000
#define EV_MODE_MARK 0x2000
#define EV_DESCRIPTOR 0xF1000000
/* Classes and specs the kernel delivers. */
#define EVCLASS_VBLANK_IRQ 0xF0000001
#define EVCLASS_CDROM 0xF0000003
#define EVCLASS_EXCEPTION 0xF0000010
#define EVCLASS_CARD_HW 0xF0000011
#define EVCLASS_RCNT(n) (0xF2000000 + (n))
#define EVCLASS_CARD 0xF4000001
#define EVSPEC_COUNTER_ZERO 0x0001
#define EVSPEC_INTERRUPTED 0x0002
#define EVSPEC_IO_END 0x0004
#define EVSPEC_FILE_CLOSED 0x0008
#define EVSPEC_ACK 0x0010
#define EVSPEC_COMPLETE 0x0020
#define EVSPEC_DATA_READY 0x0040
#define EVSPEC_DATA_END 0x0080
#define EVSPEC_TIMEOUT 0x0100
#define EVSPEC_UNKNOWN_COMMAND 0x0200
#define EVSPEC_GENERAL 0x1000
#define EVSPEC_NEW_DEVICE 0x2000
#define EVSPEC_SYSCALL 0x4000
#define EVSPEC_ERROR 0x8000
#define EVSPEC_PREVIOUS_WRITE_ERROR 0x8001
struct evcb {
  u32 cls, status, spec, mode, handler, unused[2];
};
void ev_init(u32 count);                           /* allocates the EvCBs */
u32 deliver_event(u32 cls, u32 spec);              /* B(07h) */
u32 open_event(u32 cls, u32 spec, u32 mode, u32 handler); /* B(08h) */
u32 close_event(u32 event);                        /* B(09h) */
u32 wait_event(u32 event);                         /* B(0Ah) */
u32 test_event(u32 event);                         /* B(0Bh) */
u32 enable_event(u32 event);                       /* B(0Ch) */
u32 disable_event(u32 event);                      /* B(0Dh) */
u32 undeliver_event(u32 cls, u32 spec);            /* B(20h) */
u32 get_free_evcb_slot(void);                      /* C(04h) */

/* ---- thread.c ---- */
#define TCB_FREE 0x1000
#define TCB_USED 0x4000
#define TCB_BYTES 0xC0
#define TCB_HANDLE 0xFF000000
void th_init(u32 count);                        /* allocates the TCBs, the boot thread in TCB 0 */
u32 open_thread(u32 pc, u32 sp, u32 gp);        /* B(0Eh) */
u32 close_thread(u32 handle);                   /* B(0Fh) */
u32 change_thread(u32 handle);                  /* B(10h) */
u32 get_free_tcb_slot(void);                    /* C(05h) */
/* The current thread's control block (0x108 -> PCB -> TCB). */
u32* current_tcb(void);

/* ---- timer.c ---- */
u32 init_timer(u32 t, u32 reload, u32 flags); /* B(02h) SetRCnt */
u32 get_timer(u32 t);                         /* B(03h) GetRCnt */
u32 enable_timer_irq(u32 t);                  /* B(04h) StartRCnt */
u32 disable_timer_irq(u32 t);                 /* B(05h) StopRCnt */
u32 restart_timer(u32 t);                     /* B(06h) ResetRCnt */

/* ---- tty.c and printf.c: the console ---- */
/* The kernel's console device "tty" (the expansion port's serial channel
   A) and its entries. */
extern const struct dcb g_tty_device;
s32 dev_tty_init(void);                                   /* A(5Bh) */
s32 dev_tty_open(struct fcb* f, const char* path, u32 mode); /* A(5Ch) */
s32 dev_tty_in_out(struct fcb* f, u32 cmd);               /* A(5Dh) */
s32 dev_tty_ioctl(struct fcb* f, u32 cmd, u32 arg);       /* A(5Eh) */
/* One character straight to the console's transmit register, tabs and line
   feeds expanded: the kernel's own lines, which reach the host whatever a
   program did to std_out. */
void tty_console_out(u8 c);
u32 bios_putchar(u32 c);          /* A(3Ch) B(3Dh) */
u32 bios_puts(const char* s);     /* A(3Eh) B(3Fh) */
u32 bios_getchar(void);           /* A(3Bh) B(3Ch) */
char* bios_gets(char* dst);       /* A(3Dh) B(3Eh) */
int bios_printf(const char* fmt, ...); /* A(3Fh) */
/* The kernel's own lines: "BIOS: ..." straight to the console device. */
int kprintf(const char* fmt, ...);

/* ---- libc.c: the standard library of the A table ---- */
u32 bios_todigit(u32 c);
s32 bios_strtol(const char* s, char** end, s32 base);
u32 bios_strtoul(const char* s, char** end, s32 base);
s32 bios_abs(s32 v);
s32 bios_atoi(const char* s);
u32 bios_atob(const char* s, s32* out);
char* bios_strcat(char* dst, const char* src);
char* bios_strncat(char* dst, const char* src, u32 n);
s32 bios_strcmp(const char* a, const char* b);
s32 bios_strncmp(const char* a, const char* b, u32 n);
char* bios_strcpy(char* dst, const char* src);
char* bios_strncpy(char* dst, const char* src, u32 n);
u32 bios_strlen(const char* s);
char* bios_strchr(const char* s, s32 c);
char* bios_strrchr(const char* s, s32 c);
char* bios_strpbrk(const char* s, const char* list);
u32 bios_strspn(const char* s, const char* list);
u32 bios_strcspn(const char* s, const char* list);
char* bios_strtok(char* s, const char* list);
char* bios_strstr(const char* s, const char* sub);
u32 bios_toupper(u32 c);
u32 bios_tolower(u32 c);
void bios_bcopy(const void* src, void* dst, u32 n);
void bios_bzero(void* dst, u32 n);
s32 bios_bcmp(const void* a, const void* b, u32 n);
void* bios_memcpy(void* dst, const void* src, u32 n);
void* bios_memset(void* dst, u32 c, u32 n);
void* bios_memmove(void* dst, const void* src, u32 n);
s32 bios_memcmp(const void* a, const void* b, u32 n);
void* bios_memchr(const void* s, u32 c, u32 n);
u32 bios_rand(void);
void bios_srand(u32 seed);
void bios_qsort(void* base, u32 n, u32 width, s32 (*cmp)(const void*, const void*));
void* bios_lsearch(const void* key, void* base, u32 n, u32 width, s32 (*cmp)(const void*, const void*));
void* bios_bsearch(const void* key, const void* base, u32 n, u32 width, s32 (*cmp)(const void*, const void*));
void* bios_malloc(u32 size);
void bios_free(void* p);
void* bios_calloc(u32 n, u32 size);
void* bios_realloc(void* p, u32 size);
void bios_init_heap(void* addr, u32 size);
u32 bios_get_system_info(u32 index); /* A(B4h) */

/* ---- gpu.c: the GPU helpers of the A table ---- */
void gpu_send_gp1(u32 cmd);                               /* A(48h) */
u32 gpu_cw(u32 cmd);                                      /* A(49h) */
void gpu_cwp(const u32* src, u32 count);                  /* A(4Ah) */
void gpu_send_linked_list(const u32* list);               /* A(4Bh) */
void gpu_abort_dma(void);                                 /* A(4Ch) */
u32 gpu_get_status(void);                                 /* A(4Dh) */
u32 gpu_sync(void);                                       /* A(4Eh) */
void gpu_dw(u32 x, u32 y, u32 w, u32 h, const u32* src);  /* A(46h) */
void gpu_send_dma(u32 x, u32 y, u32 w, u32 h, const u32* src); /* A(47h) */

/* ---- exec.c: programs ---- */
/* The 0x3C bytes of a PS-X EXE header from pc0 on, as Load/Exec use them. */
struct exec_header {
  u32 pc0, gp0, t_addr, t_size, d_addr, d_size, b_addr, b_size, s_addr, s_size;
  u32 saved_sp, saved_fp, saved_gp, saved_ra, saved_s0;
};
u32 bios_load_test(const char* name, struct exec_header* h); /* A(41h) */
u32 bios_load(const char* name, struct exec_header* h);      /* A(42h) */
u32 bios_exec(struct exec_header* h, u32 a0, u32 a1);        /* A(43h) */
void bios_load_exec(const char* name, u32 stack_base, u32 stack_offset); /* A(51h) */
void bios_exit(u32 code) __attribute__((noreturn));          /* A(06h) A(3Ah) */
u32 bios_get_sys_sp(void);                                   /* A(52h) */
/* Loads the boot file ("cdrom:\\NAME.EXE;1") and starts it; a file that
   cannot be booted ends the run with status 1 and a line saying why. */
void exec_boot_file(const char* path) __attribute__((noreturn));
/* The boot file's path, as the last boot used it. */
const char* exec_boot_path(void);

/* ---- files.c: devices and file handles ---- */
#define FILE_COUNT 16
#define DEVICE_COUNT 10
/* File error numbers (_get_errno). */
#define EZERO 0x00
#define ENOENT 0x02
#define ENXIO 0x06
#define EBADF 0x09
#define EIO 0x10
#define EEXIST 0x11
#define EXDEV 0x12
#define ENODEV 0x13
#define EINVAL 0x16
#define EMFILE 0x18
#define ENOSPC 0x1C
struct fcb {
  u32 mode;       /* 0 free, else the access mode */
  u32 disk_id;    /* cdrom: disc identity; card: port (0x00 or 0x10) */
  u32 addr;       /* transfer address */
  u32 len;        /* transfer length */
  u32 pos;        /* file position */
  u32 flags;      /* the device's flags */
  u32 error;      /* _get_error */
  struct dcb* dcb;
  u32 size;       /* file size */
  u32 lba;        /* first sector (cdrom) or first block (card) */
  u32 index;      /* 0..15 */
};
struct direntry {
  char name[20];
  u32 attr;
  u32 size;
  struct direntry* next;
  u32 sector;
  u32 reserved;
};
/* Access-mode bits of open (the file control block's mode). */
#define FILE_READ 0x0001
#define FILE_WRITE 0x0002
#define FILE_NO_WAIT 0x0004 /* a read returns with what the device has */
/* Device flags: a character device moves its data through in_out; a
   terminal answers isatty. */
#define DEV_CHARACTER 0x01
#define DEV_TTY 0x02
/* The commands of in_out. */
#define TTY_IO_READ 1
#define TTY_IO_WRITE 2
/* A device's entry points; null entries are not supported by it. */
struct dcb {
  const char* name;      /* "cdrom", "bu", "tty" */
  u32 flags;
  u32 sector_size;
  const char* long_name;
  s32 (*init)(void);
  s32 (*open)(struct fcb* f, const char* path, u32 mode);
  s32 (*in_out)(struct fcb* f, u32 cmd);
  s32 (*close)(struct fcb* f);
  s32 (*ioctl)(struct fcb* f, u32 cmd, u32 arg);
  s32 (*read)(struct fcb* f, void* dst, u32 len);
  s32 (*write)(struct fcb* f, const void* src, u32 len);
  s32 (*erase)(struct fcb* f, const char* path);
  s32 (*undelete)(struct fcb* f, const char* path);
  struct direntry* (*firstfile)(struct fcb* f, const char* path, struct direntry* d);
  struct direntry* (*nextfile)(struct fcb* f, struct direntry* d);
  s32 (*format)(struct fcb* f);
  s32 (*chdir)(struct fcb* f, const char* path);
  s32 (*rename)(struct fcb* f1, const char* p1, struct fcb* f2, const char* p2);
  s32 (*remove)(void);
  s32 (*testdevice)(struct fcb* f, const char* path);
};
void files_init(void);  /* FCBs, DCBs, std_in/std_out on tty */
void flush_std_in_out(void);                              /* C(13h) */
/* read and write without the check of the caller's buffer, for the
   kernel's own buffers (cmd TTY_IO_READ or TTY_IO_WRITE). */
s32 file_transfer(s32 fd, void* buf, u32 len, u32 cmd);
s32 bios_open(const char* name, u32 mode);                 /* A(00h) */
s32 bios_lseek(s32 fd, s32 offset, u32 whence);           /* A(01h) */
s32 bios_read(s32 fd, void* dst, u32 len);                /* A(02h) */
s32 bios_write(s32 fd, const void* src, u32 len);         /* A(03h) */
s32 bios_close(s32 fd);                                   /* A(04h) */
s32 bios_ioctl(s32 fd, u32 cmd, u32 arg);                 /* A(05h) */
s32 bios_isatty(s32 fd);                                  /* A(07h) */
s32 bios_getc(s32 fd);                                    /* A(08h) */
s32 bios_putc(u32 c, s32 fd);                             /* A(09h) */
s32 bios_cd(const char* path);                            /* B(40h) */
s32 bios_format(const char* device);                      /* B(41h) */
struct direntry* bios_firstfile(const char* name, struct direntry* d); /* B(42h) */
struct direntry* bios_nextfile(struct direntry* d);       /* B(43h) */
s32 bios_rename(const char* from, const char* to);        /* B(44h) */
s32 bios_erase(const char* name);                         /* B(45h) */
s32 bios_undelete(const char* name);                      /* B(46h) */
s32 bios_add_device(const struct dcb* d);                 /* B(47h) */
s32 bios_del_device(const char* name);                    /* B(48h) */
void bios_print_devices(void);                            /* B(49h) */
u32 bios_get_errno(void);                                 /* B(54h) */
u32 bios_get_error(s32 fd);                               /* B(55h) */
s32 bios_testdevice(const char* name);                    /* B(59h) */
/* The last error of a file function (the kernel's own modules set it). */
extern u32 g_errno;

/* ---- cdrom.c and cdfs.c: the drive, the ISO 9660 file system ---- */
#define CD_SECTOR_BYTES 2048
void cd_init(void);             /* acknowledges the controller, enables its flags */
/* Returns once the drive holds a disc it can identify; an empty drive is
   polled for ever. Then selects double speed and 2,048-byte sectors. */
void cd_wait_for_disc(void);
/* Reads bytes from the sector at lba on to dest (word-aligned RAM); the
   last sector may be partial. 0 on success, -1 when the drive reports an
   error. */
s32 cd_read(u32 lba, u32 dest, u32 bytes);
s32 bios_cd_read_sector(u32 count, u32 lba, void* dst); /* A(A5h) */
s32 bios_cd_get_status(void);                           /* A(A6h) */
s32 bios_cd_get_lbn(const char* name);                  /* A(A4h) */
u32 bios_cd_async_seek_l(const u8* msf);                /* A(78h) */
u32 bios_cd_async_get_status(u8* dst);                  /* A(7Ch) */
u32 bios_cd_async_read_sector(u32 count, void* dst, u32 mode); /* A(7Eh) */
u32 bios_cd_async_set_mode(u32 mode);                   /* A(81h) */
u32 bios_96_init(void);                                 /* A(54h) A(71h) */
u32 bios_96_remove(void);                               /* A(56h) A(72h) */
u32 bios_enqueue_cd_intr(void);                         /* A(A2h) */
u32 bios_dequeue_cd_intr(void);                         /* A(A3h) */
extern const struct dcb g_cdrom_device;
/* Finds a file by its path below the root ("\DIR\FILE.EXT;1", "/" also
   separates; the current folder of cd plays no part); fills lba and size.
   0 found, 1 not found (or a folder), -1 read error, -2 no ISO 9660
   volume. */
s32 cdfs_find(const char* path, u32* lba, u32* size);

/* ---- sio.c: the controller and memory-card port ---- */
/* sio_exchange's result: the byte received, with these flags. */
#define SIO_ACKED 0x100     /* the device acknowledged: it wants the next byte */
#define SIO_NO_ANSWER 0x200 /* the port never finished the byte */
void sio_port_reset(void);  /* reset, 8 data bits at 250 kHz, nothing selected */
void sio_select(u32 slot);  /* slot 0 or 1 */
void sio_deselect(void);
/* Sends one byte and returns the one received; with want_ack, waits for the
   device's acknowledge (SIO_ACKED when it came). */
u32 sio_exchange(u32 byte, u32 want_ack);

/* ---- pad.c, card.c and cardfs.c: the pads and the memory cards ---- */
u32 init_pad(u8* buf1, u32 size1, u8* buf2, u32 size2); /* B(12h) */
u32 start_pad(void);                                     /* B(13h) */
u32 stop_pad(void);                                      /* B(14h) */
u32 pad_init2(u32 type, u32* button_dest, u32 a, u32 b); /* B(15h) */
u32 pad_dr(void);                                        /* B(16h) */
u32 init_card(u32 pad_enable);                           /* B(4Ah) */
u32 start_card(void);                                    /* B(4Bh) */
u32 stop_card(void);                                     /* B(4Ch) */
u32 card_info_subfunc(u32 port);                         /* B(4Dh) */
u32 card_write(u32 port, u32 sector, const void* src);   /* B(4Eh) */
u32 card_read(u32 port, u32 sector, void* dst);          /* B(4Fh) */
u32 new_card(void);                                      /* B(50h) */
u32 card_chan(void);                                     /* B(58h) */
u32 card_status(u32 slot);                               /* B(5Ch) */
u32 card_wait(u32 slot);                                 /* B(5Dh) */
u32 bu_init(void);                                       /* A(55h) A(70h) */
u32 card_info(u32 port);                                 /* A(ABh) */
u32 card_load(u32 port);                                 /* A(ACh) */
u32 card_auto(u32 flag);                                 /* A(ADh) */
u32 card_write_test(u32 port);                           /* A(AFh) */
u32 set_card_find_mode(u32 mode);                        /* C(1Ah) */
u32 get_card_find_mode(void);                            /* C(1Dh) */
extern const struct dcb g_card_device;
/* The pads' and cards' work of one VBlank interrupt: done once per
   exception, by the VBlank element or by the pad/card chain element. */
void pad_card_vblank(void);
extern u32 g_vblank_serviced;
/* Whether the pad/card chain element is in its chain (StartPAD2 or
   StartCARD2 put it there; StopPAD2 takes it out, stopping both). */
extern u32 g_pad_card_queued;
void pad_card_enqueue(void);
void pad_card_dequeue(void);
/* InitCARD2's flag: whether the pads are read with the cards. */
void pad_set_enable(u32 on);

/* card.c: one card command at a time per slot, either queued for the next
   VBlank (the work of the low-level calls and of asynchronous file access)
   or carried out at once with interrupts off (synchronous file access).
   Commands and their outcomes: */
#define CARD_CMD_READ 1
#define CARD_CMD_WRITE 2
#define CARD_CMD_INFO 3 /* the FLAG byte only */
#define CARD_CMD_ID 4   /* Get ID: the card's four size bytes into buf */
#define CARD_OK 0
#define CARD_NO_CARD 1     /* nothing answered in the slot (or, for the ID
                              command, the card does not know it) */
#define CARD_NEW_CARD 2    /* FLAG says the card was changed */
#define CARD_ERROR 3       /* a bad answer, checksum or end byte */
#define CARD_WRITE_ERROR 4 /* FLAG reports a failed earlier write */
#define CARD_SECTORS 0x400
#define CARD_SECTOR_BYTES 0x80
typedef void (*card_done_fn)(u32 slot, u32 outcome);
/* The slot a port names: 0x00 is slot 0, 0x10 slot 1; 0 for any other. */
u32 card_port_slot(u32 port, u32* slot);
/* Queues a command for the next VBlank; done runs there with the outcome
   (and may queue the next command). 0 when the slot already has one. */
u32 card_queue(u32 slot, u32 cmd, u32 sector, u8* buf, u32 ignore_flag, card_done_fn done);
/* Waits for the slot's queued commands, then carries the command out. */
u32 card_now(u32 slot, u32 cmd, u32 sector, u8* buf, u32 ignore_flag);
/* Returns once the slot has nothing queued. */
void card_wait_idle(u32 slot);
/* The VBlank part: one queued command. */
void card_vblank_service(void);
/* The FLAG byte of the slot's last command. */
u32 card_last_flag(u32 slot);
/* Whether a command found the card changed (FLAG bit 3, whoever sent it,
   also one that passed the bit) since the last call; clears that. */
u32 card_take_changed(u32 slot);

#endif
