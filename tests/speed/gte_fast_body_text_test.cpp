// The GTE's moves and commands in the fast bodies the recompiler writes:
// each makes the runtime's wait after the body's scoreboard and cycles went
// back, keeping the chain's notes unless it took the runtime's way, an MFC2
// goes on with the latency worked out from the command before it and hands
// over after the read when the runtime's differs, and a move in a delay
// slot is left to the straightforward body. That the code runs as the
// interpreter does (interrupts included, which a note kept too long would
// take late) is the gte_loops equivalence test's part.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/psx_cycles.h"

#include "tests/speed/recomp_text.h"
#include "tools/recompiler/recompiler.h"

namespace {

using recomp_text::contains;
using recomp_text::game_code;
using recomp_text::part;

// The hand-over test of the read that starts at `read`: from its
// "if (w_ != " to the closing brace.
std::string hand_over(const std::string& text, const std::string& read) {
  const size_t at = text.find(read);
  if (at == std::string::npos) return "";
  const size_t test = text.find("if (w_ != ", at);
  if (test == std::string::npos) return "";
  return text.substr(test, text.find('}', test) - test + 1);
}

TEST(GteFastBodies, MovesAndCommandsRunInTheFastBodyAndAReadHandsOverWhenItsWaitDiffers) {
  // 80010000: lw t0,0(a0) / nop / mtc2 t0,$0 / RTPT
  // 80010010: mfc2 v0,$12 (right after the command) / nop / mfc2 v1,$13
  // 8001001C: jr ra / nop
  const std::string code = game_code({0x8C880000u, 0, 0x48880000u, 0x4A280030u, 0x48026000u, 0, 0x48036800u,
                                      0x03E00008u, 0});
  const std::string fast = part(code, "F_80010000");
  ASSERT_FALSE(fast.empty());
  EXPECT_TRUE(contains(fast, "RC_GTE_FAST_WD(0, r8_);")) << fast;
  EXPECT_TRUE(contains(fast, "RC_GTE_FAST_EXEC_LAT(0x0280030u, 22u);")) << fast;
  // The notes are the helpers' to clear (on the runtime's way), and the
  // hand-over's.
  EXPECT_FALSE(contains(fast, "RC_GTE_FAST_WD(0, r8_); rc_qk_ = false;")) << fast;
  EXPECT_FALSE(contains(fast, "RC_GTE_IDLE_READ_W(2)")) << fast;
  // RTPT keeps the GTE busy 22 cycles; the read's own cycle is absorbed by
  // the load's countdown, so the read waits all 22.
  const std::string first = hand_over(fast, "RC_GTE_FAST_READ_W(2)");
  EXPECT_TRUE(contains(first, "if (w_ != 22u) { rc_qk_ = false; rc_sm_ = false;")) << first;
  EXPECT_TRUE(contains(first, "goto G_80010014;")) << first;
  // After that read the GTE is known idle: the next read makes no test of
  // the ready cycle (the first move, the first GTE word of the body, and the
  // read after the command do).
  const std::string second = hand_over(fast, "RC_GTE_ROOM_READ_W(3)");
  EXPECT_TRUE(contains(second, "if (w_ != 0u) {")) << second;
  EXPECT_TRUE(contains(second, "goto G_8001001C;")) << second;
  EXPECT_TRUE(contains(fast, "// 8001001C")) << fast;
}

// After a move's or read's wait, the next move or read of the body tests
// the cycles charged since against that wait's room (ROOM) while only loads,
// ALU instructions and GTE moves ran in between; a store, a HI/LO move, a
// MULT or DIV, or a command in between (each may commit, flush or call out)
// makes the next one wait again (IDLE after a move, FAST after a command).
TEST(GteFastBodies, AMoveWithOnlyPlainWordsSinceTheLastWaitTestsItsRoom) {
  struct Case {
    const char* what;
    uint32_t between;  // the word between the second and the third move
    const char* third;
  };
  const Case cases[] = {
      {"addiu", 0x24840004u, "RC_GTE_ROOM_WD(2, r8_);"},
      {"lw", 0x8C890004u, "RC_GTE_ROOM_WD(2, r8_);"},
      {"sw", 0xAC880000u, "RC_GTE_IDLE_WD(2, r8_);"},
      {"mult", 0x00850018u, "RC_GTE_IDLE_WD(2, r8_);"},
      {"mflo", 0x00004812u, "RC_GTE_IDLE_WD(2, r8_);"},
      {"RTPS", 0x4A180001u, "RC_GTE_FAST_WD(2, r8_);"},
  };
  for (const Case& c : cases) {
    // 80010000: lw t0,0(a0) / nop / mtc2 t0,$0 / mtc2 t0,$1 / <between> /
    // mtc2 t0,$2 / ctc2 t0,$5 / jr ra / nop
    const std::string code = game_code({0x8C880000u, 0, 0x48880000u, 0x48880800u, c.between, 0x48881000u,
                                        0x48C82800u, 0x03E00008u, 0});
    const std::string fast = part(code, "F_80010000");
    ASSERT_FALSE(fast.empty()) << c.what;
    EXPECT_TRUE(contains(fast, "RC_GTE_FAST_WD(0, r8_);")) << c.what << "\n" << fast;
    EXPECT_TRUE(contains(fast, "RC_GTE_ROOM_WD(1, r8_);")) << c.what << "\n" << fast;
    EXPECT_TRUE(contains(fast, c.third)) << c.what << "\n" << fast;
    EXPECT_TRUE(contains(fast, "RC_GTE_ROOM_WC(5, r8_);")) << c.what << "\n" << fast;
  }
}

// Compiled code makes a command's wait in line with the latency written
// into it: in the fast and the straightforward body that latency is the
// runtime's, for every function code (the unknown ones, latency 0, halt).
TEST(GteFastBodies, EveryCommandCarriesTheRuntimesLatency) {
  for (uint32_t f = 0; f < 64; ++f) {
    const uint32_t word = 0x4A000000u | (1u << 19) | f;
    // 80010000: addiu a0,a0,1 / COP2 command / jr ra / nop
    const std::string code = game_code({0x24840001u, word, 0x03E00008u, 0});
    // RC_GTE_EXEC_LAT in the straightforward body, RC_GTE_FAST_EXEC_LAT
    // in the fast one.
    char want[64];
    std::snprintf(want, sizeof want, "_EXEC_LAT(0x%07Xu, %uu);", word & 0x1FFFFFFu, psx_gte_cmd_latency(word));
    EXPECT_TRUE(contains(part(code, "F_80010000"), want)) << "function 0x" << std::hex << f;
    size_t n = 0;
    for (size_t at = code.find(want); at != std::string::npos; at = code.find(want, at + 1)) ++n;
    EXPECT_GE(n, 2u) << "function 0x" << std::hex << f << ": " << want;
  }
}

TEST(GteFastBodies, AMoveInADelaySlotIsLeftToTheStraightforwardBody) {
  // 80010000: addiu a0,a0,4 / jr ra / mtc2 a0,$0
  const std::string code = game_code({0x24840004u, 0x03E00008u, 0x48840000u});
  const std::string fast = part(code, "F_80010000");
  ASSERT_FALSE(fast.empty());
  EXPECT_TRUE(contains(fast, "goto G_80010004; }")) << fast;
  EXPECT_FALSE(contains(fast, "RC_GTE_STALL")) << fast;
}

}  // namespace
