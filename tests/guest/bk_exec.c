/* Programs started by the kernel: LoadTest's header, Load and Exec of a
   program linked high in RAM (its header's stack, no stack, a stack of the
   caller's choosing; its zero-filled area; its arguments and return), then
   LoadExec of a second program twice (with a stack given, and with none,
   which takes SYSTEM.CNF's) and of a file the disc does not hold, after
   each of which the kernel starts this boot file again. A word above both
   programs counts the starts. */
#include "bios_kernel.h"

#define STARTS (*(volatile u32*)0x80180000)
#define STARTS_MAGIC 0x42450000
/* What the high program leaves: its a0, a1, sp and the first word of its
   zero-filled area. */
#define HIGH_MAILBOX ((volatile u32*)0x80170000)

/* A zero-filled area reaching past the padded image the file holds: its
   last word is zero again only if the kernel zero-fills on every start. */
static u32 g_bss_area[1024];
#define g_bss_word g_bss_area[1023]

static void header_line(const struct bk_exec_header* h) {
  const u32* w = (const u32*)h;
  bk_s("header");
  for (u32 i = 0; i < 10; ++i) {
    bk_s(" ");
    bk_x(w[i], 8);
  }
  bk_nl();
}

static u32 current_sp(void) {
  u32 sp;
  __asm__ volatile("move %0, $sp" : "=r"(sp));
  return sp;
}

/* want_sp 0: the program runs on this caller's stack. */
static void exec_line(const char* what, struct bk_exec_header* h, u32 want_sp) {
  const u32 caller_sp = current_sp();
  u32 r;
  if (want_sp == 0) want_sp = caller_sp;
  /* The zero-filled area is dirty before each start. */
  for (u32 i = 0; i < h->b_size; i += 4) *(volatile u32*)(h->b_addr + i) = 0x55555555;
  r = bk_exec(h, 7, 9);
  bk_s(what);
  bk_s(" exec ");
  bk_d((s32)r);
  bk_s(" a0 ");
  bk_d((s32)HIGH_MAILBOX[0]);
  bk_s(" a1 ");
  bk_d((s32)HIGH_MAILBOX[1]);
  bk_s(HIGH_MAILBOX[2] == want_sp ? " sp ok" : " sp BAD");
  bk_s(" bss ");
  bk_x(HIGH_MAILBOX[3], 8);
  bk_nl();
}

static void first_start(void) {
  struct bk_exec_header h;
  bk_s("first start\n");
  bk_s("LoadTest ");
  bk_d((s32)bk_load_test("cdrom:\\BK_HIGH.EXE;1", &h));
  bk_nl();
  header_line(&h);
  bk_s("Load ");
  bk_d((s32)bk_load("cdrom:\\BK_HIGH.EXE;1", &h));
  /* The high program's first instruction: lui t0, 0x8017. */
  bk_s(*(volatile u32*)h.t_addr == 0x3C088017 ? " text ok" : " text BAD");
  bk_nl();
  exec_line("header stack", &h, h.s_addr + h.s_size);
  bk_s("saved ");
  bk_s(h.saved_ra != 0 && h.saved_sp != 0 ? "ra sp" : "BAD");
  bk_nl();
  h.s_addr = 0x801D0000;
  h.s_size = 0x100;
  exec_line("given stack", &h, 0x801D0100);
  h.s_addr = 0;
  h.s_size = 0;
  exec_line("no stack", &h, 0);
  g_bss_word = 1;
  STARTS = STARTS_MAGIC | 1;
  bk_load_exec("cdrom:\\bk_child.exe", 0x801C0000, 0x80);
  bk_s("LoadExec returned\n");
}

int main(int a0, int a1) {
  const u32 starts = (STARTS & 0xFFFF0000) == STARTS_MAGIC ? STARTS & 0xFFFF : 0;
  if (starts == 0) {
    first_start();
    return 1;
  }
  bk_s("start ");
  bk_d((s32)starts + 1);
  bk_s(" a0 ");
  bk_d(a0);
  bk_s(" a1 ");
  bk_d(a1);
  bk_s(" bss ");
  bk_d((s32)g_bss_word);
  bk_nl();
  if (starts < 3) {
    g_bss_word = 2;
    STARTS = STARTS_MAGIC | (starts + 1);
    bk_load_exec(starts == 1 ? "cdrom:\\BK_CHILD.EXE;1" : "cdrom:\\NOPE.EXE", 0, 0);
    bk_s("LoadExec returned\n");
    return 1;
  }
  STARTS = 0;
  bk_s("done\n");
  return 0;
}
