/* The BIOS's pads: InitPAD2 and StartPAD2 have the kernel read both
   controller ports at every VBlank into the program's buffers; the program
   prints what arrived (status, ID, buttons) for port 1, where the test
   holds a button, and port 2, where no pad is plugged. Then the old
   interface (PAD_init2 storing PAD_dr's word), the pads read while the
   program handles VBlank itself (ChangeClearRCnt(3, 0)), StopPAD2, and the
   calls' refusals. */
#include "bios_cards.h"

#define InitPAD2(b1, s1, b2, s2) B4(0x12, b1, s1, b2, s2)
#define StartPAD2() B0(0x13)
#define StopPAD2() B0(0x14)
#define PAD_init2(type, dest) B4(0x15, type, dest, 0, 0)
#define PAD_dr() B0(0x16)
#define ChangeClearRCnt(t, flag) C2(0x0A, t, flag)

static u8 g_pad1[0x22], g_pad2[0x22];
static volatile u32 g_word;

static void print_buffer(const char* name, const u8* b, u32 n) {
  guest_puts(name);
  for (u32 i = 0; i < n; ++i) {
    guest_putchar(' ');
    bk_x(b[i], 2);
  }
  guest_putchar('\n');
}

int main(void) {
  for (u32 i = 0; i < sizeof g_pad1; ++i) g_pad1[i] = g_pad2[i] = 0xEE;
  line_hex("InitPAD2", InitPAD2(g_pad1, sizeof g_pad1, g_pad2, sizeof g_pad2), 1);
  /* InitPAD2 clears the buffers; nothing is read before StartPAD2. */
  print_buffer("cleared", g_pad1, 4);
  line_hex("StartPAD2", StartPAD2(), 1);
  vblank_open();
  vblank_wait(3);
  print_buffer("port1", g_pad1, 6);
  print_buffer("port2", g_pad2, 4);

  /* Stopped: the buffers keep what they have. */
  line_hex("StopPAD2", StopPAD2(), 1);
  g_pad1[0] = 0x55;
  vblank_wait(2);
  line_hex("stopped status", g_pad1[0], 2);

  /* The old interface: its own buffers, the word stored every VBlank. */
  g_word = 0x12345678;
  line_hex("PAD_init2", PAD_init2(0x20000001, &g_word), 1);
  vblank_wait(3);
  line_hex("word", g_word, 8);
  line_hex("PAD_dr", PAD_dr(), 8);

  /* The program takes VBlank over: the pad/card element still reads the
     pads and acknowledges the interrupt (the program would hang on it
     otherwise). */
  line_hex("InitPAD2 again", InitPAD2(g_pad1, sizeof g_pad1, g_pad2, sizeof g_pad2), 1);
  StartPAD2();
  line_hex("ChangeClearRCnt", ChangeClearRCnt(3, 0), 1);
  vblank_wait(3);
  print_buffer("own vblank", g_pad1, 4);
  ChangeClearRCnt(3, 1);

  /* Refusals: a null or out-of-RAM buffer, a wrong PAD_init2 type or
     place. */
  line_hex("null buffer", InitPAD2(0, 0x22, g_pad2, 0x22), 1);
  line_hex("past RAM", InitPAD2(g_pad1, 0x22, 0x801FFFF0, 0x22), 1);
  line_hex("bad type", PAD_init2(0x10000000, &g_word), 1);
  line_hex("bad place", PAD_init2(0x20000000, 0x1F800000), 1);
  return 0;
}
