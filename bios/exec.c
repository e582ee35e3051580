/* Programs: PS-X EXE files loaded through the file functions (LoadTest,
   Load), started with Exec, LoadExec, and the boot file of the disc.
   Every header is checked before anything is written: the text and its
   zero-filled area must lie in user RAM (above the kernel's 64 KiB), the
   entry point too, and the file must hold the text its header promises. */
#include "kernel.h"

#define EXE_HEADER_BYTES 2048

static char s_boot_path[128];
/* The kernel's stack frame while a program started by bios_call_program
   runs (reset.S). */
u32 g_program_return_sp;
static u8 s_header[EXE_HEADER_BYTES];

/* Whether [addr, addr + size) is RAM a program may occupy: KUSEG, KSEG0 or
   KSEG1, above the kernel's RAM and inside the 2 MiB. */
static u32 program_ram(u32 addr, u32 size) {
  const u32 segment = addr >> 29;
  const u32 phys = addr & 0x1FFFFFFF;
  if (segment != 0 && segment != 4 && segment != 5) return 0;
  return phys >= BIOS_USER_RAM && phys <= BIOS_RAM_BYTES && size <= BIOS_RAM_BYTES - phys;
}

u32 ram_range_ok(u32 addr, u32 size) {
  const u32 segment = addr >> 29;
  const u32 phys = addr & 0x1FFFFFFF;
  if (segment != 0 && segment != 4 && segment != 5) return 0;
  return phys <= BIOS_RAM_BYTES && size <= BIOS_RAM_BYTES - phys;
}

/* Why a header cannot be loaded, or null when it can. */
static const char* header_problem(const struct exec_header* h, u32 file_size) {
  if (h->t_size > file_size - EXE_HEADER_BYTES) return "is shorter than its header says";
  if ((h->t_addr & 3) != 0 || !program_ram(h->t_addr, h->t_size)) return "does not fit in RAM";
  if (h->b_size != 0 && !program_ram(h->b_addr, h->b_size)) return "does not fit in RAM";
  if ((h->pc0 & 3) != 0 || !program_ram(h->pc0, 4)) return "has its entry point outside RAM";
  return NULL;
}

/* Opens name and reads its header; the header's fields from pc0 on go to
   h. Returns the open file (>= 0), or -1 after printing why (when quiet
   is 0). */
static s32 open_exe(const char* name, struct exec_header* h, const char** why) {
  s32 fd = bios_open(name, 1);
  s32 size;
  *why = NULL;
  if (fd < 0) {
    *why = "not found";
    return -1;
  }
  size = bios_lseek(fd, 0, 2);
  bios_lseek(fd, 0, 0);
  if (size < EXE_HEADER_BYTES || bios_read(fd, s_header, EXE_HEADER_BYTES) != EXE_HEADER_BYTES ||
      bios_memcmp(s_header, "PS-X EXE", 8) != 0) {
    *why = "is not a PS-X EXE";
  } else {
    bios_memcpy(h, s_header + 0x10, 0x3C);
    *why = header_problem(h, (u32)size);
  }
  if (*why != NULL) {
    bios_close(fd);
    return -1;
  }
  return fd;
}

u32 bios_load_test(const char* name, struct exec_header* h) {
  const char* why;
  const s32 fd = open_exe(name, h, &why);
  if (fd < 0) return 0;
  bios_close(fd);
  return 1;
}

/* Loads the text of an opened file; 1 when it all arrived. */
static u32 load_text(s32 fd, const struct exec_header* h) {
  const u32 ok = h->t_size == 0 || (u32)bios_read(fd, (void*)h->t_addr, h->t_size) == h->t_size;
  bios_close(fd);
  bios_flush_cache();
  return ok;
}

u32 bios_load(const char* name, struct exec_header* h) {
  const char* why;
  const s32 fd = open_exe(name, h, &why);
  if (fd < 0) return 0;
  return load_text(fd, h);
}

u32 bios_exec(struct exec_header* h, u32 a0, u32 a1) {
  u32 sp;
  if (h->b_size != 0) bios_memset((void*)h->b_addr, 0, h->b_size);
  __asm__ volatile("move %0, $sp" : "=r"(sp));
  if (h->s_addr != 0) sp = h->s_addr + h->s_size;
  bios_call_program(h->pc0, h->gp0, sp, a0, a1);
  return 1;
}

/* The stack a program gets: its header's, else SYSTEM.CNF's. */
static void choose_stack(struct exec_header* h, u32 stack_top) {
  if (h->s_addr == 0) {
    h->s_addr = stack_top != 0 ? stack_top : BIOS_DEFAULT_STACK;
    h->s_size = 0;
  }
}

void exec_boot_file(const char* path) {
  struct exec_header h;
  const char* why;
  s32 fd;
  u32 v0;
  if (path != s_boot_path) bios_strncpy(s_boot_path, path, sizeof s_boot_path - 1);
  fd = open_exe(s_boot_path, &h, &why);
  if (fd < 0) {
    if (why[0] == 'n') kprintf("boot file not found: %s\n", s_boot_path);
    else kprintf("boot file %s %s\n", s_boot_path, why);
    bios_halt(1);
  }
  if (!load_text(fd, &h)) {
    kprintf("disc read error loading %s\n", s_boot_path);
    bios_halt(1);
  }
  choose_stack(&h, g_config.stack_top);
  /* The commands of the boot raised the CD-ROM interrupt; a program that
     enables interrupts must not take that stale one. */
  io_write32(I_STAT, ~(u32)IRQ_CDROM);
  sys_exit_critical();
  v0 = bios_call_program(h.pc0, h.gp0, h.s_addr + h.s_size, 1, 0);
  /* A boot program that returns ends the run with its result. */
  bios_halt(v0);
}

void bios_load_exec(const char* name, u32 stack_base, u32 stack_offset) {
  struct exec_header h;
  const char* why;
  const s32 fd = open_exe(name, &h, &why);
  if (fd >= 0 && load_text(fd, &h)) {
    h.s_addr = stack_base;
    h.s_size = stack_offset;
    choose_stack(&h, g_config.stack_top);
    sys_exit_critical();
    bios_exec(&h, 1, 0);
  } else {
    kprintf("LoadExec: %s %s\n", name != NULL ? name : "<NULL>", why != NULL ? why : "could not be read");
  }
  /* As on the console, the boot file starts again. */
  exec_boot_file(s_boot_path);
}

const char* exec_boot_path(void) { return s_boot_path; }

void bios_exit(u32 code) { bios_halt(code); }

u32 bios_get_sys_sp(void) { return BIOS_EXCEPTION_STACK_TOP; }
