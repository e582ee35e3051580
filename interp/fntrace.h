// The game-started flag.
#pragma once

extern "C" {
int fntrace_is_game_started(void);
}
