// Loops with stores as the recompiler writes them: in a self loop the first
// round stores through the full plain-store test and notes a store that was
// not plain, the warm copy is entered only when none was, and its stores
// test only the address (a store the test refuses hands over to the
// straightforward body at that instruction); at the edges between fast
// bodies the interrupt check is counted as quiet again only after a quiet
// one with no call, hooked store or device service since. That the code
// runs as the interpreter does is the warm_stores equivalence test's part.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/recompiler/recompiler.h"

namespace {

std::vector<uint8_t> make_exe(uint32_t load, const std::vector<uint32_t>& words) {
  std::vector<uint8_t> exe(0x800, 0);
  std::memcpy(exe.data(), "PS-X EXE", 8);
  auto put = [&](size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) exe[off + i] = uint8_t(v >> (8 * i));
  };
  put(0x10, load);
  put(0x18, load);
  put(0x1C, uint32_t(words.size() * 4));
  for (uint32_t w : words) {
    for (int i = 0; i < 4; ++i) exe.push_back(uint8_t(w >> (8 * i)));
  }
  return exe;
}

std::string game_code(const std::vector<uint32_t>& words) {
  recomp::PsxExe exe;
  std::string error;
  EXPECT_TRUE(recomp::parse_psx_exe(make_exe(0x80010000u, words), &exe, &error)) << error;
  recomp::FileSet files;
  EXPECT_TRUE(recomp::generate_game(exe, {}, &files, &error)) << error;
  return files["game_code.cpp"];
}

