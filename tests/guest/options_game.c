/* A game with one option of its own: a byte at a fixed RAM address (outside
   the program, so loading the program leaves it alone). It prints the value
   it finds when it starts, raises it by one and ends; the host keeps the
   value across runs as a persistent game option (game_options.toml,
   tests/startup/game_options_apply_test.cpp). */
#include "bios_calls.h"

BIOS_CALL(printf, 0xA0, 0x3F);
int printf(const char* fmt, ...);

#define OPTION (*(volatile u8*)0x800F0000)

int main(void) {
  const u32 level = OPTION;
  printf("option level %d\n", (int)level);
  OPTION = (u8)(level + 1);
  return 0;
}
