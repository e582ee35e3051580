// The fatal halt, the crash and soft-exit signal handlers and the exit
// handler, each run in a child process inside a fresh working directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "diag/crash_trace.h"
#include "diag/fatal.h"
#include "tests/support/work_dir.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

std::vector<std::string> freeze_dumps(const fs::path& dir) {
  std::vector<std::string> dumps;
  for (const std::string& n : files_in(dir)) {
    if (n.rfind("psx_freeze_dump_", 0) == 0) dumps.push_back(n);
  }
  return dumps;
}

std::string report_member(const std::string& key) {
  const std::string report = work_dir::read_file("psx_last_run_report.json");
  const std::string lead = "\"" + key + "\": ";
  const size_t at = report.find(lead);
  if (at == std::string::npos) return "";
  const size_t start = at + lead.size();
  return report.substr(start, report.find(",\n", start) - start);
}

using FatalHaltDeathTest = testing::Test;

TEST_F(FatalHaltDeathTest, WritesReportAndOneFreezeDumpThenExitsWithOne) {
  work_dir::ScopedWorkDir dir;
  const long long before = static_cast<long long>(std::time(nullptr));
  EXPECT_EXIT(
      {
        psx_crash_trace_install_handlers();
        psx_crash_trace_set_exit_origin("tcp_quit");
        psx_fatal_halt("GPU GP1 unknown command 0x09 (word 0x09000000)");
      },
      testing::ExitedWithCode(1), "");
  const long long after = static_cast<long long>(std::time(nullptr));
  // The exit handler ran after the halt and left the fatal report in place.
  EXPECT_EQ(work_dir::last_run_report_reason(), "GPU GP1 unknown command 0x09 (word 0x09000000)");
  EXPECT_EQ(report_member("exit_origin"), "\"tcp_quit\"");

  const std::vector<std::string> dumps = freeze_dumps(dir.path());
  ASSERT_EQ(dumps.size(), 1u);
  ASSERT_THAT(dumps[0], testing::MatchesRegex("psx_freeze_dump_psx-runtime_[0-9]+_0\\.json"));
  const long long epoch = std::stoll(dumps[0].substr(std::string("psx_freeze_dump_psx-runtime_").size()));
  EXPECT_GE(epoch, before);
  EXPECT_LE(epoch, after);
  const std::string dump = work_dir::read_file(dumps[0]);
  EXPECT_NE(dump.find("  \"wall_clock_epoch\":" + std::to_string(epoch) + ",\n"), std::string::npos);
  EXPECT_NE(dump.find("  \"wedge_kind_name\":\"fatal\",\n"), std::string::npos);
  EXPECT_TRUE(dump.ends_with("\"}}\n}\n"));
  EXPECT_EQ(files_in(dir.path()).size(), 2u);  // no temporary file is left
}

TEST_F(FatalHaltDeathTest, NullReasonIsReportedAsFatal) {
  work_dir::ScopedWorkDir dir;
  EXPECT_EXIT(psx_fatal_halt(nullptr), testing::ExitedWithCode(1), "");
  EXPECT_EQ(work_dir::last_run_report_reason(), "(fatal)");
}

// A fatal condition met while the process is already stopping for a first
// one (here from an exit handler run by the first halt's exit) writes
// nothing again and still ends with status 1.
void second_halt() {
  for (const auto& e : fs::directory_iterator(fs::current_path())) fs::remove(e.path());
  psx_fatal_halt("second");
}

TEST_F(FatalHaltDeathTest, SecondHaltWritesNothingAgain) {
  work_dir::ScopedWorkDir dir;
  EXPECT_EXIT(
      {
        std::atexit(second_halt);
        psx_fatal_halt("first");
      },
      testing::ExitedWithCode(1), "");
  EXPECT_TRUE(files_in(dir.path()).empty());
}

using CrashSignalDeathTest = testing::Test;

TEST_F(CrashSignalDeathTest, SegvWritesBothReportsAndTerminatesBySignal) {
  work_dir::ScopedWorkDir dir;
  EXPECT_EXIT(
      {
        psx_crash_trace_install_handlers();
        raise(SIGSEGV);
      },
      testing::KilledBySignal(SIGSEGV), "");
  EXPECT_EQ(work_dir::last_run_report_reason(), "signal_11");
  const std::vector<std::string> dumps = freeze_dumps(dir.path());
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_THAT(dumps[0], testing::MatchesRegex("psx_freeze_dump_psx-runtime_[0-9]+_0\\.json"));
}

