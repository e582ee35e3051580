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

std::atomic<int> s_soft_exit_polling{0};
std::atomic<int> s_soft_exit_pending{0};
std::atomic<int> s_soft_exit_taken{0};
bool s_atexit_registered = false;
bool s_alarm_installed = false;

// How long a deferred soft exit may wait for the host to take it.
constexpr unsigned kSoftExitLimitSeconds = 2;

void install(int sig, void (*handler)(int), int flags) {
  struct sigaction sa = {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  sigaction(sig, &sa, nullptr);
}

// The limit of a deferred soft exit ran out: nobody polled the flag, so the
// process ends here as it would have without the deferral.
void soft_exit_limit(int) {
  if (s_soft_exit_pending.load() != 0 && s_soft_exit_taken.load() == 0) std::exit(0);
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
  psx_crash_trace_set_exit_origin(sig == SIGINT    ? "signal_sigint"
                                  : sig == SIGTERM ? "signal_sigterm"
                                                   : "signal_soft");
  if (s_soft_exit_polling.load() != 0) {
    // The host frame sees the flag and quits through its own quit routine;
    // leaving from here could cut a frame, a card write or a save short.
    // Asked again while that is still pending, or left untaken for the
    // limit, the process leaves at once.
    if (s_soft_exit_pending.exchange(1) != 0) std::exit(0);
    alarm(kSoftExitLimitSeconds);
    return;
  }
  std::exit(0);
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
  install(SIGUSR1, psx_soft_exit_handler, SA_RESTART);
  install(SIGABRT, psx_signal_handler, SA_ONSTACK);
  if (!s_atexit_registered) {
    s_atexit_registered = true;
    std::atexit(psx_atexit_handler);
  }
}

void psx_crash_trace_set_soft_exit_polling(int on) {
  if (on != 0 && !s_alarm_installed) {
    s_alarm_installed = true;
    install(SIGALRM, soft_exit_limit, SA_RESTART);
  }
  s_soft_exit_polling.store(on != 0 ? 1 : 0);
}

int psx_crash_trace_soft_exit_pending(void) { return s_soft_exit_pending.load(); }

void psx_crash_trace_soft_exit_taken(void) {
  s_soft_exit_taken.store(1);
  alarm(0);
}

}  // extern "C"
