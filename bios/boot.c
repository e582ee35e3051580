/* The reset: memory control and cache set-up, the kernel's variables, the
   vectors and call tables in low RAM, the kernel services, the shell's
   intro; then the disc: SYSTEM.CNF (BOOT with its arguments, TCB, EVENT,
   STACK) or, without one, PSX.EXE; the boot file is loaded and started. A
   disc the kernel cannot boot gets a one-line reason on the TTY and ends
   the run with status 1. */
#include "kernel.h"

/* The longest BOOT value SYSTEM.CNF may hold, without its terminator. */
#define BOOT_PATH_MAX 127

struct bios_config g_config;

extern u32 __data_start[], __data_end[], __data_rom[], __bss_start[], __bss_end[];
void tables_init(void);
void shell_copy(void);
extern u32 shell_main(void);

/* The values the console's own ROM gives the memory control registers. */
static void set_up_memory_control(void) {
  io_write32(0x1F801010, 0x0013243F); /* BIOS ROM: 512 KiB, 8-bit */
  io_write32(0x1F801060, 0x00000B88); /* RAM size: 2 MiB */
  io_write32(0x1F801020, 0x00031125); /* common delays */
  io_write32(0x1F801000, 0x1F000000); /* expansion 1 base */
  io_write32(0x1F801004, 0x1F802000); /* expansion 2 base */
  io_write32(0x1F801008, 0x0013243F); /* expansion 1: 512 KiB, 8-bit */
  io_write32(0x1F801014, 0x200931E1); /* SPU */
  io_write32(0x1F801018, 0x00020843); /* CD-ROM */
  io_write32(0x1F80100C, 0x00003022); /* expansion 3 */
  io_write32(0x1F80101C, 0x00070777); /* expansion 2 */
  io_write32(0xFFFE0130, 0x0001E988); /* cache: instruction cache and scratchpad on */
}

static void copy_kernel_variables(void) {
  u32* to = __data_start;
  const u32* from = __data_rom;
  while (to < __data_end) *to++ = *from++;
  for (to = __bss_start; to < __bss_end; ++to) *to = 0;
}

/* A four-word stub at a call vector: lui t0, addiu t0, jr t0, nop. */
static void install_stub(u32 vector, u32 reg, void (*target)(void)) {
  volatile u32* v = (volatile u32*)vector;
  const u32 t = (u32)target;
  v[0] = 0x3C000000 | (reg << 16) | (((t + 0x8000) >> 16) & 0xFFFF);
  v[1] = 0x24000000 | (reg << 21) | (reg << 16) | (t & 0xFFFF);
  v[2] = 0x00000008 | (reg << 21);
  v[3] = 0;
}

void install_exception_handlers(void) {
  /* k0 = the entry; the console also keeps a copy of the stub at 0. */
  install_stub(BIOS_EXCEPTION_VECTOR, 26, bios_exception_entry);
  install_stub(0x80000000, 26, bios_exception_entry);
}

void init_call_vectors(void) {
  install_stub(BIOS_VECTOR_A, 8, bios_a0_dispatch);
  install_stub(BIOS_VECTOR_B, 8, bios_b0_dispatch);
  install_stub(BIOS_VECTOR_C, 8, bios_c0_dispatch);
}

static void set_up_low_ram(void) {
  volatile u32* tot = (volatile u32*)BIOS_TOT;
  u32 i;
  for (i = 0; i < BIOS_TOT_BYTES / 4; ++i) tot[i] = 0;
  for (i = 0; i < BIOS_COMMAND_LINE_BYTES / 4; ++i) ((volatile u32*)BIOS_COMMAND_LINE)[i] = 0;
  *(volatile u32*)BIOS_RAM_SIZE_WORD = 2;
  *(volatile u32*)0x80000064 = 0;
  *(volatile u32*)0x80000068 = 0xFF;
  init_call_vectors();
  install_exception_handlers();
  tables_init();
}

/* Brings every kernel service to its start state for the configuration
   (reset and SetConf). */
static void start_services(u32 events, u32 tcbs) {
  kmem_init();
  exc_init();
  ev_init(events);
  th_init(tcbs);
}