TEST_F(CrashSignalDeathTest, AbortWritesTheReportAndTerminatesBySignal) {
  work_dir::ScopedWorkDir dir;
  EXPECT_EXIT(
      {
        psx_crash_trace_install_handlers();
        std::abort();
      },
      testing::KilledBySignal(SIGABRT), "");
  EXPECT_EQ(work_dir::last_run_report_reason(), "signal_6");
  EXPECT_EQ(freeze_dumps(dir.path()).size(), 1u);
}

// Recursion deep enough to exhaust any thread stack (4 KiB a level).
int overflow(volatile int* depth) {
  volatile char pad[4096];
  pad[0] = char(*depth);
  *depth = *depth + 1;
  if (*depth < (1 << 30)) return overflow(depth) + pad[0];
  return pad[0];
}

TEST_F(CrashSignalDeathTest, StackOverflowStillWritesTheReport) {
  work_dir::ScopedWorkDir dir;
  EXPECT_EXIT(
      {
        psx_crash_trace_install_handlers();
        volatile int depth = 0;
        overflow(&depth);
      },
      testing::KilledBySignal(SIGSEGV), "");
  EXPECT_EQ(work_dir::last_run_report_reason(), "signal_11");
  EXPECT_EQ(freeze_dumps(dir.path()).size(), 1u);
}

TEST_F(CrashSignalDeathTest, CrashAfterFatalHaltWritesNoSecondDump) {
  work_dir::ScopedWorkDir dir;
  EXPECT_EXIT(
      {
        psx_crash_trace_install_handlers();
        std::atexit([] { raise(SIGSEGV); });  // runs once the halt exits
        psx_fatal_halt("first");
      },
      testing::KilledBySignal(SIGSEGV), "");
  // The signal rewrote the report with its own reason; the dump stays the
  // halt's single one.
  EXPECT_EQ(work_dir::last_run_report_reason(), "signal_11");
  EXPECT_EQ(freeze_dumps(dir.path()).size(), 1u);
}

using SoftExitDeathTest = testing::Test;

TEST_F(SoftExitDeathTest, TheSignalOnlyNotesItsOriginWhicheverThreadItReaches) {
  // The handler neither exits nor waits: on the main thread or on a worker
  // (a renderer's draw thread), the process goes on, and its own orderly
  // exit later reports the origin of the first signal (a second, other one
  // follows it at once).
  const struct {
    int sig;
    const char* origin;
  } cases[] = {{SIGTERM, "signal_sigterm"}, {SIGINT, "signal_sigint"}, {SIGHUP, "signal_sighup"},
               {SIGUSR1, "signal_soft"}};
  for (const auto& c : cases) {
    for (const bool on_worker : {false, true}) {
      SCOPED_TRACE(std::string(c.origin) + (on_worker ? " on a worker" : " on the main thread"));
      work_dir::ScopedWorkDir dir;
      EXPECT_EXIT(
          {
            psx_crash_trace_install_handlers();
            if (psx_crash_trace_soft_exit_pending() != 0) std::_Exit(5);
            const int second = c.sig == SIGTERM ? SIGINT : SIGTERM;
            if (on_worker) {
              std::thread([&] {
                raise(c.sig);
                raise(second);
              }).join();
            } else {
              raise(c.sig);
              raise(second);
            }
            if (psx_crash_trace_soft_exit_pending() == 0) std::_Exit(6);
            std::exit(7);  // the program's own way out
          },
          testing::ExitedWithCode(7), "");
      EXPECT_EQ(work_dir::last_run_report_reason(), "atexit");
      EXPECT_EQ(report_member("exit_origin"), std::string("\"") + c.origin + "\"");
      EXPECT_TRUE(freeze_dumps(dir.path()).empty());
    }
  }
}

TEST_F(SoftExitDeathTest, OrderlyExitReportsAtexitWithTheLastOrigin) {
  work_dir::ScopedWorkDir dir;
  EXPECT_EXIT(
      {
        psx_crash_trace_install_handlers();
        psx_crash_trace_set_exit_origin("sdl_window_close");
        psx_crash_trace_set_exit_origin(nullptr);  // ignored
        psx_crash_trace_set_exit_origin("game_menu_quit");
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(work_dir::last_run_report_reason(), "atexit");
  EXPECT_EQ(report_member("exit_origin"), "\"game_menu_quit\"");
  EXPECT_TRUE(freeze_dumps(dir.path()).empty());
}

}  // namespace
