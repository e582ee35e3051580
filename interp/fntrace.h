// The game-started flag.
#pragma once

#include <cstdint>

extern "C" {
int fntrace_is_game_started(void);
// Notes every dispatched guest address (game-start detection, dispatch hook).
void fntrace_record(uint32_t addr);
}
