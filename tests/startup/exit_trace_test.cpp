// The exit trace written after the guest returns: the final registers, the
// tail of the dispatch trace and the stack words, written in place of any
// earlier file without following a link at its name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "host/shutdown.h"
#include "interp/fntrace.h"
#include "tests/support/work_dir.h"

namespace {

// The stack as the trace reads it: each word is its own address plus one.
uint32_t stack_word(uint32_t addr) { return addr + 1; }

// The return address set here is the one the first test expects back as final_ra, and sp is stored
// as given, so a test can pass an unaligned value. Without read_word the writer would have no
// route to stack_word.
CPUState cpu_at(uint32_t sp) {
  CPUState cpu{};
  cpu.pc = 0;
  cpu.gpr[31] = 0x80012344u;
  cpu.gpr[29] = sp;
  cpu.read_word = stack_word;
  return cpu;
}

// The writer reads the ring through a global pointer, so SetUp aims it at this object's array and
// TearDown clears it before the array is destroyed. The counter is reset on both sides so that no
// test sees another's sequence numbers.
class ExitTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fntrace_ring = ring_;
    g_fntrace_seq = 0;
  }
  void TearDown() override {
    g_fntrace_ring = nullptr;
    g_fntrace_seq = 0;
  }
  // Appends after whatever is already recorded: the slot comes from the running counter, while i
  // restarts at 0 on each call. After record(3) and record(197) the counter is 200, but the last
  // record holds 196, so a printed seq of 199 can only come from the counter.
  void record(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      ring_[g_fntrace_seq % 256] = FntraceRecord{i, 0x80010000u + 4 * i, 0x80020000u, 0xA0, 0xA1, 0, 0, 0, 0x801FFF00u};
      ++g_fntrace_seq;
    }
  }
  work_dir::ScopedWorkDir dir_;
  FntraceRecord ring_[256] = {};
};

TEST_F(ExitTrace, WithoutDispatchesTheTailIsEmptyAndTheStackFull) {
  const CPUState cpu = cpu_at(0x801FFF02u);  // rounded down to 0x801FFF00
  write_exit_trace(&cpu);
  const std::string text = work_dir::read_file("psx_cps_exit_trace.json");
  std::string want =
      "{\n  \"final_pc\": \"0x00000000\",\n  \"final_ra\": \"0x80012344\",\n  \"final_sp\": \"0x801FFF02\",\n"
      "  \"fntrace_seq\": 0,\n  \"tail\": [\n  ],\n  \"stack\": [\n";
  for (uint32_t i = 0; i < 40; ++i) {
    // The dump starts 64 bytes below the rounded sp: 0x801FFEC0 up to 0x801FFF5C, which is 16
    // words below sp and 24 from sp upwards. final_sp above still shows the unrounded value.
    const uint32_t addr = 0x801FFF00u - 64 + 4 * i;
    char line[96];
    std::snprintf(line, sizeof line, "    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", addr, addr + 1,
                  i < 39 ? "," : "");
    want += line;
  }
  want += "  ]\n}\n";
  EXPECT_EQ(text, want);
}

TEST_F(ExitTrace, TheTailHoldsTheLast128DispatchesOldestFirst) {
  record(3);
  CPUState cpu = cpu_at(0x801FFF00u);
  write_exit_trace(&cpu);
  std::string text = work_dir::read_file("psx_cps_exit_trace.json");
  EXPECT_NE(text.find("  \"fntrace_seq\": 3,\n  \"tail\": [\n"
                      "    {\"seq\":0,\"frame\":0,\"target\":\"0x80010000\",\"ra\":\"0x80020000\",\"sp\":\"0x801FFF00\","
                      "\"a0\":\"0x000000A0\",\"a1\":\"0x000000A1\"},\n"
                      "    {\"seq\":1,"),
            std::string::npos)
      << text;
  // The newest entry closes the list without a comma.
  EXPECT_NE(text.find("\"seq\":2,\"frame\":2,\"target\":\"0x80010008\",\"ra\":\"0x80020000\",\"sp\":\"0x801FFF00\","
                      "\"a0\":\"0x000000A0\",\"a1\":\"0x000000A1\"}\n  ],"),
            std::string::npos);

  // With 200 records, 200 - 128 = 72 is the oldest one kept. The ring has 256 slots, so nothing
  // has been overwritten and the limit seen here is the writer's own.
  record(197);  // 200 in all: sequence 72 to 199
  write_exit_trace(&cpu);
  text = work_dir::read_file("psx_cps_exit_trace.json");
  EXPECT_EQ(text.find("{\"seq\":71,"), std::string::npos);
  EXPECT_NE(text.find("\"tail\": [\n    {\"seq\":72,"), std::string::npos);
  EXPECT_NE(text.find("{\"seq\":199,"), std::string::npos);
  size_t lines = 0;
  // The opening brace in the key keeps the fntrace_seq header field out of the count.
  for (size_t at = text.find("{\"seq\":"); at != std::string::npos; at = text.find("{\"seq\":", at + 1)) ++lines;
  EXPECT_EQ(lines, 128u);
}

TEST_F(ExitTrace, ALinkAtTheTraceNameIsReplacedNotFollowed) {
  const std::filesystem::path target = dir_.path() / "elsewhere.txt";
  {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // link is made.
    std::ofstream(target) << "keep me";
  }
  std::filesystem::create_symlink(target, "psx_cps_exit_trace.json");
  const CPUState cpu = cpu_at(0x801FFF00u);
  write_exit_trace(&cpu);
  EXPECT_EQ(work_dir::read_file("elsewhere.txt"), "keep me");
  // is_symlink examines the name itself, not what it points to, so this shows that the link was
  // replaced by a file.
  EXPECT_FALSE(std::filesystem::is_symlink("psx_cps_exit_trace.json"));
  EXPECT_EQ(work_dir::read_file("psx_cps_exit_trace.json").rfind("{\n  \"final_pc\"", 0), 0u);
  // Any leftover with another extension, such as a temporary file used for the replacement, fails
  // here.
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    EXPECT_EQ(e.path().extension(), e.path().filename() == "elsewhere.txt" ? ".txt" : ".json") << e.path();
  }
}

}  // namespace
