// The single fatal stop.
#pragma once

extern "C" {
// Records the reason ("(fatal)" when null), writes the exit report and the
// fatal freeze dump, then ends the program with status 1 or, while the debug
// server listens, keeps serving it for post-mortem queries until the debug
// command quit or a soft-exit signal ends the program, with status 1 too.
[[noreturn]] void psx_fatal_halt(const char* reason);
}
