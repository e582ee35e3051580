// The fast bodies the recompiler writes, read from its output for small
// hand-assembled programs: which blocks get one, the scoreboard each is
// specialised for, the warm copy of a self loop, and that every hand-over
// lands on a label of the straightforward body. (That the code they run
// equals the interpreter is the equivalence tests' part.)
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/speed/recomp_text.h"
#include "tools/recompiler/recompiler.h"

namespace {

using recomp_text::contains;
using recomp_text::game_code;
using recomp_text::part;

// 80010000: lui a0,0x8001 / addiu a1,zero,10
// 80010008: lbu t0,0x100(a0) / addiu a1,a1,-1 / bne a1,zero,80010008 / addu v0,v0,t0
// 80010018: jr ra / nop
const std::vector<uint32_t> kByteLoop = {0x3C048001u, 0x2405000Au, 0x90880100u, 0x24A5FFFFu,
                                         0x14A0FFFDu, 0x00481021u, 0x03E00008u, 0};

TEST(FastBodies, ASelfLoopIsGuardedByTheScoreboardItsBackEdgeLeavesAndGetsAWarmCopy) {
  const std::string code = game_code(kByteLoop);
  // After the loop's own round: t0 (8) retired into the absorb slot, no load
  // pending, the latency of a RAM load.
  EXPECT_TRUE(contains(code, "  L_80010008:\n")) << code;
  const size_t l = code.find("  L_80010008:\n");
  const size_t guard = code.find("if (RC_BOARD_IS(8u, 32u, 5u)) {", l);
  ASSERT_NE(guard, std::string::npos) << code.substr(l, 600);
  EXPECT_LT(guard, code.find("  F_80010008:", l));
  const std::string fast = part(code, "F_80010008");
  const std::string warm = part(code, "W_80010008");
  ASSERT_FALSE(fast.empty());
  ASSERT_FALSE(warm.empty()) << code;
  // The first round fetches and tests the modes its byte load depends on;
  // the warm copy only tests the address.
  EXPECT_TRUE(contains(fast, "RC_FETCH_FREE(0x80010008u)"));
  EXPECT_TRUE(contains(fast, "RC_BYTE_OK(ad_)"));
  EXPECT_FALSE(contains(warm, "RC_FETCH_FREE"));
  EXPECT_TRUE(contains(warm, "RC_BYTE_ADDR_OK(ad_)"));
  // Back to itself: the warm copy after a quiet check with nothing serviced.
  // The warm copy is a loop of one block: its quiet checks are counted in
  // locals, and the registers it writes (v0, a1, t0) stay in locals until a
  // way out or a device service writes them back.
  const std::string wb = "ctx->gpr[2] = r2_; ctx->gpr[5] = r5_; ctx->gpr[8] = r8_; ";
  EXPECT_TRUE(contains(warm, "if (!srv_ && !g_psx_precise_slice) { wk_ = ~0u; RC_RING_ENTER(); goto W_80010008; }"))
      << warm;
  // (Round itself through B_, which works out the whole rounds the
  // unchecked copy may run.)
  EXPECT_TRUE(contains(warm, "if (!srv_ && RC_RING_AGAIN_QUIET()) { goto B_; } " + wb + "RC_RING_COUNT(); "))
      << warm;
  // The back edge is written twice: past a quiet flush (srv_ false) and
  // past a device service, which writes the registers back first (srv_ true).
  EXPECT_TRUE(contains(warm, "    if (!RC_RING_DUE()) { const bool srv_ = false;\n")) << warm;
  EXPECT_TRUE(contains(warm, "    } else { " + wb + "RC_RING_SERVICE(); const bool srv_ = true;\n")) << warm;
  // (The test names its instruction, for the unchecked copy's rounds.)
  EXPECT_TRUE(contains(warm, "if (!RC_AT(0x80010008u, RC_BYTE_ADDR_OK(ad_))) { RC_RING_COUNT(); " + wb + "goto G_80010008; }"))
      << warm;
}

TEST(FastBodies, EveryHandOverLandsOnALabelOfTheStraightforwardBody) {
  // The byte loop, plus a loop with a store, a multiply and its MFLO, which
  // calls out and so gets no warm copy.
  // 80010020: mult a0,a1 / mflo t1 / sb t1,0x200(a0) / addiu a1,a1,-1 /
  //           bne a1,zero,80010020 / nop / jr ra / nop
  std::vector<uint32_t> words = kByteLoop;
  const std::vector<uint32_t> store_loop = {0x00850018u, 0x00004812u, 0xA0890200u, 0x24A5FFFFu,
                                            0x14A0FFFBu, 0,           0x03E00008u, 0};
  words.insert(words.end(), store_loop.begin(), store_loop.end());
  // 80010000 calls the second loop first: jal 80010020 in place of lui.
  words[0] = 0x0C004008u;
  words[1] = 0x2405000Au;
  const std::string code = game_code(words);
  std::set<std::string> labels, targets;
  const std::regex label(R"(\n  ([GFWL]_[0-9A-F]{8}):)"), go(R"(goto ([GFWL]_[0-9A-F]{8});)");
  for (auto it = std::sregex_iterator(code.begin(), code.end(), label); it != std::sregex_iterator(); ++it) {
    labels.insert((*it)[1]);
  }
  for (auto it = std::sregex_iterator(code.begin(), code.end(), go); it != std::sregex_iterator(); ++it) {
    targets.insert((*it)[1]);
  }
  EXPECT_FALSE(targets.empty());
  for (const std::string& t : targets) EXPECT_TRUE(labels.count(t)) << t;
  EXPECT_TRUE(labels.count("F_80010020"));
  EXPECT_FALSE(labels.count("W_80010020")) << "a loop that calls out has no warm copy";
  // The multiply, the MFLO stall and the store see the countdown the body
  // holds written back first.
  const std::string fast = part(code, "F_80010020");
  for (const char* call : {"RC_MULDIV_SET(", "RC_MULDIV_STALL()", "RC_STORE_CHAIN("}) {
    const size_t at = fast.find(call);
    ASSERT_NE(at, std::string::npos) << call << "\n" << fast;
    const size_t line = fast.rfind("\n", fast.rfind("\n", at) - 1);
    EXPECT_TRUE(contains(fast.substr(line, at - line), "ctx->load_countdown[0] = lc0_;")) << call << "\n" << fast;
  }
}

TEST(FastBodies, InstructionsWithServicesOfTheirOwnAreLeftToTheStraightforwardBody) {
  struct Case {
    const char* name;
    uint32_t word;
  };
  // Each case: the instruction at 80010004 after an addiu, then jr ra / nop.
  const Case cases[] = {
      {"mfc0", 0x40026000u},  // mfc0 v0, SR
      {"mtc0", 0x40826000u},  // mtc0 v0, SR
      {"lwl", 0x88820003u},   // lwl v0, 3(a0)
      {"swr", 0xB8820000u},   // swr v0, 0(a0)
      {"syscall", 0x0000000Cu},
  };
  for (const Case& c : cases) {
    const std::string code = game_code({0x24840004u, c.word, 0x03E00008u, 0});
    const std::string fast = part(code, "F_80010000");
    ASSERT_FALSE(fast.empty()) << c.name;
    EXPECT_TRUE(contains(fast, "goto G_80010004; }")) << c.name << "\n" << fast;
    EXPECT_FALSE(contains(fast, "// 80010004")) << c.name << "\n" << fast;
  }
}

TEST(FastBodies, ALargeFunctionHasThemOnlyInItsLoops) {
  // 450 straight-line instructions, then the byte loop's body: the entry
  // block runs once per call and gets none; the loop keeps its own.
  std::vector<uint32_t> words(450, 0x24840001u);  // addiu a0, a0, 1
  const uint32_t loop = 0x80010000u + 450 * 4;
  const std::vector<uint32_t> tail = {0x24A5000Au, 0x90880100u, 0x24A5FFFFu, 0x14A0FFFDu, 0x00481021u, 0x03E00008u, 0};
  words.insert(words.end(), tail.begin(), tail.end());
  const std::string code = game_code(words);
  char label[16];
  std::snprintf(label, sizeof label, "F_%08X:", loop + 4);
  EXPECT_TRUE(contains(code, label)) << label;
  EXPECT_FALSE(contains(code, "F_80010000:"));
  EXPECT_TRUE(contains(code, "  L_80010000:\n") || contains(code, "RC_LAST_ENTRY(0x80010000u)"));

  // The same loop behind a short prologue: every block has one.
  const std::string small = game_code(kByteLoop);
  EXPECT_TRUE(contains(small, "F_80010000:"));
}

TEST(FastBodies, NativeOverlayLibrariesHaveNone) {
  recomp::OverlayOptions o;
  o.load_address = 0x80100000u;
  o.entries = {0x80100000u};
  std::vector<uint8_t> bytes;
  for (uint32_t w : kByteLoop) {
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(w >> (8 * i)));
  }
  recomp::FileSet files;
  std::string error;
  ASSERT_TRUE(recomp::generate_overlay(bytes, o, &files, &error)) << error;
  ASSERT_EQ(files.count("overlay.cpp"), 1u);
  EXPECT_FALSE(contains(files["overlay.cpp"], "RC_BOARD_IS"));
  EXPECT_FALSE(contains(files["overlay.cpp"], "goto G_"));
}

}  // namespace
