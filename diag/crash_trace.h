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
// stack), the soft-exit handler (SIGINT, SIGTERM, SIGHUP, SIGUSR1) and the
// exit handler that writes the report. Called once by main, first thing.
void psx_crash_trace_install_handlers(void);
void psx_signal_handler(int sig);
void psx_soft_exit_handler(int sig);
void psx_atexit_handler(void);

// Non-zero once a soft-exit signal arrived. The handler only records the
// exit origin of the first one ("signal_sigint", "signal_sigterm",
// "signal_sighup", "signal_soft") and sets this note, on whatever thread the
// signal lands; the program's own loops on the main thread look for it and
// leave through their orderly exit (the host's quit routine, the end of
// start-up, the fatal stop's status 1), so the exit handlers run on the
// main thread.
int psx_crash_trace_soft_exit_pending(void);
}
