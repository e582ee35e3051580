// Stand-ins for the diagnostics subsystem until it is built.
//
// The fatal stop prints its reason and exits with status 1; the crash trace,
// freeze dump and debug-server post-mortem mode come with the diagnostics.
#include <cstdio>
#include <cstdlib>

#include "diag/fatal.h"

extern "C" [[noreturn]] void psx_fatal_halt(const char* reason) {
  std::fflush(stdout);
  std::fprintf(stderr, "velkarion: fatal: %s\n", reason != nullptr ? reason : "(no reason)");
  std::fflush(stderr);
  std::exit(1);
}

// Recording rings: nothing is recorded until the diagnostics are built.
#include "diag/rings.h"

extern "C" {
volatile int g_exec_phase = 0;
void gpu_timeline_note(int, uint32_t, uint32_t) {}
void event_ring_record_aux(int, int, int32_t) {}
}
