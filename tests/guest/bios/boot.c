/* The boot: installs the BIOS call vectors and the kernel's event tables,
   runs the shell's intro, waits for a disc, finds the
   boot file that SYSTEM.CNF names, loads that PS-X EXE and starts it. A
   disc it cannot boot gets a one-line reason on the console and ends the
   program with exit code 1. */
#include "bios.h"
#include "cdrom.h"
#include "console.h"
#include "iso9660.h"

#define I_STAT 0x1F801070
#define IRQ_CDROM 0x04

/* The longest BOOT value SYSTEM.CNF may hold, without its terminator. */
#define BOOT_PATH_MAX 127

/* PS-X EXE header fields. */
#define EXE_HEADER_BYTES 2048
#define EXE_PC 0x10
#define EXE_GP 0x14
#define EXE_TEXT_ADDR 0x18
#define EXE_TEXT_SIZE 0x1C
#define EXE_BSS_ADDR 0x28
#define EXE_BSS_SIZE 0x2C
#define EXE_STACK_ADDR 0x30
#define EXE_STACK_SIZE 0x34

static void fail(const char* reason, const char* detail) __attribute__((noreturn));
static void fail(const char* reason, const char* detail) {
  console_puts("BOOTROM: ");
  console_puts(reason);
  if (detail != 0) console_puts(detail);
  console_putchar('\n');
  bootrom_exit(1);
}

/* A four-word stub at a call vector: lui t0, addiu t0, jr t0, nop. */
static void install_vector(u32 vector, u32 target) {
  volatile u32* v = (volatile u32*)vector;
  v[0] = 0x3C080000 | (((target + 0x8000) >> 16) & 0xFFFF);
  v[1] = 0x25080000 | (target & 0xFFFF);
  v[2] = 0x01000008;
  v[3] = 0;
}

static void set_up_kernel_area(void) {
  volatile u32* threads = (volatile u32*)BOOTROM_THREAD_TABLES;
  u32 i;
  install_vector(BOOTROM_VECTOR_A, BOOTROM_ENTRY_A_CALL);
  install_vector(BOOTROM_VECTOR_B, BOOTROM_ENTRY_B_CALL);
  install_vector(BOOTROM_VECTOR_C, BOOTROM_ENTRY_C_CALL);
  for (i = 0; i < BOOTROM_THREAD_TABLES_BYTES / 4; ++i) threads[i] = 0;
  events_reset();
}

/* Copies the shell from the ROM to its RAM home and runs its intro. */
static void run_shell(void) {
  const volatile u32* from = (const volatile u32*)(BOOTROM_BASE + BOOTROM_SHELL_ROM_OFFSET);
  volatile u32* to = (volatile u32*)BOOTROM_SHELL_RAM;
  u32 i;
  for (i = 0; i < BOOTROM_SHELL_BYTES / 4; ++i) to[i] = from[i];
  ((u32(*)(void))BOOTROM_ENTRY_SHELL)();
}

static u32 is_blank(u8 c) { return c == ' ' || c == '\t'; }
static u32 is_line_end(u8 c) { return c == '\r' || c == '\n' || c == 0; }
static u8 upper(u8 c) { return (c >= 'a' && c <= 'z') ? (u8)(c - 'a' + 'A') : c; }

static u32 starts_with(const u8* p, u32 n, const char* word) {
  u32 i;
  for (i = 0; word[i] != 0; ++i) {
    if (i >= n || upper(p[i]) != (u8)word[i]) return 0;
  }
  return 1;
}

/* Copies the value of the first "BOOT = cdrom:..." line of text[0..n) to
   path; 0 when there is none or its value is longer than BOOT_PATH_MAX. */
static u32 boot_path_of(const u8* text, u32 n, char* path) {
  u32 at = 0;
  while (at < n) {
    u32 p = at, length = 0;
    while (at < n && !is_line_end(text[at])) ++at;
    while (at < n && is_line_end(text[at])) ++at;
    while (p < at && is_blank(text[p])) ++p;
    if (!starts_with(text + p, at - p, "BOOT")) continue;
    p += 4;
    while (p < at && is_blank(text[p])) ++p;
    if (p >= at || text[p] != '=') continue; /* BOOT2 and the like */
    ++p;
    while (p < at && is_blank(text[p])) ++p;
    while (p + length < at && !is_blank(text[p + length]) && !is_line_end(text[p + length])) ++length;
    if (length > BOOT_PATH_MAX || !starts_with(text + p, length, "CDROM:")) return 0;
    for (u32 i = 0; i < length; ++i) path[i] = (char)text[p + i];
    path[length] = 0;
    return 1;
  }
  return 0;
}

