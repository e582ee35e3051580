// The interpreter and the fallback next to compiled game code: calls into a
// compiled function and back, the call contract, segment aliases of compiled
// entries, and the game start.
#include <vector>

#include "core/psx_exceptions.h"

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

// The call/return watch: a JALR inside the window records the registers
// before the call, how it was settled and what the callee left behind.
class CallRetTest : public InterplayTest {
 protected:
  void SetUp() override {
    InterplayTest::SetUp();
    g_callret_lo = kCaller;
    g_callret_hi = kCaller + 0x100;
    g_callret_seq = 0;
  }
  // jalr t1 (rd 31) at kCaller with the callee in t1; one step.
  int call(uint32_t target) {
    code(kCaller, {r_type(9, 0, 31, 0, 0x09), kNop});
    ctx.gpr[9] = target;
    return step(kCaller);
  }
  const CallRetRecord& newest() const { return g_callret_ring[(g_callret_seq - 1) & 63]; }
};

TEST_F(CallRetTest, ExitPathsOfCompiledDispatchedAndInlineCallees) {
  struct Case {
    const char* name;
    uint32_t target;
    void (*body)(CPUState*, uint32_t);
    uint32_t path;
    uint32_t bail;
  };
  code(0x80031000, {kNop});
  const Case cases[] = {
      {"compiled, came back", kImgGameEntry, [](CPUState* c, uint32_t) { c->gpr[2] = 42; }, 5, 0},
      {"compiled, left pc", kImgGameEntry, [](CPUState* c, uint32_t) { c->pc = 0x80040000u; }, 3, 0},
      {"compiled, broke the contract", kImgGameEntry,
       [](CPUState* c, uint32_t) { c->gpr[PSX_REG_SP] -= 0x100; }, 4, 1},
      {"dispatched, came back", 0xBFC00000u, nullptr, 13, 0},
      {"followed in line", 0x80031000u, nullptr, 14, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    g_image_body = k.body;
    g_psx_call_bail = 0;
    ctx.gpr[PSX_REG_SP] = 0x801FF000u;
    call(k.target);
    const CallRetRecord& r = newest();
    EXPECT_EQ(r.pc, kCaller);
    EXPECT_EQ(r.target, k.target);
    EXPECT_EQ(r.path, k.path);
    EXPECT_EQ(r.call_bail, k.bail);
  }
  g_psx_call_bail = 0;
  EXPECT_EQ(g_callret_seq, 5u);
}

TEST_F(CallRetTest, RecordHoldsTheRegistersAndTheGrowthOfItsCounters) {
  ctx.gpr[PSX_REG_SP] = 0x801FF000u;
  ctx.gpr[16] = 0x16;
  ctx.gpr[19] = 0x19;
  code(0x80032000, {r_type(0, 0, 0, 0, 8), kNop});  // jr zero: ends its chain
  // The exception vector jumps to a handler that returns at once.
  code(0x80000080, {i_type(0x0F, 0, 26, 0x8003), i_type(9, 26, 26, 0x3000)});
  code(0x80033000, {r_type(0, 0, 0, 0, 8), 0x42000010});  // jr zero; rfe
  // The compiled callee makes one dispatch-table call, one interpreted chain
  // and takes one interrupt; it changes s0, s3 and v0 and returns normally.
  g_image_body = [](CPUState* c, uint32_t row) {
    if (row != kImgGameEntry) return;
    c->gpr[16] = 0x1600;
    c->gpr[19] = 0x1900;
    c->gpr[2] = 0x42;
    psx_dispatch_impl(c, 0xBFC00000u, 0);
    dirty_ram_dispatch(c, 0x80032000u, 0);
    i_mask = 1;
    psx_irq_raise(0, 0);
    c->cop0[PSX_COP0_SR] = 0x401;
    psx_check_interrupts_at(c, kImgGameEntry + 8);
    c->gpr[16] = 0x1600;
    c->gpr[19] = 0x1900;
    c->gpr[2] = 0x42;
    c->pc = 0;
  };
  const uint64_t cycle = psx_get_cycle_count();
  EXPECT_EQ(call(kImgGameEntry), 0);
  const CallRetRecord& r = newest();
  EXPECT_GE(r.cycle, cycle);
  EXPECT_EQ(r.sp_before, 0x801FF000u);
  EXPECT_EQ(r.ra_before, kCaller + 8);  // JALR links before the record opens
  EXPECT_EQ(r.s0_before, 0x16u);
  EXPECT_EQ(r.s3_before, 0x19u);
  EXPECT_EQ(r.path, 5u);
  EXPECT_EQ(r.sp_after, 0x801FF000u);
  EXPECT_EQ(r.ra_after, kCaller + 8);
  EXPECT_EQ(r.s0_after, 0x1600u);
  EXPECT_EQ(r.s3_after, 0x1900u);
  EXPECT_EQ(r.v0_after, 0x42u);
  EXPECT_EQ(r.static_hits, 1u);
  EXPECT_EQ(r.chains, 1u);
  EXPECT_EQ(r.exc_entries, 1u);
  EXPECT_EQ(r.in_exception, 0u);
  EXPECT_EQ(r.escape_reason, 0u);
  EXPECT_EQ(r.last_func, 0x1FC00000u);  // the table call's key
}

TEST_F(CallRetTest, OnlyJalrInsideTheWindowIsRecordedAndTheRingKeepsTheNewest) {
  code(0x80031000, {kNop});
  // JAL in the window and a JALR outside it open nothing.
  code(kCaller, {j_type(3, 0x80031000), kNop});
  step(kCaller);
  code(kCaller + 0x100, {r_type(9, 0, 31, 0, 0x09), kNop});
  ctx.gpr[9] = 0x80031000u;
  step(kCaller + 0x100);
  EXPECT_EQ(g_callret_seq, 0u);
  // An empty window records nothing.
  g_callret_hi = g_callret_lo;
  call(0x80031000u);
  EXPECT_EQ(g_callret_seq, 0u);
  g_callret_hi = kCaller + 0x100;
  for (uint32_t i = 0; i < 70; ++i) {
    ctx.gpr[16] = i;
    call(0x80031000u);
  }
  EXPECT_EQ(g_callret_seq, 70u);
  EXPECT_EQ(g_callret_ring[(70 - 64) & 63].s0_before, 6u);  // oldest kept
  EXPECT_EQ(newest().s0_before, 69u);
}

}  // namespace
