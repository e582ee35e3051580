// Self loops with stores as the recompiler writes them: the first round
// stores through the full plain-store test and notes a store that was not
// plain, the warm copy is entered only when none was, and its stores test
// only the address (a store the test refuses hands over to the
// straightforward body at that instruction). That the code runs as the
// interpreter does is the warm_stores equivalence test's part.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/speed/recomp_text.h"
#include "tools/recompiler/recompiler.h"

namespace {

using recomp_text::contains;
using recomp_text::game_code;
using recomp_text::part;

TEST(WarmStores, ASelfLoopWithAStoreGetsAWarmCopyThatTestsOnlyTheAddress) {
  // 80010000: lui a0,0x8002 / addiu a1,zero,100
  // 80010008: <store> / addiu a1,a1,-1 / bne a1,zero,80010008 / addiu a0,a0,4
  // 80010018: jr ra / nop
  // and the same with the store in the delay slot:
  // 80010008: addiu a1,a1,-1 / addiu a0,a0,4 / bne a1,zero,80010008 / sw a1,-4(a0)
  // and with two stores:
  // 80010008: sw a1,0(a0) / sh a1,4(a0) / addiu a1,a1,-1 / bne a1,zero,80010008 / addiu a0,a0,8
  // A loop whose only store is that one leaves the store pc as the first
  // round set it; with two stores each writes its own.
  struct Case {
    const char* name;
    std::vector<uint32_t> loop;
    const char* first;  // the first round's store
    const char* test;   // the warm copy's test of it
    const char* store;  // the warm copy's store
  } const cases[] = {
      {"word", {0xAC850000u, 0x24A5FFFFu, 0x14A0FFFDu, 0x24840004u}, "st_ |= RC_STORE_CHAIN(ad_, r5_, 4u, 0x80010008u);",
       "(((ad_) & 3u) == 0 && RC_STORE_WARM_OK(ad_, 4u, 0x80010008u))", "RC_STORE_RING_ONE(ad_, r5_, 4u, 0x80010008u);"},
      {"half", {0xA4850000u, 0x24A5FFFFu, 0x14A0FFFDu, 0x24840004u}, "st_ |= RC_STORE_CHAIN(ad_, r5_, 2u, 0x80010008u);",
       "(((ad_) & 1u) == 0 && RC_STORE_WARM_OK(ad_, 2u, 0x80010008u))",
       "RC_STORE_RING_ONE(ad_, r5_, 2u, 0x80010008u);"},
      {"byte", {0xA0850000u, 0x24A5FFFFu, 0x14A0FFFDu, 0x24840004u}, "st_ |= RC_STORE_CHAIN(ad_, r5_, 1u, 0x80010008u);",
       "RC_STORE_WARM_OK(ad_, 1u, 0x80010008u)", "RC_STORE_RING_ONE(ad_, r5_, 1u, 0x80010008u);"},
      {"delay slot", {0x24A5FFFFu, 0x24840004u, 0x14A0FFFDu, 0xAC85FFFCu}, "st_ |= RC_STORE_CHAIN(ad_, r5_, 4u, 0x80010014u);",
       "RC_STORE_WARM_OK(r4_ + 0xFFFFFFFCu, 4u, 0x80010014u)", "RC_STORE_RING_ONE(ad_, r5_, 4u, 0x80010014u);"},
      {"two stores", {0xAC850000u, 0xA4850004u, 0x24A5FFFFu, 0x14A0FFFCu, 0x24840008u},
       "st_ |= RC_STORE_CHAIN(ad_, r5_, 4u, 0x80010008u);", "(((ad_) & 3u) == 0 && RC_STORE_WARM_OK(ad_, 4u, 0x80010008u))",
       "RC_STORE_RING(ad_, r5_, 4u, 0x80010008u);"},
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
    EXPECT_TRUE(contains(fast, "if (!srv_ && !st_ && lc0_ == 0 && !g_psx_precise_slice) { wk_ = ~0u; RC_RING_ENTER(); goto W_80010008; }"))
        << fast;
    // The warm copy: the address's test, the store in line, no call, no
    // commit of the round's cycles.
    EXPECT_TRUE(contains(warm, c.test)) << warm;
    EXPECT_TRUE(contains(warm, c.store)) << warm;
    const bool one = contains(c.store, "RC_STORE_RING_ONE(");
    EXPECT_FALSE(contains(warm, one ? "RC_STORE_RING(" : "RC_STORE_RING_ONE(")) << warm;
    if (!one) {
      EXPECT_TRUE(contains(warm, "RC_STORE_RING(ad_, r5_, 2u, 0x8001000Cu);")) << warm;
    }
    for (const char* call : {"RC_SW(", "RC_SH(", "RC_SB(", "RC_STORE_PC(", "RC_STORE_CHAIN(", "RC_COMMIT"}) {
      EXPECT_FALSE(contains(warm, call)) << call << "\n" << warm;
    }
    EXPECT_TRUE(contains(warm, "RC_RING_DUE()")) << warm;
    // The page its stores found plain is kept only from one warm round to
    // the next: the way in from the first round forgets it, the warm copy's
    // own way round keeps it (through B_, into the unchecked rounds or on).
    EXPECT_TRUE(contains(warm, "if (!srv_ && RC_RING_AGAIN_QUIET()) { goto B_; }")) << warm;
  }
}

TEST(WarmStores, ALoopWithoutLoadsIsGuardedByTheScoreboardItsWayInLeaves) {
  // 80010000: lui a0,0x8002 / lw t3,0(a0) / addiu a1,zero,100
  // 8001000C: sw a1,0(a0) / addiu a1,a1,-1 / bne a1,zero,8001000C / addiu a0,a0,4
  // 8001001C: jr ra / nop
  // The loop keeps whatever absorb slot it finds (it loads nothing), so its
  // own back edge leaves any guess as it was: the way in, which leaves t3
  // (11) in the absorb slot, decides. Guessed otherwise, the loop ran its
  // straightforward body on every round.
  const std::string code = game_code({0x3C048002u, 0x8C8B0000u, 0x24050064u, 0xAC850000u, 0x24A5FFFFu, 0x14A0FFFDu,
                                      0x24840004u, 0x03E00008u, 0});
  const size_t l = code.find("  L_8001000C:\n");
  ASSERT_NE(l, std::string::npos) << code;
  const size_t guard = code.find("if (RC_BOARD_IS(", l);
  ASSERT_NE(guard, std::string::npos) << code.substr(l, 600);
  EXPECT_EQ(code.substr(guard, 32), "if (RC_BOARD_IS(11u, 32u, 5u)) {") << code.substr(l, 600);
  // The entry block's fast body goes straight on into the loop's.
  const std::string entry = part(code, "F_80010000");
  ASSERT_FALSE(entry.empty()) << code;
  EXPECT_TRUE(contains(entry, "goto F_8001000C;")) << entry;
}

}  // namespace