/* Whether [addr, addr + size) is main RAM a program may occupy: KUSEG,
   KSEG0 or KSEG1, above the ROM's own RAM. */
static u32 program_ram(u32 addr, u32 size) {
  const u32 segment = addr >> 29;
  const u32 phys = addr & 0x1FFFFFFF;
  if (segment != 0 && segment != 4 && segment != 5) return 0;
  return phys >= BOOTROM_RESERVED_RAM && phys <= BOOTROM_RAM_BYTES && size <= BOOTROM_RAM_BYTES - phys;
}

static void zero_ram(u32 addr, u32 size) {
  const u32 end = addr + size;
  while (addr < end && (addr & 3) != 0) *(volatile u8*)addr++ = 0;
  while (end - addr >= 4) {
    *(volatile u32*)addr = 0;
    addr += 4;
  }
  while (addr < end) *(volatile u8*)addr++ = 0;
}

static void run_exe(const struct iso_entry* file) {
  const u8* header = (const u8*)BOOTROM_SECTOR_BUFFER;
  u32 pc, gp, text, text_size, bss, bss_size, stack;
  if (file->size < EXE_HEADER_BYTES) fail("boot file is not a PS-X EXE", 0);
  if (cd_read(file->lba, BOOTROM_SECTOR_BUFFER, EXE_HEADER_BYTES) != 0) fail("disc read error", 0);
  if (!starts_with(header, 8, "PS-X EXE")) fail("boot file is not a PS-X EXE", 0);
  pc = get_le32(header + EXE_PC);
  gp = get_le32(header + EXE_GP);
  text = get_le32(header + EXE_TEXT_ADDR);
  text_size = get_le32(header + EXE_TEXT_SIZE);
  bss = get_le32(header + EXE_BSS_ADDR);
  bss_size = get_le32(header + EXE_BSS_SIZE);
  stack = get_le32(header + EXE_STACK_ADDR);
  stack = stack != 0 ? stack + get_le32(header + EXE_STACK_SIZE) : BOOTROM_DEFAULT_STACK;
  if (text_size > file->size - EXE_HEADER_BYTES) fail("boot file is shorter than its header says", 0);
  if ((text & 3) != 0 || !program_ram(text, text_size) || (bss_size != 0 && !program_ram(bss, bss_size))) {
    fail("boot file does not fit in RAM", 0);
  }
  if ((pc & 3) != 0 || !program_ram(pc, 4)) fail("boot file entry point is outside RAM", 0);
  if (cd_read(file->lba + 1, text, text_size) != 0) fail("disc read error", 0);
  zero_ram(bss, bss_size);
  /* The commands of the boot raised the CD-ROM interrupt; a program that
     enables interrupts must not take that stale one. */
  io_write32(I_STAT, ~(u32)IRQ_CDROM);
  bootrom_exec(pc, gp, stack);
}

void boot_main(void) {
  struct iso_entry root, cnf, exe;
  char path[BOOT_PATH_MAX + 1];
  s32 r;
  console_reset();
  set_up_kernel_area();
  run_shell();
  cd_init();
  cd_wait_for_disc();

  r = iso_root(&root);
  if (r == ISO_READ_ERROR) fail("disc read error", 0);
  if (r != ISO_FOUND) fail("the disc has no ISO 9660 volume", 0);
  r = iso_find(&root, "SYSTEM.CNF", 10, &cnf);
  if (r == ISO_READ_ERROR) fail("disc read error", 0);
  if (r != ISO_FOUND || cnf.is_dir) fail("SYSTEM.CNF not found", 0);
  if (cd_read(cnf.lba, BOOTROM_SECTOR_BUFFER, CD_SECTOR_BYTES) != 0) fail("disc read error", 0);
  if (!boot_path_of((const u8*)BOOTROM_SECTOR_BUFFER, cnf.size < CD_SECTOR_BYTES ? cnf.size : CD_SECTOR_BYTES,
                    path)) {
    fail("SYSTEM.CNF has no BOOT line", 0);
  }
  r = iso_find_path(&root, path + 6, &exe);
  if (r == ISO_READ_ERROR) fail("disc read error", 0);
  if (r != ISO_FOUND) fail("boot file not found: ", path);
  run_exe(&exe);
}
