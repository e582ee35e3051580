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

// Debug server, event ring and card watches: the server is not started and
// nothing records.
#include "diag/card_data_writes.h"
#include "diag/card_read_summary.h"
#include "diag/debug_server.h"
#include "diag/event_ring.h"

extern "C" {
void debug_server_poll(void) {}
void debug_server_log_sio_write(uint32_t) {}
uint32_t g_debug_current_func_addr = 0;
void event_ring_record(uint32_t, uint32_t) {}
void event_ring_record_aux(uint32_t, uint32_t, uint32_t) {}
void card_read_summary_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const uint8_t*) {}
void card_data_writes_arm(uint32_t, uint32_t, uint32_t, uint32_t) {}
}  // extern "C"
