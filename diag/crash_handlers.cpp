// Signal and exit handlers of the exit report (see crash_trace.h).
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "diag/crash_trace.h"
#include "diag/freeze_heartbeat.h"

namespace {

// The crash handlers of the thread that installs them (the main thread, which
// runs the guest) run here, so that a stack overflow still leaves room to
// write the reports. Static: nothing is allocated at a crash.
alignas(16) char s_alt_stack[256 * 1024];

// Set by a stop signal. A lock-free atomic: the handler may run on any
// thread of the process and does nothing else but store.
std::atomic<int> s_soft_exit_pending{0};
std::atomic<int> s_soft_exit_origin_set{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<const char*>::is_always_lock_free,
              "the stop signal's handler stores without a lock");
bool s_atexit_registered = false;

void install(int sig, void (*handler)(int), int flags) {
  struct sigaction sa = {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  sigaction(sig, &sa, nullptr);
}

}  // namespace

extern "C" {

void psx_signal_handler(int sig) {
  static char reason[64];
  std::snprintf(reason, sizeof reason, "signal_%d", sig);
  psx_crash_trace_dump(reason);
  if (g_psx_fatal_reason == nullptr) g_psx_fatal_reason = reason;
  freeze_heartbeat_fatal_dump(reason);
  // The signal stays blocked until the handler returns; it is then taken
  // with its default action and ends the process as it would have.
  signal(sig, SIG_DFL);
  raise(sig);
}

void psx_soft_exit_handler(int sig) {
  // Only notes: whichever thread the signal lands on (a renderer's draw
  // thread, an audio thread), the program leaves from its main thread, where
  // its loops look for the note, so that the exit handlers never run on a
  // thread they would have to wait for. The first stop signal names the
  // origin; the ones that follow it (as `timeout` and desktop sessions send
  // them) change nothing. The origin is in place before the note is.
  if (s_soft_exit_origin_set.exchange(1) == 0) {
    psx_crash_trace_set_exit_origin(sig == SIGINT    ? "signal_sigint"
                                    : sig == SIGTERM ? "signal_sigterm"
                                    : sig == SIGHUP  ? "signal_sighup"
                                                     : "signal_soft");
  }
  s_soft_exit_pending.store(1);
}

void psx_atexit_handler(void) {
  if (g_psx_fatal_reason == nullptr) psx_crash_trace_dump("atexit");
}

void psx_crash_trace_install_handlers(void) {
  stack_t alt = {};
  alt.ss_sp = s_alt_stack;
  alt.ss_size = sizeof s_alt_stack;
  sigaltstack(&alt, nullptr);

  install(SIGSEGV, psx_signal_handler, SA_ONSTACK);
  install(SIGINT, psx_soft_exit_handler, SA_RESTART);
  install(SIGTERM, psx_soft_exit_handler, SA_RESTART);
  install(SIGHUP, psx_soft_exit_handler, SA_RESTART);
  install(SIGUSR1, psx_soft_exit_handler, SA_RESTART);
  install(SIGABRT, psx_signal_handler, SA_ONSTACK);
  if (!s_atexit_registered) {
    s_atexit_registered = true;
    std::atexit(psx_atexit_handler);
  }
}

int psx_crash_trace_soft_exit_pending(void) { return s_soft_exit_pending.load(); }

}  // extern "C"
