/* The game's own mods end to end: lays out the parts of the game's memory
   map the mods watch (the TITLE module's signature, the title state
   machine in state 51, a fresh game in the progress block), waits for
   VBlanks (polled in I_STAT) and prints what the mods changed:
   S the title state, L the level byte, N the lives byte, T the tick rate
   stored by a copy of the game's tick store at 0x800211E8. Then it plays a
   short run (the ENGINE1 module, lives, deaths, letters, energy, cheats)
   for the event log. */
#include "guest.h"

#define W(a) (*(volatile u32*)(a))
#define B(a) (*(volatile u8*)(a))
#define H(a) (*(volatile u16*)(a))
#define I_STAT W(0x1F801070)

#define TITLE_SIGNATURE 0x80054178
#define ENGINE1_SIGNATURE 0x8003FD90
#define TITLE_HANDLER 0x80065C78
#define TITLE_STATE 0x80065C7C
#define LEVEL 0x80035048
#define LIVES 0x80035054
#define DEATHS 0x80035055
#define LETTERS 0x80035064
#define ENERGY 0x8003506C
#define CHEATS 0x80035078
#define TICK_CODE 0x800211E0
#define TICK_RATE 0x800779AC

/* Initialised data that stretches the program image past the tick store,
   so that the copied code lies in the program's text and is interpreted. */
u32 image_pad[0x4800] = {1};

static __attribute__((noinline)) void wait_vblank(void) {
  I_STAT = ~1u;
  while ((I_STAT & 1) == 0) {
  }
}

static void wait_vblanks(int n) {
  for (int i = 0; i < n; ++i) wait_vblank();
}

static void line(const char* tag, u32 v) {
  guest_puts(tag);
  guest_puthex(v);
  guest_putchar('\n');
}

int main(void) {
  for (u32 a = 0x80035048; a < 0x8003507C; a += 4) W(a) = 0;
  W(ENGINE1_SIGNATURE) = 0;
  W(TITLE_SIGNATURE) = 0x8F843ACC;
  W(TITLE_HANDLER) = 0x8003EF94;
  W(TITLE_STATE) = 51;
  B(LEVEL) = 1;
  wait_vblanks(4);
  line("S ", W(TITLE_STATE));
  line("L ", B(LEVEL));
  line("N ", B(LIVES));

  /* The game's tick store: lui at, 0x8007; li v0, 50; sw v0, 0x79ac(at). */
  W(TICK_CODE + 0) = 0x3C018007;
  W(TICK_CODE + 4) = 0x24020032;
  W(TICK_CODE + 8) = 0xAC2279AC;
  W(TICK_CODE + 12) = 0x03E00008;
  W(TICK_CODE + 16) = 0;
  ((void (*)(void))TICK_CODE)();
  line("T ", W(TICK_RATE));

  /* A short run. */
  W(TITLE_SIGNATURE) = 0;
  W(ENGINE1_SIGNATURE) = 0x8F842914;
  B(LEVEL) = 2;
  B(LIVES) = 3;
  wait_vblank();
  B(LIVES) = 2;
  B(DEATHS) = 1;
  H(LETTERS) = 0x25;
  wait_vblank();
  H(ENERGY) = 10;
  wait_vblank();
  H(ENERGY) = 4;
  W(CHEATS) = 0x80000001;
  wait_vblank();
  return 0;
}
