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

// Recording hooks and debug-server hooks: nothing is recorded, the debug
// server is not started.
#include "diag/card_data_writes.h"
#include "diag/card_read_summary.h"
#include "diag/crash_trace.h"
#include "diag/debug_server.h"
#include "diag/device_trace.h"
#include "diag/event_ring.h"
#include "diag/freeze_heartbeat.h"
#include "diag/gpu_timeline.h"
#include "diag/parity_trace.h"

extern "C" {
uint32_t g_debug_current_func_addr = 0;
CPUState* debug_cpu_ptr = nullptr;
int g_ram_read_watch_active = 0;
void debug_server_trace_ram_read_watch(uint32_t, uint32_t) {}
void debug_server_trace_mmio_read(uint32_t, uint32_t, uint32_t) {}
void debug_server_trace_mmio_write(uint32_t, uint32_t, uint32_t) {}
void debug_server_poll(void) {}
void debug_server_log_sio_write(uint32_t) {}
void event_ring_record(uint32_t, uint32_t) {}
void event_ring_record_aux(uint32_t, uint32_t, uint32_t) {}
void device_trace_note(uint32_t, uint32_t) {}
void parity_trace_note_write(uint32_t, uint32_t, uint32_t) {}
int card_data_writes_check(uint32_t, uint32_t, uint32_t) { return 0; }
void card_data_writes_arm(uint32_t, uint32_t, uint32_t, uint32_t) {}
void card_read_summary_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const uint8_t*) {}
void starvation_watchdog_check(void) {}
void starvation_ring_pc_sample(void) {}
void debug_server_wait_if_paused(void) {}
int parity_trace_is_armed(void) { return 0; }
void parity_trace_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, ParityWordReader, CPUState*) {}
void gpu_timeline_note(int, uint32_t, uint32_t) {}
void debug_server_trace_dispatch(uint32_t) {}
void debug_server_log_thread_event(uint32_t, CPUState*, uint32_t, uint32_t, uint32_t) {}
void debug_server_log_restore_event(uint32_t, uint32_t, uint32_t) {}
void psx_crash_trace_dump(const char*, int) {}
uint64_t crash_trace_dispatch_seq_get(void) { return 0; }
uint32_t crash_trace_dispatch_ring_get(uint16_t) { return 0; }
void psx_unknown_dispatch_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
}