// From "  <label>:" to the next label of the straightforward body.
std::string part(const std::string& code, const std::string& label) {
  const size_t at = code.find("  " + label + ":\n");
  if (at == std::string::npos) return "";
  const size_t end = code.find("\n  G_", at + 1);
  return code.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

bool contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

TEST(WarmStores, ASelfLoopWithAStoreGetsAWarmCopyThatTestsOnlyTheAddress) {
  // 80010000: lui a0,0x8002 / addiu a1,zero,100
  // 80010008: <store> / addiu a1,a1,-1 / bne a1,zero,80010008 / addiu a0,a0,4
  // 80010018: jr ra / nop
  // and the same with the store in the delay slot:
  // 80010008: addiu a1,a1,-1 / addiu a0,a0,4 / bne a1,zero,80010008 / sw a1,-4(a0)
  struct Case {
    const char* name;
    std::vector<uint32_t> loop;
    const char* first;  // the first round's store
    const char* test;   // the warm copy's test of it
    const char* store;  // the warm copy's store
  } const cases[] = {
      {"word", {0xAC850000u, 0x24A5FFFFu, 0x14A0FFFDu, 0x24840004u}, "if (RC_SW(ad_, r5_)) { st_ = true; q_ = false; }",
       "(((ad_) & 3u) == 0 && RC_STORE_WARM_OK(ad_, 4u, 0x80010008u))", "RC_STORE_WARM(ad_, r5_, 4u, 0x80010008u);"},
      {"half", {0xA4850000u, 0x24A5FFFFu, 0x14A0FFFDu, 0x24840004u}, "if (RC_SH(ad_, r5_ & 0xFFFFu)) { st_ = true; q_ = false; }",
       "(((ad_) & 1u) == 0 && RC_STORE_WARM_OK(ad_, 2u, 0x80010008u))",
       "RC_STORE_WARM(ad_, r5_ & 0xFFFFu, 2u, 0x80010008u);"},
      {"byte", {0xA0850000u, 0x24A5FFFFu, 0x14A0FFFDu, 0x24840004u}, "if (RC_SB(ad_, r5_ & 0xFFu)) { st_ = true; q_ = false; }",
       "RC_STORE_WARM_OK(ad_, 1u, 0x80010008u)", "RC_STORE_WARM(ad_, r5_ & 0xFFu, 1u, 0x80010008u);"},
      {"delay slot", {0x24A5FFFFu, 0x24840004u, 0x14A0FFFDu, 0xAC85FFFCu}, "if (RC_SW(ad_, r5_)) { st_ = true; q_ = false; }",
       "RC_STORE_WARM_OK(r4_ + 0xFFFFFFFCu, 4u, 0x80010014u)", "RC_STORE_WARM(ad_, r5_, 4u, 0x80010014u);"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> words = {0x3C048002u, 0x24050064u};
    words.insert(words.end(), c.loop.begin(), c.loop.end());
    words.insert(words.end(), {0x03E00008u, 0});
    const std::string code = game_code(words);
    const std::string fast = part(code, "F_80010008");
    const std::string warm = part(code, "W_80010008");
    ASSERT_FALSE(fast.empty()) << code;
    ASSERT_FALSE(warm.empty()) << code;
    // The first round: the full store, noted, and the warm copy only after
    // a round whose stores were all plain.
    EXPECT_TRUE(contains(fast, "  F_80010008:\n    st_ = false;\n")) << fast;
    EXPECT_TRUE(contains(fast, c.first)) << fast;
    EXPECT_TRUE(contains(fast, "if (!srv_ && !st_ && !g_psx_precise_slice) { goto W_80010008; }")) << fast;
    // The warm copy: the address's test, the store in line, no call, no
    // commit of the round's cycles.
    EXPECT_TRUE(contains(warm, c.test)) << warm;
    EXPECT_TRUE(contains(warm, c.store)) << warm;
    for (const char* call : {"RC_SW(", "RC_SH(", "RC_SB(", "RC_STORE_PC(", "RC_COMMIT"}) {
      EXPECT_FALSE(contains(warm, call)) << call << "\n" << warm;
    }
    EXPECT_TRUE(contains(warm, "RC_FLUSH_AGAIN()")) << warm;
  }
}

TEST(WarmStores, TheEdgesOfALoopOfTwoBlocksCountAQuietCheckAgainOnlyAfterAQuietOne) {
  // 80010000: lui a0,0x8002 / addiu a1,zero,100
  // 80010008: lw t0,0(a0) / beq t0,zero,8001001C / addiu a1,a1,-1
  // 80010014: bne a1,zero,80010008 / addiu a0,a0,4
  // 8001001C: jr ra / nop
  const std::string code = game_code({0x3C048002u, 0x24050064u, 0x8C880000u, 0x11000003u, 0x24A5FFFFu, 0x14A0FFFCu,
                                      0x24840004u, 0x03E00008u, 0});
  const std::string chain = "if (q_ && !srv_ && !g_psx_precise_slice && RC_CHECK_AGAIN_QUIET()) { ";
  const std::string a = part(code, "F_80010008"), b = part(code, "F_80010014");
  ASSERT_FALSE(a.empty()) << code;
  ASSERT_FALSE(b.empty()) << code;
  // Each edge between the two fast bodies: first the repeated quiet check
  // (only after a quiet one), then the full test, which notes a quiet one.
  for (const auto& [body, to] : {std::pair{a, std::string("80010014")}, std::pair{b, std::string("80010008")}}) {
    bool found = false;
    for (size_t at = body.find(chain); at != std::string::npos && !found; at = body.find(chain, at + 1)) {
      const std::string then = body.substr(at + chain.size(), body.find('}', at) - at - chain.size());
      if (!contains(then, "goto F_" + to + ";")) continue;
      found = true;
      EXPECT_NE(body.find("if (RC_CHECK_QUIET_AT(0x" + to + "u)) { q_ = true; ", at), std::string::npos)
          << body.substr(at);
    }
    EXPECT_TRUE(found) << to << "\n" << body;
  }
  // A body entered through its guard starts with no quiet check behind it.
  const size_t guard = code.find("if (RC_BOARD_IS(");
  ASSERT_NE(guard, std::string::npos);
  EXPECT_EQ(code.compare(code.find('{', guard), 13, "{ q_ = false;"), 0) << code.substr(guard, 80);
}

TEST(WarmStores, ACallOrAHookedStoreEndsTheQuietRun) {
  // 80010000: lui a0,0x8002 / addiu a1,zero,10
  // 80010008: mult a0,a1 / mflo t1 / sw t1,0(a0) / addiu a1,a1,-1 / bne a1,zero,80010008 / nop
  // 80010020: jr ra / nop
  const std::string code = game_code({0x3C048002u, 0x2405000Au, 0x00850018u, 0x00004812u, 0xAC890000u, 0x24A5FFFFu,
                                      0x14A0FFFBu, 0, 0x03E00008u, 0});
  const std::string fast = part(code, "F_80010008");
  ASSERT_FALSE(fast.empty()) << code;
  for (const char* end : {"RC_MULDIV_SET(RC_MULT_LAT_S(a_)); } q_ = false;", "RC_MULDIV_STALL(); q_ = false;",
                          "if (RC_SW(ad_, r9_)) q_ = false;"}) {
    EXPECT_TRUE(contains(fast, end)) << end << "\n" << fast;
  }
}

}  // namespace
