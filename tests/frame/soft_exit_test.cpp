// Soft-exit signals while the game runs: a pause loop takes a pending one as
// the host frame does, on the main thread, even when the signals reached
// another thread (one that an exit handler waits for), and the post-mortem
// loop of a fatal halt ends on one with the halt's status 1. The pause
// loop's way out has status 0 and the recorded exit origin in the report.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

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

void pause_briefly() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// After a first signal: only the loop under test may end the child; a
// timer ends it with status 6 otherwise.
void only_the_loop_may_quit() {
  signal(SIGALRM, [](int) { _exit(6); });
  alarm(10);
}

// A worker that an exit handler joins raises SIGTERM twice; returns once
// both were handled.
void signal_from_a_joined_worker() {
  static std::atomic<bool> signalled{false};
  static std::atomic<bool> stop{false};
  static std::thread worker([] {
    raise(SIGTERM);
    raise(SIGTERM);
    signalled = true;
    while (!stop) pause_briefly();
  });
  std::atexit([] {
    stop = true;
    worker.join();
  });
  while (!signalled) pause_briefly();
}

TEST(SoftExit, SigtermInsideAPauseLoopQuitsThroughTheHost) {
  work_dir::ScopedWorkDir dir;
  host_settings_reset();
  host_events_reset();
  g_headless = false;
  EXPECT_EXIT(
      {
        psx_crash_trace_install_handlers();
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

TEST(SoftExit, SignalsOnAThreadAnExitHandlerJoinsEndOnTheMainThread) {
  // Two signals in quick succession land on a worker that an exit handler
  // joins (as the software renderer's draw thread is): the exit must not
  // run there (a thread joining itself ends the program with "terminate
  // called"), but from the pause loop on the main thread.
  work_dir::ScopedWorkDir dir;
  host_settings_reset();
  host_events_reset();
  g_headless = false;
  EXPECT_EXIT(
      {
        psx_crash_trace_install_handlers();
        signal_from_a_joined_worker();
        savestate_menu_toggle(0x4000003Bu);
        only_the_loop_may_quit();
        savestate_menu_host_pause_loop();
        std::exit(3);  // not reached
      },
      ::testing::ExitedWithCode(0), "");
  const std::string r = report();
  EXPECT_NE(r.find("\"reason\": \"atexit\""), std::string::npos) << r.substr(0, 400);
  EXPECT_NE(r.find("\"exit_origin\": \"signal_sigterm\""), std::string::npos) << r.substr(0, 400);
}

TEST(SoftExit, APendingSignalEndsThePostMortemLoop) {
  work_dir::ScopedWorkDir dir;
  const int port = dbg_client::free_port();
  EXPECT_EXIT(
      {
        psx_crash_trace_install_handlers();
        debug_server_init(port);
        raise(SIGTERM);
        only_the_loop_may_quit();
        psx_fatal_halt("post-mortem");
      },
      ::testing::ExitedWithCode(1), "emulation halted; TCP debug server stays live");
  const std::string r = report();
  EXPECT_NE(r.find("\"reason\": \"post-mortem\""), std::string::npos) << "the fatal report stands" << r.substr(0, 400);
  EXPECT_NE(r.find("\"exit_origin\": \"signal_sigterm\""), std::string::npos);
}

}  // namespace
