// The debug server on programs that spin on a branch to itself, in their
// own exception handler (tests/guest/kernel_hang.c) or in their main code
// with the interrupts served around them (tests/guest/kernel_spin.c):
// get_registers answers the guest pc of the spin, interpreted and in the
// build with the program's code compiled in, whose "--debug-port" starts
// the server as the test build of the program does.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <regex>
#include <string>
#include <thread>

#include "tests/bios_kernel/kernel_run.h"
#include "tests/debug_server/dbg_client.h"

namespace {

uint32_t hex_field(const std::string& reply, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(reply, m, std::regex("\"" + key + "\":\"0x([0-9A-Fa-f]+)\""))) return 0;
  return uint32_t(std::stoul(m[1], nullptr, 16));
}

// The word of guest memory at addr, read through the server.
uint32_t word_at(int port, uint32_t addr) {
  char req[96];
  std::snprintf(req, sizeof req, R"({"cmd":"read_ram","addr":"0x%08X","len":4,"id":3})", addr);
  std::smatch m;
  const std::string reply = dbg_client::request(port, req);
  if (!std::regex_search(reply, m, std::regex("\"hex\":\"([0-9a-f]{8})\""))) return 0;
  const uint32_t be = uint32_t(std::stoul(m[1], nullptr, 16));  // bytes in address order
  return (be >> 24) | ((be >> 8) & 0xFF00u) | ((be << 8) & 0xFF0000u) | (be << 24);
}

TEST(DebugRegisters, ThePcIsWhereTheGuestSpinsInterpretedAndCompiled) {
  // "b 1b": the handler's branch to itself.
  constexpr uint32_t kSpin = 0x1000FFFFu;
  struct Case {
    const char* program;
    const char* printed;  // what the program prints before it spins, as hex
    bool compiled;
  };
  const Case cases[] = {
      {"kernel_hang", "68616e646c657220696e7374616c6c6564", false},  // "handler installed"
      {"kernel_spin", "7370696e6e696e67", false},                    // "spinning"
      {"kernel_spin", "7370696e6e696e67", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + (c.compiled ? " compiled" : " interpreted"));
    const int port = dbg_client::free_port();
    std::string first, second;
    uint32_t word = 0;
    bool listened = false;
    std::thread client;
    kernel_run::Options o;
    o.args = {"--debug-port", std::to_string(port)};
    o.process.timeout = std::chrono::milliseconds(30000);
    o.process.on_output = [&](int pid, const std::string& out) {
      if (out.find("debug server LISTENING") == std::string::npos) return false;
      listened = true;
      client = std::thread([&, pid, c] {
        for (int i = 0; i < 400; ++i) {
          const std::string tty = dbg_client::request(port, R"({"cmd":"guest_tty_dump","id":1})");
          if (tty.find(c.printed) != std::string::npos) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        // Once in the spin (for the handler: once the first VBlank entered
        // it), the guest never leaves it.
        for (int i = 0; i < 400; ++i) {
          first = dbg_client::request(port, R"({"cmd":"get_registers","id":2})");
          if (word_at(port, hex_field(first, "pc")) == kSpin) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        word = word_at(port, hex_field(first, "pc"));
        second = dbg_client::request(port, R"({"cmd":"get_registers","id":4})");
        kill(pid, SIGTERM);
      });
      return true;
    };
    const std::string exe = kernel_run::guest_exe(c.program);
    const kernel_run::Run r = c.compiled ? kernel_run::boot(kernel_run::compiled_program(c.program), exe,
                                                            kernel_run::armed(exe, o))
                                         : kernel_run::boot(VELKARION, exe, o);
    if (client.joinable()) client.join();
    ASSERT_TRUE(listened) << r.result.out << r.result.err;
    EXPECT_EQ(r.result.err.find("--debug-port"), std::string::npos) << r.result.err;
    EXPECT_EQ(r.result.exit_code, 0) << r.result.out << r.result.err;
    if (c.compiled) {
      EXPECT_GT(r.compiled_entries, 0u);
    }
    const uint32_t pc = hex_field(first, "pc");
    EXPECT_NE(pc, 0u) << first;
    EXPECT_EQ(word, kSpin) << first;
    // It stays there.
    EXPECT_EQ(hex_field(second, "pc"), pc) << second;
  }
}

}  // namespace
