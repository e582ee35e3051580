// The debug server in this process over real loopback sockets, with a test
// thread in the emulation thread's place: start and its failures, the io
// thread's own replies, the hand-off, busy requests that never run later,
// late replies that never reach another client, and slow or idle clients.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/memory.h"
#include "diag/command_request.h"
#include "diag/debug_hooks.h"
#include "diag/debug_link.h"
#include "diag/debug_server.h"
#include "diag/debug_server_internal.h"
#include "tests/debug_server/dbg_client.h"
#include "tests/debug_server/server_fixture.h"
#include "tests/support/disc_builder.h"

namespace {

using dbg_client::request;

const std::string kPong = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
const std::string kBusy = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";

// Stands in for the emulation thread: polls every millisecond.
class Pump {
 public:
  Pump() : thread_([this] {
    while (!stop_.load()) {
      debug_server_poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }) {}
  ~Pump() {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A started server on a free port; stopped at the end.
using Server = StartedServer;

TEST(DebugServerLifecycle, NeverStartedAnswersAsStopped) {
  int listening = -1, port = -1, err = -1;
  debug_server_get_status(&listening, &port, &err);
  EXPECT_EQ(listening, 0);
  EXPECT_EQ(port, 4370);
  EXPECT_EQ(err, 0);
  debug_server_poll();
  debug_server_shutdown();
  debug_server_get_status(nullptr, nullptr, nullptr);
  EXPECT_EQ(debug_server_is_connected(), 0);
}

TEST(DebugServerLifecycle, PortInUseAndOutOfRange) {
  const int port = dbg_client::free_port();
  const int blocker = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(blocker, 1), 0);
  testing::internal::CaptureStdout();
  debug_server_init(port);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "velkarion: debug server bind(" + std::to_string(port) + ") FAILED\n");
  int listening = -1, got_port = -1, err = -1;
  debug_server_get_status(&listening, &got_port, &err);
  EXPECT_EQ(listening, 0);
  EXPECT_EQ(got_port, port);
  EXPECT_EQ(err, EADDRINUSE);
  close(blocker);

  testing::internal::CaptureStdout();
  debug_server_init(70000);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "velkarion: debug server port 70000 out of range (1..65535)\n");
  debug_server_get_status(&listening, &got_port, nullptr);
  EXPECT_EQ(listening, 0);
  EXPECT_EQ(got_port, port);
}

// The tests' free port is taken below the ephemeral range, where the
// outgoing connections of tests running beside them cannot take it before
// the server binds it.
TEST(DebugServerLifecycle, TheTestsFreePortLiesBelowTheEphemeralRange) {
  int lo = 0, hi = 0;
  FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fscanf(f, "%d %d", &lo, &hi), 2);
  std::fclose(f);
  for (int i = 0; i < 8; ++i) {
    const int port = dbg_client::free_port();
    EXPECT_GE(port, 10000);
    EXPECT_LT(port, lo);
    testing::internal::CaptureStdout();
    debug_server_init(port);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("LISTENING"), std::string::npos) << port;
    debug_server_shutdown();
  }
}

TEST(DebugServerLifecycle, NoIoThreadMeansNoListener) {
  const int port = dbg_client::free_port();
  debug_server_fail_next_thread_start();
  testing::internal::CaptureStdout();
  debug_server_init(port);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("LISTENING"), std::string::npos) << out;
  EXPECT_NE(out.find("velkarion: debug server io thread FAILED\n"), std::string::npos);
  int listening = -1;
  debug_server_get_status(&listening, nullptr, nullptr);
  EXPECT_EQ(listening, 0);
  EXPECT_EQ(dbg_client::connect_to(port), -1);
  // A later start succeeds.
  testing::internal::CaptureStdout();
  debug_server_init(port);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "velkarion: debug server LISTENING on 127.0.0.1:" + std::to_string(port) + "\n");
  debug_server_shutdown();
}

TEST_F(Server, AnswersOverLoopback) {
  EXPECT_EQ(out, "velkarion: debug server LISTENING on 127.0.0.1:" + std::to_string(port) + "\n");
  int listening = 0, got = 0;
  debug_server_get_status(&listening, &got, nullptr);
  EXPECT_EQ(listening, 1);
  EXPECT_EQ(got, port);
  // The io thread is named.
  bool named = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "comm");
    std::string comm;
    std::getline(in, comm);
    named = named || comm == "psx-dbg-io";
  }
  EXPECT_TRUE(named);
  // The io thread's pong needs no emulation thread.
  EXPECT_EQ(request(port, R"({"cmd":"ping"})"), kPong);
  Pump pump;
  EXPECT_EQ(request(port, R"({"cmd":"no_such","id":7})"), "{\"id\":7,\"ok\":false,\"error\":\"unknown command\"}\n");
  // "ping" as a value is just a value.
  EXPECT_EQ(request(port, R"({"cmd":"turbo_state","id":3,"note":"ping"})"), "{\"id\":3,\"ok\":true,\"enabled\":0}\n");
  // The bare word names the emulation thread's ping of the table.
  EXPECT_EQ(request(port, "ping").rfind("{\"id\":0,\"ok\":true,\"frame\":", 0), 0u);
  EXPECT_EQ(request(port, "turbo_state \r"), "{\"id\":0,\"ok\":true,\"enabled\":0}\n");
  EXPECT_EQ(request(port, ""), "");
  EXPECT_EQ(request(port, R"({"cmd":)"), "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}\n");
  EXPECT_EQ(request(port, std::string(100000, 'a')), "{\"id\":0,\"ok\":false,\"error\":\"request too long\"}\n");
  EXPECT_EQ(request(port, std::string(R"({"cmd":"turbo","enabled":1})") + '\0' + "x"),
            "{\"id\":0,\"ok\":false,\"error\":\"malformed request\"}\n");
  EXPECT_EQ(request(port, R"({"cmd":"turbo_state"})"), "{\"id\":0,\"ok\":true,\"enabled\":0}\n");
  // A line of exactly the limit still runs.
  std::string max = R"({"cmd":"turbo_state","pad":")";
  max += std::string(kDebugRequestMax - max.size() - 2, 'p') + "\"}";
  EXPECT_EQ(request(port, max), "{\"id\":0,\"ok\":true,\"enabled\":0}\n");
}

