// The per-dispatch hook: the game-start test, the stack-domain log, the
// dispatch trace and the arm list.
#include <cstdlib>

#include "interp/fntrace.h"
#include "tests/interp/interp_fixture.h"

namespace {

using FntraceTest = GuestFixture;

TEST_F(FntraceTest, TheEntryStartsTheGameThroughAnySegment) {
  // The three addresses are the cached, uncached and user-segment views of physical 0x10000, so
  // the entry has to match whichever segment the dispatch uses.
  for (uint32_t alias : {0x80010000u, 0xA0010000u, 0x00010000u}) {
    SCOPED_TRACE(alias);
    // Setting the range also drops the started flag, so the second and third passes begin at 0
    // although the pass before ended at 1.
    fntrace_set_game_range(0x80010000, 0);
    EXPECT_EQ(fntrace_is_game_started(), 0);
    fntrace_record(&ctx, 0x80010004, 0);  // not the entry; no text image registered
    EXPECT_EQ(fntrace_is_game_started(), 0);
    fntrace_record(&ctx, alias, 0);
    EXPECT_EQ(fntrace_is_game_started(), 1);
  }
  // A restore puts the flag back without side effects.
  fntrace_restore_game_started(0);
  EXPECT_EQ(fntrace_is_game_started(), 0);
  fntrace_restore_game_started(1);
  EXPECT_EQ(fntrace_is_game_started(), 1);
}

TEST_F(FntraceTest, StartClearsTheLowBootScratch) {
  // The word lands at RAM offset 0 and is nonzero, so reading back 0 shows that the start wiped
  // it.
  code(0x80000000, {0xAAAAAAAA});
  fntrace_set_game_range(0x80010000, 0);
  fntrace_maybe_mark_game_started(&ctx, 0x80010000);
  EXPECT_EQ(peek(0x80000000), 0u);
}

TEST_F(FntraceTest, StackChangesAcrossBlocksAreLogged) {
  ctx.gpr[PSX_REG_SP] = 0x801FFF00;
  fntrace_record(&ctx, 0x80010000, 0);  // first: only remembered
  EXPECT_EQ(g_spdom_seq, 0u);
  // 0x801FFF00 and 0x801F0010 share the upper half 0x801F. A move inside the block is not logged
  // and does not replace the remembered sp, so prev_sp below is still 0x801FFF00.
  ctx.gpr[PSX_REG_SP] = 0x801F0010;  // same 64 KiB block
  fntrace_record(&ctx, 0x80010004, 0);
  EXPECT_EQ(g_spdom_seq, 0u);
  ctx.gpr[PSX_REG_SP] = 0x1F800200;  // scratchpad
  fntrace_record(&ctx, 0x80010008, 0);
  ASSERT_EQ(g_spdom_seq, 1u);
  EXPECT_EQ(g_spdom_ring[0].prev_sp, 0x801FFF00u);  // the last sp that was logged or remembered
  EXPECT_EQ(g_spdom_ring[0].new_sp, 0x1F800200u);
  EXPECT_EQ(g_spdom_ring[0].target, 0x80010008u);
  // The tail takes every one of the three dispatches, stack change or not.
  EXPECT_EQ(g_disp_tail_seq, 3u);
  EXPECT_EQ(g_disp_tail[2].target, 0x80010008u);
}

TEST_F(FntraceTest, TraceAllStopsAfterADispatchToTheFirstBytes) {
  setenv("PSX_FNTRACE_ALL", "1", 1);
  fntrace_record(&ctx, 0x80010000, 0);
  fntrace_record(&ctx, 0x80000000, 0);  // traced, raises the freeze
  fntrace_record(&ctx, 0x80010004, 0);
  EXPECT_EQ(g_fntrace_seq, 2u);
  EXPECT_EQ(g_fntrace_ring[1].target, 0x80000000u);
}

TEST_F(FntraceTest, ArmListFromTheEnvironment) {
  // Comma, semicolon, space and tab all separate entries. "word" yields nothing, "12x" yields 12
  // and the repeated address is stored once, which leaves two entries; "all" sets the flag without
  // taking one.
  setenv("PSX_FNTRACE_ARM", "all, 0x80010000;word 12x\t0x80010000", 1);
  fntrace_arm_from_env("PSX_FNTRACE_ARM");
  EXPECT_EQ(fntrace_arm_is_all(), 1);
  ASSERT_EQ(fntrace_arm_count(), 2);
  EXPECT_EQ(fntrace_arm_get(0), 0x80010000u);
  EXPECT_EQ(fntrace_arm_get(1), 12u);
  EXPECT_EQ(fntrace_arm_get(2), 0u);
  // A 0 empties what was armed before it: 5 is dropped and only 7 remains.
  setenv("PSX_FNTRACE_ARM", "5 0 7", 1);
  fntrace_arm_from_env("PSX_FNTRACE_ARM");
  EXPECT_EQ(fntrace_arm_is_all(), 0);
  ASSERT_EQ(fntrace_arm_count(), 1);
  EXPECT_EQ(fntrace_arm_get(0), 7u);
  setenv("PSX_FNTRACE_ARM", "7;-1", 1);  // -1 arms every dispatch, as fntrace_arm(-1)
  fntrace_arm_from_env("PSX_FNTRACE_ARM");
  EXPECT_EQ(fntrace_arm_is_all(), 1);
  EXPECT_EQ(fntrace_arm_count(), 1);
  // The list still holds 7, so 31 of these 40 addresses bring it to its limit of 32.
  for (uint32_t i = 1; i <= 40; ++i) fntrace_arm(0x1000 + i);
  EXPECT_EQ(fntrace_arm_count(), 32);
  fntrace_arm(0xFFFFFFFF);
  EXPECT_EQ(fntrace_arm_is_all(), 1);
  fntrace_arm_clear();
  EXPECT_EQ(fntrace_arm_count(), 0);
}

TEST_F(FntraceTest, ArmedTargetsAloneAreTraced) {
  unsetenv("PSX_FNTRACE_ALL");
  fntrace_arm(0x80010010);
  fntrace_record(&ctx, 0x80010000, 0);
  fntrace_record(&ctx, 0x80010010, 0);
  EXPECT_EQ(g_fntrace_seq, 1u);
  fntrace_clear();
  EXPECT_EQ(g_fntrace_seq, 0u);
}

}  // namespace
