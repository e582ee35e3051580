/* Programs: PS-X EXE files loaded through the file functions (LoadTest,
   Load), started with Exec, LoadExec, and the boot file of the disc.
   Every header is checked before anything is written: the text and its
   zero-filled area must lie in user RAM (above the kernel's 64 KiB), the
   entry point too, and the file must hold the text its header promises.

   Exec keeps what it needs to come back (the caller's ra, sp, fp, gp and
   s0-s7, the header and the two arguments) in a record of the kernel's own,
   one per nesting level, and copies the caller's s0, gp, fp, sp and ra into
   the header's reserved words as the console does: a program may use any
   stack, the caller's too. LoadExec never returns to its caller: it moves
   to the kernel's boot stack, runs the program and then starts the boot
   file again. */
#include "kernel.h"

#define EXE_HEADER_BYTES 2048
/* How deep Exec calls may nest. */
#define EXEC_DEPTH 8
#define STRINGIFY(x) #x
#define TEXT_OF(x) STRINGIFY(x)
/* The longest name LoadExec takes, with its ";1" and terminator. */
#define LOAD_EXEC_NAME 128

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

static u32 header_buffer_ok(const struct exec_header* h) {
  return h != NULL && ((u32)h & 3) == 0 && ram_range_ok((u32)h, sizeof *h);
}

u32 bios_load_test(const char* name, struct exec_header* h) {
  const char* why;
  s32 fd;
  if (!header_buffer_ok(h)) return 0;
  fd = open_exe(name, h, &why);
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
  s32 fd;
  if (!header_buffer_ok(h)) return 0;
  fd = open_exe(name, h, &why);
  if (fd < 0) return 0;
  return load_text(fd, h);
}

/* Exec's records: ra, sp, fp, gp, s0-s7, the header, the two arguments
   (16 words each); g_exec_depth of them are in use. */
u32 g_exec_frames[EXEC_DEPTH][16];
u32 g_exec_depth;
u32 exec_prepare(struct exec_header* h);

/* Exec's checks and preparation, called by bios_exec (below) with the
   caller's registers in the newest record: the header must lie in RAM with
   its entry point and zero-filled area in user RAM. Fills the header's
   reserved words, zero-fills the area and returns the program's sp (the
   header's stack base + offset, or the caller's sp when the base is 0), or
   0 when the header cannot be started. */
u32 exec_prepare(struct exec_header* h) {
  const u32* rec = g_exec_frames[g_exec_depth - 1];
  if (!header_buffer_ok(h) || (h->pc0 & 3) != 0 || !program_ram(h->pc0, 4)) return 0;
  if (h->b_size != 0 && !program_ram(h->b_addr, h->b_size)) return 0;
  h->saved_ra = rec[0];
  h->saved_sp = rec[1];
  h->saved_fp = rec[2];
  h->saved_gp = rec[3];
  h->saved_s0 = rec[4];
  if (h->b_size != 0) bios_memset((void*)h->b_addr, 0, h->b_size);
  return h->s_addr != 0 ? h->s_addr + h->s_size : rec[1];
}

/* bios_exec(h, a0, a1): pushes a record, lets exec_prepare check the
   header, starts the program at pc0 with its gp, sp = fp and the two
   arguments, and once it returns gives the caller its registers back with
   v0 = 1 (v0 = 0 when the header cannot be started or Exec nests too
   deep). */