TEST_F(Server, ABusyRequestIsWithdrawnAndNeverRunsLater) {
  debug_server_set_busy_wait_ms(300);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(request(port, R"({"cmd":"turbo","enabled":1,"id":1})"), kBusy);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
  debug_server_poll();
  EXPECT_EQ(debug_server_turbo_enabled(), 0);
  Pump pump;
  EXPECT_EQ(request(port, R"({"cmd":"turbo_state","id":2})"), "{\"id\":2,\"ok\":true,\"enabled\":0}\n");
}

TEST_F(Server, ALateReplyNeverReachesTheNextClient) {
  Pump pump;
  for (int i = 0; i < 5; ++i) {
    debug_server_set_busy_wait_ms(2);
    const std::string first = request(port, R"({"cmd":"read_ram","addr":"0x80000000","len":2097152,"id":1})");
    debug_server_set_busy_wait_ms(30000);
    const std::string second = request(port, R"({"cmd":"turbo_state","id":2})");
    EXPECT_EQ(second, "{\"id\":2,\"ok\":true,\"enabled\":0}\n") << "round " << i;
    EXPECT_TRUE(first == kBusy || first.rfind("{\"id\":1,\"ok\":true", 0) == 0) << first.substr(0, 80);
  }
}

TEST_F(Server, IdleAndSlowClientsDoNotHoldTheServer) {
  Pump pump;
  debug_server_set_read_deadline_ms(1500);
  std::vector<int> idle;
  for (int i = 0; i < 64; ++i) {
    const int fd = dbg_client::connect_to(port);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  // A client sending one byte at a time.
  std::atomic<bool> stop{false};
  std::thread slow([&] {
    const int fd = dbg_client::connect_to(port);
    const std::string line = R"({"cmd":"turbo_state"})";
    for (size_t i = 0; i < line.size() && !stop.load(); ++i) {
      dbg_client::send_all(fd, line.substr(i, 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    close(fd);
  });
  // Each request is answered within its deadline although every pending
  // slot is taken by idle clients and one sends a byte at a time.
  EXPECT_EQ(request(port, R"({"cmd":"ping"})", 5000), kPong);
  EXPECT_EQ(request(port, R"({"cmd":"turbo_state","id":4})", 5000), "{\"id\":4,\"ok\":true,\"enabled\":0}\n");
  // A client that never reads a 2 MiB reply.
  const int lazy = dbg_client::connect_to(port);
  dbg_client::send_all(lazy, R"({"cmd":"read_ram","addr":"0x80000000","len":1048576})" "\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(request(port, R"({"cmd":"ping"})", 5000), kPong);
  EXPECT_EQ(request(port, R"({"cmd":"turbo_state","id":5})", 5000), "{\"id\":5,\"ok\":true,\"enabled\":0}\n");
  stop.store(true);
  slow.join();
  // Shut-down does not wait for the idle ones, which never close (waiting
  // would end the test by its timeout).
  debug_server_shutdown();
  for (int fd : idle) close(fd);
  close(lazy);
}

}  // namespace

namespace {

TEST_F(Server, StartsAgainAfterShutdown) {
  {
    Pump pump;
    EXPECT_EQ(request(port, R"({"cmd":"turbo_state","id":1})"), "{\"id\":1,\"ok\":true,\"enabled\":0}\n");
  }
  // A request left pending when the server stops never runs in the next one.
  debug_server_set_busy_wait_ms(30000);
  const int fd = dbg_client::connect_to(port);
  dbg_client::send_all(fd, R"({"cmd":"turbo","enabled":1})" "\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  debug_server_shutdown();
  EXPECT_EQ(dbg_client::read_all(fd, 5000), "");
  close(fd);
  testing::internal::CaptureStdout();
  debug_server_init(port);
  testing::internal::GetCapturedStdout();
  Pump pump;
  EXPECT_EQ(request(port, R"({"cmd":"turbo_state","id":2})"), "{\"id\":2,\"ok\":true,\"enabled\":0}\n");
  EXPECT_EQ(debug_server_turbo_enabled(), 0);
}

}  // namespace
