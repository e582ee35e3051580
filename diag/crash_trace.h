// The exit report "psx_last_run_report.json": how the run ended and what the
// emulated machine looked like then. Written at every exit, on every fatal
// halt, on SIGSEGV and SIGABRT, and by a fail-fast dispatch to an address
// without code.
#pragma once

#include <cstdint>

#include "diag/dispatch_records.h"

extern "C" {
// Reason of the first fatal halt or crash signal; null until then. Once set,
// the exit handler leaves the report alone.
extern const char* volatile g_psx_fatal_reason;

// Builds the report with this reason ("(unknown)" when null or empty) and
// writes it to "psx_last_run_report.json" in the working directory.
void psx_crash_trace_dump(const char* reason);

// Records how the process is leaving ("game_menu_quit", "sdl_window_close",
// "tcp_quit", the netplay exit reasons, ...); null is ignored. Only the
// pointer is kept: pass strings with static lifetime.
void psx_crash_trace_set_exit_origin(const char* origin);

// Installs the crash handlers (SIGSEGV, SIGABRT, on an alternate signal
// stack), the soft-exit handler (SIGINT, SIGTERM, SIGUSR1) and the exit
// handler that writes the report. Called once by main, first thing.
void psx_crash_trace_install_handlers(void);
void psx_signal_handler(int sig);
void psx_soft_exit_handler(int sig);
void psx_atexit_handler(void);

// While the host frame polls (on), a soft-exit signal only records its exit
// origin and sets the pending flag, and the host quits through its own quit
// routine; while off (start-up, tools) the signal ends the process with
// status 0 so that the exit handlers run. The deferral never holds the
// process: a second soft-exit signal while the first is still pending, or a
// pending flag nobody has taken within 2 s (a guest that never reaches a
// host frame, a loop that does not poll), ends it at once with status 0 and
// the recorded exit origin.
void psx_crash_trace_set_soft_exit_polling(int on);
// Non-zero once a soft-exit signal arrived while polling was on.
int psx_crash_trace_soft_exit_pending(void);
// The host's quit routine has taken the pending flag: the 2 s limit no
// longer applies (a second signal still ends the process at once).
void psx_crash_trace_soft_exit_taken(void);
}
