// A program stuck in its own exception handler (tests/guest/kernel_hang.c)
// does not stop the host: frames go on, the debug server answers, and
// SIGTERM ends the program with status 0, its exit origin and the report.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "tests/debug_server/debug_run.h"
#include "tests/support/run_report.h"

namespace {

uint64_t frame_of(const std::string& reply) {
  std::smatch m;
  return std::regex_search(reply, m, std::regex("\"frame\":([0-9]+)")) ? std::stoull(m[1]) : 0;
}

TEST(KernelHang, AHandlerThatNeverReturnsLeavesTheHostRunning) {
  debug_run::DebugRun run(std::string(VELK_GUEST_DIR) + "/kernel_hang.exe", "hang");
  std::string pong, first, second;
  const process_runner::Result r = run.start([&](int port, int pid) {
    // Wait until the program is in its handler, then watch the frames.
    for (int i = 0; i < 200; ++i) {
      const std::string tty = dbg_client::request(port, R"({"cmd":"guest_tty_dump","id":1})");
      if (tty.find("68616e646c657220696e7374616c6c6564") != std::string::npos) break;  // "handler installed"
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    first = dbg_client::request(port, R"({"cmd":"frame","id":2})");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    second = dbg_client::request(port, R"({"cmd":"frame","id":3})");
    pong = dbg_client::request(port, R"({"cmd":"ping"})");
    kill(pid, SIGTERM);
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("tty: handler installed"), std::string::npos) << r.err;
  EXPECT_NE(pong.find("\"pong\":true"), std::string::npos) << pong;
  EXPECT_GT(frame_of(second), frame_of(first)) << first << second;
  const std::string report = run_report::read_text(run.dir / "psx_last_run_report.json");
  EXPECT_NE(report.find("\"exit_origin\": \"signal_sigterm\""), std::string::npos) << report.substr(0, 400);
}

}  // namespace
