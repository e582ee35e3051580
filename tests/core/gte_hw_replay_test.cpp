// Replays register dumps recorded on a console: every case writes all 64
// registers through MTC2/CTC2, runs one command and compares all 64 registers
// read back through MFC2/CFC2.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/gte.h"
#include "tests/support/work_dir.h"

namespace {

struct HwCase {
  int line = 0;
  std::string name;
  uint32_t command = 0;
  uint32_t in[64] = {};
  uint32_t out[64] = {};
};

// Parses "GTE 0x01 RTPS (sf=0, lm=1, tx=2, vx=1, mx=0)" into a command word.
bool parse_command(const std::string& line, uint32_t* cmd, std::string* name) {
  unsigned f = 0, sf = 0, lm = 0, tx = 0, vx = 0, mx = 0;
  char nm[32] = {};
  if (std::sscanf(line.c_str(), "GTE 0x%x %31s (sf=%u, lm=%u, tx=%u, vx=%u, mx=%u)", &f, nm, &sf,
                  &lm, &tx, &vx, &mx) != 7) {
    return false;
  }
  *cmd = (f & 0x3F) | (lm << 10) | (tx << 13) | (vx << 15) | (mx << 17) | (sf << 19);
  *name = nm;
  return true;
}

std::vector<HwCase> load_cases() {
  std::ifstream in(VELK_TEST_DATA_DIR "/gte/gte_hw_vectors.log");
  std::vector<HwCase> cases;
  std::string line;
  int lineno = 0;
  HwCase cur;
  int seen_in = 0, seen_out = 0;
  bool have_cmd = false;
  // A block header "-------------- GTE 0x40 --- (...)" names the command of
  // cases that carry no command line of their own (the block of command word
  // 0x40, function number 0).
  uint32_t block_cmd = 0;
  std::string block_name;
  bool block_has_cmd = false;
  auto flush = [&]() {
    if (cur.line != 0 && !have_cmd && block_has_cmd) {
      cur.command = block_cmd;
      cur.name = block_name;
      have_cmd = true;
    }
    if (cur.line != 0) {
      EXPECT_TRUE(have_cmd && seen_in == 64 && seen_out == 64)
          << "case at line " << cur.line << " is incomplete";
      cases.push_back(cur);
    }
    cur = HwCase{};
    seen_in = seen_out = 0;
    have_cmd = false;
  };
  while (std::getline(in, line)) {
    ++lineno;
    unsigned reg = 0, value = 0;
    unsigned hdr_cmd = 0;
    char hdr_name[32] = {};
    if (std::sscanf(line.c_str(), "-------------- GTE 0x%x %31s", &hdr_cmd, hdr_name) == 2) {
      flush();
      block_cmd = hdr_cmd;
      block_name = hdr_name;
      block_has_cmd = true;
    } else if (line.rfind("Test ", 0) == 0) {
      flush();
      cur.line = lineno;
    } else if (std::sscanf(line.c_str(), "> r[%u] = 0x%x", &reg, &value) == 2 && reg < 64) {
      cur.in[reg] = value;
      ++seen_in;
    } else if (std::sscanf(line.c_str(), "< r[%u] = 0x%x", &reg, &value) == 2 && reg < 64) {
      cur.out[reg] = value;
      ++seen_out;
    } else if (line.rfind("GTE ", 0) == 0) {
      have_cmd = parse_command(line, &cur.command, &cur.name);
    }
  }
  flush();
  return cases;
}

// Function numbers the GTE does not implement end the program (see the
// death test below): their recorded cases are the one deliberate difference
// from the console.
bool is_unimplemented_function(uint32_t command) { return (command & 0x3F) == 0; }

TEST(GteHardwareReplay, EveryRecordedCaseMatchesAllRegisters) {
  std::vector<HwCase> cases = load_cases();
  ASSERT_EQ(cases.size(), 23u * 15u)
      << "the recording holds 15 cases of each of the 22 commands and of command word 0x40";

  std::map<std::string, int> failures_by_command;
  int reported = 0;
  int replayed = 0;
  for (const HwCase& c : cases) {
    if (is_unimplemented_function(c.command)) continue;
    ++replayed;
    CPUState ctx{};
    for (int r = 0; r < 32; ++r) gte_write_data(&ctx, static_cast<uint8_t>(r), c.in[r]);
    for (int r = 0; r < 32; ++r) gte_write_ctrl(&ctx, static_cast<uint8_t>(r), c.in[32 + r]);
    gte_execute(&ctx, c.command);
    bool failed = false;
    for (int r = 0; r < 64; ++r) {
      uint32_t got = r < 32 ? gte_read_data(&ctx, static_cast<uint8_t>(r))
                            : gte_read_ctrl(&ctx, static_cast<uint8_t>(r - 32));
      if (got != c.out[r]) {
        failed = true;
        if (reported < 40) {
          ADD_FAILURE() << c.name << " (command 0x" << std::hex << c.command << ", case at line "
                        << std::dec << c.line << ") r[" << r << "]: expected 0x" << std::hex
                        << c.out[r] << ", got 0x" << got;
          ++reported;
        }
      }
    }
    if (failed) ++failures_by_command[c.name];
  }
  for (const auto& [name, n] : failures_by_command) {
    ADD_FAILURE() << name << ": " << n << " of 15 cases differ";
  }
  EXPECT_EQ(replayed, 22 * 15);
}

// The recording's block for command word 0x40 (function number 0) shows what
// the console's GTE does with an unassigned function; the runtime stops with
// a fatal report instead of guessing, so each of those cases must halt.
TEST(GteHardwareReplayDeathTest, FunctionZeroCasesHaltTheProgram) {
  std::vector<HwCase> cases = load_cases();
  work_dir::ScopedWorkDir dir;
  int checked = 0;
  for (const HwCase& c : cases) {
    if (!is_unimplemented_function(c.command)) continue;
    ++checked;
    if (checked > 1) continue;  // one death test is enough; the others are counted
    EXPECT_EXIT(
        {
          CPUState ctx{};
          for (int r = 0; r < 32; ++r) gte_write_data(&ctx, static_cast<uint8_t>(r), c.in[r]);
          for (int r = 0; r < 32; ++r) gte_write_ctrl(&ctx, static_cast<uint8_t>(r), c.in[32 + r]);
          gte_execute(&ctx, c.command);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_NE(work_dir::last_run_report_reason().find("unknown function 0x00"), std::string::npos);
  }
  EXPECT_EQ(checked, 15);
}

}  // namespace
