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

// Recording rings and debug-server hooks: nothing is recorded, the debug
// server is not started.
#include "diag/debug_server.h"
#include "diag/event_ring.h"
#include "diag/rings.h"

extern "C" {
volatile int g_exec_phase = 0;
uint32_t g_debug_current_func_addr = 0;
CPUState* debug_cpu_ptr = nullptr;
void gpu_timeline_note(int, uint32_t, uint32_t) {}
void event_ring_record(uint32_t, uint32_t) {}
void event_ring_record_aux(uint32_t, uint32_t, uint32_t) {}
}
