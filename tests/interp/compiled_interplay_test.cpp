// The interpreter and the fallback next to compiled game code: calls into a
// compiled function and back, the call contract, segment aliases of compiled
// entries, and the game start.
#include <vector>

#include "core/psx_bios_registry.h"
#include "core/psx_dispatch.h"
#include "interp/fntrace.h"
#include "interp/segment_miss.h"
#include "tests/core/test_image.h"
#include "tests/interp/interp_fixture.h"

namespace {

class InterplayTest : public GuestFixture {
 protected:
  void SetUp() override {
    GuestFixture::SetUp();
    psx_bios_activate(psx_bios_bundled());
    // The game text page as loaded: a reference copy equal to RAM (the
    // guard keeps the caller's buffer, so it lives as long as the test).
    dirty_ram_register_text_image(0x10000, s_text.data(), uint32_t(s_text.size()));
    g_image_calls.clear();
    g_image_body = nullptr;
  }
  void TearDown() override { g_image_body = nullptr; }
  // jal 0x80010000 from interpreted code at kCaller.
  static void place_call() { code(kCaller, {j_type(3, kImgGameEntry), kNop, i_type(9, 0, 8, 1)}); }
  static constexpr uint32_t kCaller = 0x80030000u;
  static inline std::vector<uint8_t> s_text = std::vector<uint8_t>(0x1000, 0);
};

TEST_F(InterplayTest, FallbackRunsUnchangedCompiledGameCode) {
  EXPECT_EQ(dirty_ram_dispatch(&ctx, kImgGameEntry, 0), 1);
  ASSERT_EQ(g_image_calls.size(), 1u);
  EXPECT_EQ(g_image_calls[0].row, kImgGameEntry);
  EXPECT_EQ(g_dirty_ram_insns_run, 0u);
}

TEST_F(InterplayTest, ChangedGameTextIsInterpreted) {
  code(kImgGameEntry, {i_type(9, 0, 8, 7), r_type(31, 0, 0, 0, 8), kNop});  // li t0,7; jr ra
  ctx.gpr[31] = 0xBFC00000u;
  EXPECT_EQ(dirty_ram_dispatch(&ctx, kImgGameEntry, 0), 1);
  EXPECT_TRUE(g_image_calls.empty());
  EXPECT_EQ(ctx.gpr[8], 7u);
  EXPECT_EQ(ctx.pc, 0xBFC00000u);
}

TEST_F(InterplayTest, CallIntoCompiledCodeThatReturnsContinuesAfterTheCall) {
  place_call();
  // The compiled callee returns by the normal path and leaves the flow to its
  // caller: pc 0, ra and sp as at the call.
  g_image_body = [](CPUState* c, uint32_t) { c->gpr[2] = 42; };
  uint32_t next = 0;
  EXPECT_EQ(step(kCaller, &next), 0);
  EXPECT_EQ(next, kCaller + 8);
  EXPECT_EQ(ctx.gpr[2], 42u);
  ASSERT_EQ(g_image_calls.size(), 1u);
  EXPECT_EQ(g_psx_call_bail, 0);
}

TEST_F(InterplayTest, CompiledCalleeLeavingPcHandsControlToTheDispatcher) {
  place_call();
  g_image_body = [](CPUState* c, uint32_t) { c->pc = c->gpr[31]; };
  EXPECT_EQ(step(kCaller), 1);
  EXPECT_EQ(ctx.pc, kCaller + 8);
}

TEST_F(InterplayTest, CalleeReturningWithAnotherStackStartsABail) {
  place_call();
  ctx.gpr[PSX_REG_SP] = 0x801FF000u;
  g_image_body = [](CPUState* c, uint32_t) {
    c->gpr[PSX_REG_SP] = 0x801FE000u;
    c->gpr[31] = 0x80040000u;
  };
  const uint64_t first = g_psx_bail_first;
  EXPECT_EQ(step(kCaller), 1);
  EXPECT_EQ(g_psx_call_bail, 1);
  EXPECT_EQ(g_psx_bail_first, first + 1);
  EXPECT_EQ(ctx.pc, 0x80040000u);
  g_psx_call_bail = 0;
}

TEST_F(InterplayTest, SegmentAliasOfACompiledEntryIsRecordedAndInterpreted) {
  code(kImgGameEntry, {r_type(31, 0, 0, 0, 8), kNop});
  ctx.gpr[31] = 0xBFC00000u;
  const uint64_t before = psx_segment_miss_total();
  EXPECT_EQ(dirty_ram_dispatch(&ctx, 0x00010000u, 0), 1);
  EXPECT_TRUE(g_image_calls.empty()) << "the KUSEG alias is not a compiled entry";
  ASSERT_EQ(psx_segment_miss_total(), before + 1);
  PsxSegmentMissEvent e{};
  psx_segment_miss_get(&e, uint32_t(before));
  EXPECT_EQ(e.addr, 0x00010000u);
  EXPECT_EQ(e.home, kImgGameEntry);
  EXPECT_EQ(e.kind, 0u);
}

TEST_F(InterplayTest, DispatchingTheEntryStartsTheGame) {
  fntrace_set_game_range(kImgGameEntry, 0);
  EXPECT_EQ(fntrace_is_game_started(), 0);
  dirty_ram_dispatch(&ctx, kImgGameEntry, 0);
  EXPECT_EQ(fntrace_is_game_started(), 1);
}

}  // namespace
