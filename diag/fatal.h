// The single fatal stop.
#pragma once

extern "C" {
// Records the reason, reports it and ends the program with status 1.
[[noreturn]] void psx_fatal_halt(const char* reason);
}