static void run_shell(void) {
  const volatile u32* from = (const volatile u32*)(BIOS_ROM_BASE + BIOS_SHELL_ROM_OFFSET);
  volatile u32* to = (volatile u32*)BIOS_SHELL_RAM;
  u32 i;
  for (i = 0; i < BIOS_SHELL_BYTES / 4; ++i) to[i] = from[i];
  bios_flush_cache();
  ((u32(*)(void))BIOS_ENTRY_SHELL)();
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

/* One "KEY = value" line of SYSTEM.CNF. */
struct cnf_line {
  const u8* value;
  u32 length;
};

/* Finds the first line whose key is exactly key; 1 with its value (the
   text after "=" up to the line end, blanks trimmed). */
static u32 cnf_value(const u8* text, u32 n, const char* key, struct cnf_line* out) {
  u32 at = 0;
  while (at < n) {
    u32 p = at, end;
    while (at < n && !is_line_end(text[at])) ++at;
    end = at;
    while (at < n && is_line_end(text[at])) ++at;
    while (p < end && is_blank(text[p])) ++p;
    if (!starts_with(text + p, end - p, key)) continue;
    p += bios_strlen(key);
    while (p < end && is_blank(text[p])) ++p;
    if (p >= end || text[p] != '=') continue; /* BOOT2 and the like */
    ++p;
    while (p < end && is_blank(text[p])) ++p;
    while (end > p && is_blank(text[end - 1])) --end;
    out->value = text + p;
    out->length = end - p;
    return 1;
  }
  return 0;
}

/* A hexadecimal value of SYSTEM.CNF; fallback when absent or malformed. */
static u32 cnf_hex(const u8* text, u32 n, const char* key, u32 fallback) {
  struct cnf_line l;
  u32 v = 0, i;
  if (!cnf_value(text, n, key, &l) || l.length == 0 || l.length > 8) return fallback;
  for (i = 0; i < l.length; ++i) {
    const u8 c = upper(l.value[i]);
    u32 d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return fallback;
    v = (v << 4) | d;
  }
  return v;
}

static void fail(const char* reason, const char* detail) __attribute__((noreturn));
static void fail(const char* reason, const char* detail) {
  kprintf("%s%s\n", reason, detail != NULL ? detail : "");
  bios_halt(1);
}

/* The boot file named by the BOOT line ("cdrom:\NAME.EXE;1 arguments"):
   the path goes to path, the arguments to the command line. 0 when the
   line is missing or does not name a cdrom: file. */
static u32 boot_path_of(const u8* text, u32 n, char* path) {
  struct cnf_line l;
  u32 length = 0, i;
  char* args = (char*)BIOS_COMMAND_LINE;
  if (!cnf_value(text, n, "BOOT", &l)) return 0;
  while (length < l.length && !is_blank(l.value[length])) ++length;
  if (length > BOOT_PATH_MAX || !starts_with(l.value, length, "CDROM:")) return 0;
  for (i = 0; i < length; ++i) path[i] = (char)l.value[i];
  path[length] = 0;
  while (length < l.length && is_blank(l.value[length])) ++length;
  for (i = 0; length + i < l.length && i < BIOS_COMMAND_LINE_BYTES - 1; ++i) args[i] = (char)l.value[length + i];
  args[i] = 0;
  return 1;
}

static u8 s_cnf[CD_SECTOR_BYTES];

void boot_disc(void) __attribute__((noreturn));

void boot_main(void) {
  set_up_memory_control();
  copy_kernel_variables();
  set_up_low_ram();
  g_config.tcb_count = 4;
  g_config.event_count = 16;
  g_config.stack_top = BIOS_DEFAULT_STACK;
  start_services(g_config.event_count, g_config.tcb_count);
  files_init();
  io_write32(I_MASK, 0);
  io_write32(I_STAT, 0);
  /* The vectors are in RAM now: exceptions go to 0x80000080. */
  cop0_set_sr(0);
  run_shell();
  boot_disc();
}

/* The disc part of the boot: waits for a disc, reads SYSTEM.CNF and starts
   the boot file. */
void boot_disc(void) {
  char path[BOOT_PATH_MAX + 1];
  u32 lba, size, cnf_bytes = 0;
  s32 r;
  cd_init();
  cd_wait_for_disc();

  r = cdfs_find("SYSTEM.CNF", &lba, &size);
  if (r == -1) fail("disc read error", NULL);
  if (r == -2) fail("the disc has no ISO 9660 volume", NULL);
  if (r == 0) {
    if (cd_read(lba, (u32)s_cnf, CD_SECTOR_BYTES) != 0) fail("disc read error", NULL);
    cnf_bytes = size < CD_SECTOR_BYTES ? size : CD_SECTOR_BYTES;
  }
  if (cnf_bytes == 0 || !boot_path_of(s_cnf, cnf_bytes, path)) {
    /* Without a usable SYSTEM.CNF the console boots PSX.EXE. */
    if (cnf_bytes != 0) kprintf("SYSTEM.CNF has no usable BOOT line; trying PSX.EXE\n");
    bios_strcpy(path, "cdrom:\\PSX.EXE;1");
    cnf_bytes = 0;
  }
  g_config.tcb_count = cnf_hex(s_cnf, cnf_bytes, "TCB", 4);
  g_config.event_count = cnf_hex(s_cnf, cnf_bytes, "EVENT", 16);
  g_config.stack_top = cnf_hex(s_cnf, cnf_bytes, "STACK", BIOS_DEFAULT_STACK);
  if (g_config.tcb_count == 0) g_config.tcb_count = 1;
  if (bios_set_conf(g_config.event_count, g_config.tcb_count, g_config.stack_top) == 0) {
    fail("SYSTEM.CNF asks for more threads and events than kernel memory holds", NULL);
  }
  bios_96_init();
  exec_boot_file(path);
}

/* _boot (A(A0h)): the kernel starts over and the boot file of the same
   SYSTEM.CNF runs again, without the intro (reset.S puts the stack back
   first). */
void boot_warm(void) {
  set_up_low_ram();
  start_services(g_config.event_count, g_config.tcb_count);
  files_init();
  io_write32(I_MASK, 0);
  io_write32(I_STAT, 0);
  bios_96_init();
  exec_boot_file(exec_boot_path());
}

u32 bios_set_conf(u32 events, u32 tcbs, u32 stack) {
  const u32 need = 4 * 8 + 4 + tcbs * TCB_BYTES + events * sizeof(struct evcb);
  if (tcbs == 0 || tcbs > 256 || events > 1024 || need > BIOS_KERNEL_HEAP_BYTES) return 0;
  g_config.tcb_count = tcbs;
  g_config.event_count = events;
  g_config.stack_top = stack;
  start_services(events, tcbs);
  return 1;
}

void bios_get_conf(u32* events, u32* tcbs, u32* stack) {
  if (events != NULL) *events = g_config.event_count;
  if (tcbs != NULL) *tcbs = g_config.tcb_count;
  if (stack != NULL) *stack = g_config.stack_top;
}

u32 bios_set_mem(u32 megabytes) {
  if (megabytes != 2 && megabytes != 8) return 0;
  io_write32(0x1F801060, megabytes == 8 ? 0x00000B88 : 0x00000888);
  *(volatile u32*)BIOS_RAM_SIZE_WORD = megabytes;
  return 1;
}
