// The headless runner: refused executables, exit codes, output, and a guest
// that never exits.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/guest/runner/guest_runner.h"

namespace {

void put32(std::vector<uint8_t>& v, size_t off, uint32_t w) {
  for (int i = 0; i < 4; ++i) v[off + i] = uint8_t(w >> (8 * i));
}

// A PS-X EXE at 0x80010000 holding the given instruction words.
std::vector<uint8_t> exe(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> v(2048 + 4 * words.size());
  std::memcpy(v.data(), "PS-X EXE", 8);
  put32(v, 0x10, 0x80010000);
  put32(v, 0x18, 0x80010000);
  put32(v, 0x1C, uint32_t(4 * words.size()));
  put32(v, 0x30, 0x801FFF00);
  for (size_t i = 0; i < words.size(); ++i) put32(v, 2048 + 4 * i, words[i]);
  return v;
}

// li a0, code ; li t2, 0xA0 ; jr t2 ; li t1, 0x3A  -- A(3Ah) exit
const std::vector<uint32_t> kExit7 = {0x24040007, 0x240A00A0, 0x01400008, 0x2409003A};

TEST(GuestRunner, RefusesMalformedExecutablesWithTheParsersMessage) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({"short", std::vector<uint8_t>(100), "Buffer too small: 100 bytes (minimum 2052 bytes)"});
  auto bad_magic = exe(kExit7);
  std::memcpy(bad_magic.data(), "PS-Y EXE", 8);
  cases.push_back({"magic", bad_magic, "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-Y EXE'"});
  auto mismatch = exe(kExit7);
  put32(mismatch, 0x1C, 32);
  cases.push_back({"size", mismatch, "File size mismatch: header specifies 2080 bytes total (2048 + 32), got 2064"});
  auto rom = exe(kExit7);
  put32(rom, 0x18, 0xBFC00000);
  cases.push_back({"load address", rom, "Invalid load address 0xBFC00000."});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const guest_runner::Result r = guest_runner::run_buffer(c.data, 1000000, false);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.error.rfind(c.message, 0), 0u) << r.error;
    EXPECT_EQ(r.insns, 0u);
  }
  const guest_runner::Result missing = guest_runner::run_file("/nonexistent/x.exe", 1000, false);
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(missing.error, "Failed to open file: /nonexistent/x.exe");
}

TEST(GuestRunner, ExitCodeAndOutputComeFromTheGuest) {
  // li a0,'h' ; li t2,0xB0 ; jal-less call: la ra,next ; jr t2 ; li t1,0x3D ; then exit 7
  const std::vector<uint32_t> words = {
      0x24040068,  // li a0, 'h'
      0x3C1F8001,  // lui ra, 0x8001
      0x37FF0018,  // ori ra, ra, 0x18
      0x240A00B0,  // li t2, 0xB0
      0x01400008,  // jr t2
      0x2409003D,  // li t1, 0x3D
      0x24040007, 0x240A00A0, 0x01400008, 0x2409003A,
  };
  const guest_runner::Result r = guest_runner::run_buffer(exe(words), 1000000, false);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(r.output, "h");
  EXPECT_GT(r.insns, 8u);
  EXPECT_GT(r.cycles, 8u);
}

TEST(GuestRunner, StopsAGuestThatNeverExits) {
  const guest_runner::Result r = guest_runner::run_buffer(exe({0x1000FFFF, 0}), 100000, false);  // b . ; nop
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_EQ(r.error.rfind("guest did not exit within 100000 cycles", 0), 0u) << r.error;
}

TEST(GuestRunner, RefusesBiosCallsItDoesNotServe) {
  // li t2, 0xA0 ; jr t2 ; li t1, 0x3F (printf)
  const guest_runner::Result r = guest_runner::run_buffer(exe({0x240A00A0, 0x01400008, 0x2409003F}), 100000, false);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.error.rfind("unsupported BIOS call A(3Fh)", 0), 0u) << r.error;
}

}  // namespace