__asm__(
    ".pushsection .text\n"
    ".set push\n"
    ".set noreorder\n"
    ".globl bios_exec\n"
    ".type bios_exec, @function\n"
    "bios_exec:\n"
    "  la $t0, g_exec_depth\n"
    "  lw $t1, 0($t0)\n"
    "  nop\n"
    "  sltiu $t2, $t1, " TEXT_OF(EXEC_DEPTH) "\n"
    "  beqz $t2, 3f\n"
    "  sll $t2, $t1, 6\n"
    "  la $t3, g_exec_frames\n"
    "  addu $t3, $t3, $t2\n"
    "  addiu $t1, $t1, 1\n"
    "  sw $t1, 0($t0)\n"
    "  sw $ra, 0($t3)\n"
    "  sw $sp, 4($t3)\n"
    "  sw $fp, 8($t3)\n"
    "  sw $gp, 12($t3)\n"
    "  sw $s0, 16($t3)\n"
    "  sw $s1, 20($t3)\n"
    "  sw $s2, 24($t3)\n"
    "  sw $s3, 28($t3)\n"
    "  sw $s4, 32($t3)\n"
    "  sw $s5, 36($t3)\n"
    "  sw $s6, 40($t3)\n"
    "  sw $s7, 44($t3)\n"
    "  sw $a0, 48($t3)\n"
    "  sw $a1, 52($t3)\n"
    "  sw $a2, 56($t3)\n"
    "  move $s0, $t3\n"
    "  jal exec_prepare\n"
    "  addiu $sp, $sp, -24\n"
    "  addiu $sp, $sp, 24\n"
    "  beqz $v0, 2f\n"
    "  move $t3, $s0\n"
    "  lw $t0, 48($t3)\n"
    "  lw $a0, 52($t3)\n"
    "  lw $a1, 56($t3)\n"
    "  lw $t9, 0($t0)\n"
    "  lw $gp, 4($t0)\n"
    "  move $sp, $v0\n"
    "  jalr $t9\n"
    "  move $fp, $v0\n"
    /* Back from the program: every register but the records is its. */
    "  la $t0, g_exec_depth\n"
    "  lw $t1, 0($t0)\n"
    "  nop\n"
    "  addiu $t1, $t1, -1\n"
    "  sll $t2, $t1, 6\n"
    "  la $t3, g_exec_frames\n"
    "  addu $t3, $t3, $t2\n"
    "  b 1f\n"
    "  li $v0, 1\n"
    "2:\n"
    "  la $t0, g_exec_depth\n"
    "  lw $t1, 0($t0)\n"
    "  nop\n"
    "  addiu $t1, $t1, -1\n"
    "  move $v0, $zero\n"
    "1:\n"
    "  sw $t1, 0($t0)\n"
    "  lw $ra, 0($t3)\n"
    "  lw $sp, 4($t3)\n"
    "  lw $fp, 8($t3)\n"
    "  lw $gp, 12($t3)\n"
    "  lw $s0, 16($t3)\n"
    "  lw $s1, 20($t3)\n"
    "  lw $s2, 24($t3)\n"
    "  lw $s3, 28($t3)\n"
    "  lw $s4, 32($t3)\n"
    "  lw $s5, 36($t3)\n"
    "  lw $s6, 40($t3)\n"
    "  lw $s7, 44($t3)\n"
    "  jr $ra\n"
    "  nop\n"
    "3:\n"
    "  jr $ra\n"
    "  move $v0, $zero\n"
    ".size bios_exec, .-bios_exec\n"
    ".set pop\n"
    ".popsection\n");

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
  /* A boot file started again (after LoadExec) finds its zero-filled area
     as zero as the first time. */
  if (h.b_size != 0) bios_memset((void*)h.b_addr, 0, h.b_size);
  /* The commands of the boot raised the CD-ROM interrupt; a program that
     enables interrupts must not take that stale one. */
  io_write32(I_STAT, ~(u32)IRQ_CDROM);
  sys_exit_critical();
  v0 = bios_call_program(h.pc0, h.gp0, h.s_addr + h.s_size, 1, 0);
  /* A boot program that returns ends the run with its result. */
  bios_halt(v0);
}

/* LoadExec's copy of the name: the device part as given, the rest in
   upper case, ";1" appended when it names no version. 0 when it is too
   long. */
static u32 load_exec_name(char* out, const char* name) {
  u32 n = 0, colon = 0, version = 0;
  for (; name[n] != 0; ++n) {
    if (n >= LOAD_EXEC_NAME - 3) return 0;
    out[n] = colon ? (char)bios_toupper((u8)name[n]) : name[n];
    if (name[n] == ':') colon = 1;
    if (colon && name[n] == ';') version = 1;
  }
  out[n] = 0;
  if (!version) bios_strcat(out, ";1");
  return 1;
}

static char s_load_exec_name[LOAD_EXEC_NAME];
static struct exec_header s_load_exec_header;

/* The rest of LoadExec, on the kernel's boot stack. */
void load_exec_main(const char* name, u32 stack_base, u32 stack_offset) __attribute__((noreturn));
void load_exec_main(const char* name, u32 stack_base, u32 stack_offset) {
  struct exec_header* h = &s_load_exec_header;
  const char* why = "not found";
  s32 fd = -1;
  /* Whatever called LoadExec is left for good, Exec records included. */
  g_exec_depth = 0;
  if (name != NULL && !load_exec_name(s_load_exec_name, name)) why = "has a name too long";
  else if (name != NULL) fd = open_exe(s_load_exec_name, h, &why);
  if (fd >= 0 && load_text(fd, h)) {
    h->s_addr = stack_base;
    h->s_size = stack_offset;
    choose_stack(h, g_config.stack_top);
    sys_exit_critical();
    bios_exec(h, 1, 0);
  } else {
    kprintf("LoadExec: %s %s\n", name != NULL ? name : "<NULL>", why != NULL ? why : "could not be read");
  }
  /* As on the console, the boot file starts again. */
  exec_boot_file(s_boot_path);
}

/* bios_load_exec(name, stack_base, stack_offset): moves to the boot stack,
   which nothing needs any more once the boot file runs, and goes on in
   load_exec_main; the program may then use any stack. */
__asm__(
    ".pushsection .text\n"
    ".set push\n"
    ".set noreorder\n"
    ".globl bios_load_exec\n"
    ".type bios_load_exec, @function\n"
    "bios_load_exec:\n"
    "  lui $sp, %hi(" TEXT_OF(BIOS_BOOT_STACK_TOP) ")\n"
    "  j load_exec_main\n"
    "  addiu $sp, $sp, %lo(" TEXT_OF(BIOS_BOOT_STACK_TOP) ")\n"
    ".size bios_load_exec, .-bios_load_exec\n"
    ".set pop\n"
    ".popsection\n");

const char* exec_boot_path(void) { return s_boot_path; }

void bios_exit(u32 code) { bios_halt(code); }

u32 bios_get_sys_sp(void) { return BIOS_EXCEPTION_STACK_TOP; }
