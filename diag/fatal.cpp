// The single fatal stop of the program (see fatal.h).
#include "diag/fatal.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "diag/crash_trace.h"
#include "diag/debug_link.h"
#include "diag/freeze_heartbeat.h"
#include "diag/report_file.h"

extern "C" {

[[noreturn]] void psx_fatal_halt(const char* reason) {
  // A fatal condition raised while the first one is being reported goes
  // straight to the stop: the reports of the first stand.
  static bool halted = false;
  if (!halted) {
    halted = true;
    const char* text = reason != nullptr ? reason : "(fatal)";
    g_psx_fatal_reason = text;
    psx_crash_trace_dump(text);
    freeze_heartbeat_fatal_dump(text);
    // The player sees the reason and where the report is, whatever else
    // listens.
    int n = int(std::strlen(text));
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
    std::fprintf(stderr, "velkarion: fatal: %.*s\n", n, text);
    char report[kReportPathMax];
    if (report_file_path("psx_last_run_report.json", report, sizeof report)) {
      std::error_code ec;
      const std::filesystem::path where = std::filesystem::absolute(report, ec);
      std::fprintf(stderr, "velkarion: fatal: report %s\n", ec ? report : where.c_str());
    }
    std::fflush(stderr);
  }
  int listening = 0;
  int port = 0;
  debug_server_get_status(&listening, &port, nullptr);
  if (listening != 0) {
    std::fprintf(stderr,
                 "FATAL: %s \xE2\x80\x94 emulation halted; TCP debug server stays live on port %d for post-mortem "
                 "ring queries.\n",
                 g_psx_fatal_reason, port);
    std::fflush(stderr);
    for (;;) {
      // A soft-exit signal ends the post-mortem service: the host frame
      // that would take it never runs again. The run failed, so the status
      // stays the fatal stop's.
      if (psx_crash_trace_soft_exit_pending() != 0) std::exit(1);
      debug_server_poll();
      const timespec pause = {0, 1000000};
      nanosleep(&pause, nullptr);
    }
  }
  // The exit handler finds the reason set and leaves the report as it is.
  std::exit(1);
}

}  // extern "C"
