// Test support for the sweep tests: asking a table of counter commands of
// a running program and checking their replies, and the sweep guests'
// frame count.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/debug_commands/sweep_classes.h"
#include "tests/debug_server/dbg_client.h"

namespace sweep {

// The sweep guests keep a signature word and a frame (or batch) count at
// 0x800F0000; 0 until the signature is there.
inline uint32_t frames(int port) {
  const auto w =
      dbg_client::reply_words(dbg_client::request(port, R"({"cmd":"mem_words","addr":"0x800F0000","count":2})"));
  return w.size() == 2 && w[0] == 0x5EEE9A11u ? w[1] : 0;
}

// Waits (polling every 20 ms, at most tries times) until the guest counted
// at least n frames; the last count seen.
inline uint32_t wait_frames(int port, uint32_t n, int tries = 6000) {
  uint32_t seen = 0;
  for (int i = 0; i < tries && (seen = frames(port)) < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return seen;
}

// Polls a request (every 100 ms, at most tries times) until done accepts
// the reply; the last reply.
inline std::string wait_reply(int port, const std::string& line, const std::function<bool(const std::string&)>& done,
                              int tries = 2400) {
  std::string reply;
  for (int i = 0; i < tries; ++i) {
    reply = dbg_client::request(port, line);
    if (done(reply)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return reply;
}

// Writes the byte value to guest address addr.
inline void write_byte(int port, const char* addr, unsigned value) {
  dbg_client::request(port, std::string(R"({"cmd":"write_ram","addr":")") + addr + R"(","val":")" +
                                std::to_string(value) + "\"}");
}

// The first number after "key": in text (-1 when absent).
inline long long first_number(const std::string& text, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("\"" + key + "\":(-?[0-9]+)"))) return -1;
  return std::stoll(m[1]);
}

// Asks each command of the table (with id 7) and keeps its reply.
inline void ask(int port, const std::vector<Moving>& table, std::map<std::string, std::string>* replies) {
  for (const Moving& m : table) {
    (*replies)[m.name] = dbg_client::request(port, std::string(R"({"cmd":")") + m.name + R"(","id":7)" + m.request + "}");
  }
}

// Every reply succeeded and passes its command's checks.
inline void expect_moving(const std::vector<Moving>& table, const std::map<std::string, std::string>& replies) {
  for (const Moving& m : table) {
    const auto it = replies.find(m.name);
    ASSERT_NE(it, replies.end()) << m.name << " was not asked";
    const std::string& reply = it->second;
    ASSERT_EQ(reply.rfind("{\"id\":7,\"ok\":true", 0), 0u) << m.name << ": " << reply.substr(0, 300);
    for (const char* c : m.checks) {
      if (c[0] == '~') {
        EXPECT_TRUE(std::regex_search(reply, std::regex(c + 1)))
            << m.name << " lacks " << (c + 1) << ": " << reply.substr(0, 600);
      } else {
        EXPECT_GT(first_number(reply, c), 0) << m.name << "." << c << ": " << reply.substr(0, 600);
      }
    }
  }
}

}  // namespace sweep
