// The diagnostics reach the debug server only through the link it installs.
// Before it does, every call answers as a server that never started; an
// installed record gets the calls; and the real server installs itself when
// it starts, so the machine's poll and the host's stop reach it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diag/debug_link.h"
#include "diag/debug_server.h"
#include "tests/debug_server/dbg_client.h"
#include "tests/support/call_log.h"

namespace {

using call_log::g_calls;
using call_log::note;

void fake_poll(void) { note("poll"); }
void fake_shutdown(void) { note("shutdown"); }
void fake_status(int* listening, int* port, int* last_error) {
  *listening = 1;
  *port = 5001;
  *last_error = 7;
}
uint64_t fake_stall(void) { return 42; }
uint32_t fake_drops(void) { return 3; }
void fake_start(int port) { note("start %d", port); }

struct Status {
  int listening = -1, port = -1, last_error = -1;
};

Status status() {
  Status s;
  debug_server_get_status(&s.listening, &s.port, &s.last_error);
  return s;
}

TEST(DebugLink, BeforeInstallEveryCallAnswersAsANeverStartedServer) {
  g_calls.clear();
  debug_link_install(nullptr);
  debug_link_set_starter(nullptr);
  debug_server_poll();
  debug_server_shutdown();
  // Without a server the port is not dropped silently.
  testing::internal::CaptureStderr();
  debug_link_start(4400);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "velkarion: --debug-port 4400 ignored: this program has no debug server\n");
  const Status s = status();
  EXPECT_EQ(s.listening, 0);
  EXPECT_EQ(s.port, 4370);
  EXPECT_EQ(s.last_error, 0);
  debug_server_get_status(nullptr, nullptr, nullptr);
  EXPECT_EQ(debug_server_get_tcp_stall_ms(), 0u);
  EXPECT_EQ(debug_server_get_tcp_drops(), 0u);
  EXPECT_TRUE(g_calls.empty());
}

TEST(DebugLink, InstalledRecordAndStarterGetTheCallsUntilRemoved) {
  g_calls.clear();
  const DebugServerLink link = {fake_poll, fake_shutdown, fake_status, fake_stall, fake_drops};
  debug_link_install(&link);
  debug_link_set_starter(fake_start);
  debug_link_start(4400);
  debug_server_poll();
  debug_server_shutdown();
  const Status s = status();
  EXPECT_EQ(s.listening, 1);
  EXPECT_EQ(s.port, 5001);
  EXPECT_EQ(s.last_error, 7);
  EXPECT_EQ(debug_server_get_tcp_stall_ms(), 42u);
  EXPECT_EQ(debug_server_get_tcp_drops(), 3u);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"start 4400", "poll", "shutdown"}));

  // A record with empty slots: those calls keep the never-started answers.
  const DebugServerLink idle = {nullptr, nullptr, nullptr, nullptr, nullptr};
  debug_link_install(&idle);
  debug_server_poll();
  EXPECT_EQ(status().port, 4370);
  debug_link_install(nullptr);
  debug_link_set_starter(nullptr);
  EXPECT_EQ(status().listening, 0);
  EXPECT_EQ(g_calls.size(), 3u);
}

TEST(DebugLink, TheServerInstallsItselfWhenItStartsAndTheStopReachesIt) {
  debug_link_install(nullptr);
  const int port = dbg_client::free_port();
  testing::internal::CaptureStdout();
  debug_server_init(port);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_NE(out.find("LISTENING"), std::string::npos) << out;
  Status s = status();
  EXPECT_EQ(s.listening, 1);
  EXPECT_EQ(s.port, port);
  debug_server_shutdown();
  s = status();
  EXPECT_EQ(s.listening, 0);
  EXPECT_EQ(s.port, port);
}

}  // namespace
