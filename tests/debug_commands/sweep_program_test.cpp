// Every command of the debug server's table is in exactly one class of
// sweep_classes.h, and every counter and ring of the headless run moves:
// velkarion boots a disc whose program (tests/guest/sweep_target.c) takes
// VBlank, timer, CD-ROM and serial interrupts, draws, plays, reads the pad,
// the memory card and VRAM, decodes with the MDEC, stores the watched word,
// calls a BIOS function, writes the serial port back to back, switches to
// two more threads (one dispatches to an address without memory, one runs a
// pair of instructions the interpreter refuses); a client arms what needs
// arming, lets it run and asks each counter command. The configured runs
// are in sweep_configured_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "diag/debug_server_internal.h"
#include "tests/debug_commands/sweep_classes.h"
#include "tests/debug_commands/sweep_run.h"
#include "tests/debug_server/dbg_client.h"
#include "tests/debug_server/debug_run.h"

using dbg_client::request;
using sweep::Moving;

namespace {

// Values of records that no path of the system writes, which the commands
// still report (as 0) on a running guest.
struct Zero {
  const char* name;
  std::vector<const char*> keys;  // numbers that must be 0, or hex texts "0x00000000"
};
const std::vector<Zero> kZeros = {
    {"dirty_block_log", {"total"}},
    {"dirty_flow_log", {"total"}},
    {"insn_freeze_snapshot", {"valid", "pc"}},
    {"s3_smear_watch", {"valid", "pc"}},
    {"ra_load_watch", {"valid", "load_pc"}},
    {"dirty_insn_gate", {"gate_lo", "gate_hi"}},
    {"freeze_check", {"async_rfe_resume_pc", "async_rfe_set", "reach_async", "pczero_async_rfe", "recent_total"}},
};

TEST(SweepProgram, EveryCommandIsInExactlyOneClass) {
  size_t count = 0;
  const DebugCommand* table = debug_command_table(&count);
  ASSERT_EQ(count, 355u);
  std::map<std::string, int> classes;
  for (const std::vector<Moving>* moving : sweep::kAllMoving) {
    for (const Moving& m : *moving) ++classes[m.name];
  }
  for (const auto& [n, why] : sweep::kNothingRecords) ++classes[n];
  for (const auto& [n, why] : sweep::kOtherConfiguration) ++classes[n];
  for (const std::string& n : sweep::kNoCounter) ++classes[n];
  std::set<std::string> names;
  for (size_t i = 0; i < count; ++i) {
    names.insert(table[i].name);
    EXPECT_EQ(classes[table[i].name], 1) << table[i].name;
  }
  for (const auto& [n, k] : classes) EXPECT_EQ(names.count(n), 1u) << "not a command: " << n;
}

std::string debug_run_report(const debug_run::DebugRun& run) {
  std::ifstream in(run.dir / "psx_last_run_report.json");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SweepProgram, CountersAndRingsMoveInARealRun) {
  debug_run::DebugRun run(VELK_GUEST_SWEEP_TARGET, "sweep");
  std::map<std::string, std::string> replies, zero_replies;
  uint32_t seen = 0, at_end = 0;
  auto client = [&](int p, int) {
    seen = sweep::wait_frames(p, 10, 600);
    // What records only once armed.
    request(p, R"({"cmd":"fntrace_arm","target":"0xFFFFFFFF"})");
    request(p, R"({"cmd":"callret_watch","lo":"0x80010000","hi":"0x80020000"})");
    request(p, R"({"cmd":"capture_quads"})");
    request(p, R"({"cmd":"ws_dome_probe","on":1,"thr":1})");
    // Past the first stack-profile sample (every 128 frames).
    seen = sweep::wait_frames(p, 150, 3000);
    for (const Zero& z : kZeros) zero_replies[z.name] = request(p, std::string(R"({"cmd":")") + z.name + R"("})");
    sweep::ask(p, sweep::kMoving, &replies);
    at_end = sweep::frames(p);
    request(p, R"({"cmd":"write_ram","addr":"0x800F0008","val":"1"})");
  };
  const auto r = run.start(client, {{"PSX_PARITY_TRACE", "1"},
                                    {"PSX_PARITY_TCB", "0"},
                                    {"PSX_DEVTRACE", "1"},
                                    {"PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0"}});
  ASSERT_GE(seen, 150u) << r.out << r.err;
  EXPECT_EQ(r.exit_code, 0) << "the guest returned" << r.err;
  sweep::expect_moving(sweep::kMoving, replies);
  EXPECT_GE(at_end, seen);
  for (const Zero& z : kZeros) {
    const std::string& reply = zero_replies[z.name];
    for (const char* k : z.keys) {
      std::smatch m;
      ASSERT_TRUE(std::regex_search(reply, m, std::regex(std::string("\"") + k + "\":\"?(0x)?([0-9A-F]+)")))
          << z.name << "." << k << ": " << reply.substr(0, 300);
      EXPECT_EQ(std::stoull(m[2], nullptr, 16), 0u) << z.name << "." << k;
    }
  }
  // The exit report's ring of recently entered functions, its recursion
  // function and its dirty-block tail: nothing records them.
  const std::string report = debug_run_report(run);
  EXPECT_NE(report.find("\"recursion_func\": \"0x00000000\""), std::string::npos) << report.substr(0, 2000);
  EXPECT_TRUE(std::regex_search(report, std::regex(R"("recent_fn": \{\s*"total": 0,)"))) << report.substr(0, 3000);
  EXPECT_TRUE(std::regex_search(report, std::regex(R"("dirty_block_tail": \{\s*"total": 0,)")));
}

}  // namespace
