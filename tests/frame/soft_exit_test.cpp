// Soft-exit signals while the host polls for them: a pause loop takes a
// pending one as the host frame does, the post-mortem loop of a fatal halt
// ends on one, a second signal ends the process at once, and a signal that
// nothing takes ends it after the limit. Each way out has status 0 and the
// recorded exit origin in the exit report.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "diag/crash_trace.h"
#include "diag/debug_server.h"
#include "diag/fatal.h"
#include "host/host_events.h"
#include "host/host_frame.h"
#include "host/host_settings.h"
#include "host/startup_state.h"
#include "tests/debug_server/dbg_client.h"
#include "tests/support/work_dir.h"

namespace {

// The exit report the child left in the working directory.
std::string report() { return work_dir::read_file("psx_last_run_report.json"); }

void polling_on() {
  psx_crash_trace_install_handlers();
  psx_crash_trace_set_soft_exit_polling(1);
}

// After a first signal: only the loop under test may end the child; the
// limit's own timer is replaced by one that ends it with status 6.
void only_the_loop_may_quit() {
  signal(SIGALRM, [](int) { _exit(6); });
  alarm(10);
}

TEST(SoftExit, SigtermInsideAPauseLoopQuitsThroughTheHost) {
  work_dir::ScopedWorkDir dir;
  host_settings_reset();
  host_events_reset();
  g_headless = false;
  EXPECT_EXIT(
      {
        polling_on();
        savestate_menu_toggle(0x4000003Bu);
        raise(SIGTERM);  // pending: the handler returns
        only_the_loop_may_quit();
        savestate_menu_host_pause_loop();
        std::exit(3);  // not reached
      },
      ::testing::ExitedWithCode(0), "");
  const std::string r = report();
  EXPECT_NE(r.find("\"reason\": \"atexit\""), std::string::npos) << r.substr(0, 400);
  EXPECT_NE(r.find("\"exit_origin\": \"signal_sigterm\""), std::string::npos) << r.substr(0, 400);
}

TEST(SoftExit, ASecondSignalWithoutAHostFrameEndsAtOnce) {
  work_dir::ScopedWorkDir dir;
  EXPECT_EXIT(
      {
        polling_on();
        raise(SIGTERM);
        if (psx_crash_trace_soft_exit_pending() == 0) std::exit(4);
        raise(SIGTERM);
        std::exit(3);  // not reached
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_NE(report().find("\"exit_origin\": \"signal_sigterm\""), std::string::npos);
}

TEST(SoftExit, ASignalNobodyTakesEndsTheProcessAfterTheLimit) {
  work_dir::ScopedWorkDir dir;
  EXPECT_EXIT(
      {
        polling_on();
        raise(SIGINT);
        for (;;) pause();  // a guest that never reaches a host frame
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_NE(report().find("\"exit_origin\": \"signal_sigint\""), std::string::npos);
}

TEST(SoftExit, TheQuitRoutineTakesTheFlagOutOfTheLimit) {
  work_dir::ScopedWorkDir dir;
  EXPECT_EXIT(
      {
        polling_on();
        raise(SIGUSR1);
        psx_crash_trace_soft_exit_taken();
        sleep(3);  // longer than the limit: the taken flag no longer ends the process
        std::exit(5);
      },
      ::testing::ExitedWithCode(5), "");
}

TEST(SoftExit, APendingSignalEndsThePostMortemLoop) {
  work_dir::ScopedWorkDir dir;
  const int port = dbg_client::free_port();
  EXPECT_EXIT(
      {
        polling_on();
        debug_server_init(port);
        raise(SIGTERM);
        only_the_loop_may_quit();
        psx_fatal_halt("post-mortem");
      },
      ::testing::ExitedWithCode(0), "emulation halted; TCP debug server stays live");
  const std::string r = report();
  EXPECT_NE(r.find("\"reason\": \"post-mortem\""), std::string::npos) << "the fatal report stands" << r.substr(0, 400);
  EXPECT_NE(r.find("\"exit_origin\": \"signal_sigterm\""), std::string::npos);
}

}  // namespace
