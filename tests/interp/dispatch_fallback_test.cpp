// The dispatch fallback: serving, chaining, the instruction guard, stop
// addresses, the escape sentinel and the recursion guard.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/psx_dispatch.h"
#include "core/psx_env.h"
#include "core/psx_exceptions.h"
#include "interp/fntrace.h"
#include "interp/interp_internal.h"
#include "support/frame_count.h"
#include "tests/interp/interp_fixture.h"
#include "tests/support/work_dir.h"

namespace {

using FallbackTest = GuestFixture;

// The one pair the interpreter refuses is a jump with another in its delay
// slot.
TEST_F(FallbackTest, UnsupportedFirstInstructionIsNotServedLaterOneEndsTheChain) {
  code(0x80030000, {j_type(2, 0x80030100), i_type(4, 0, 0, 5)});  // j; beq in its slot
  EXPECT_EQ(dirty_ram_dispatch(&ctx, 0x80030000, 0), 0);

  code(0x80030000, {i_type(9, 0, 8, 1), j_type(2, 0x80030100), i_type(4, 0, 0, 5)});  // li t0,1; j; beq
  ctx.pc = 0x1234;
  EXPECT_EQ(dirty_ram_dispatch(&ctx, 0x80030000, 0), 1);
  EXPECT_EQ(ctx.pc, 0u);
  EXPECT_EQ(ctx.gpr[8], 1u);
  EXPECT_EQ(g_dirty_ram_unsupported_midblock, 1u);
  EXPECT_EQ(g_dirty_ram_last_unsupported_pc, 0x80030008u);
  EXPECT_EQ(std::string(g_dirty_ram_last_unsupported_reason), "control-transfer in delay slot");
}

// A reserved opcode is no reason to leave the guest: even as the first word
// it is served, by raising Reserved Instruction.
TEST_F(FallbackTest, AReservedFirstWordIsServedByItsException) {
  code(0x80030000, {0xFC000000});
  EXPECT_EQ(dirty_ram_dispatch(&ctx, 0x80030000, 0), 1);
  EXPECT_EQ(ctx.pc, 0x80000080u);
  EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], 0x80030000u);
  EXPECT_EQ((ctx.cop0[PSX_COP0_CAUSE] >> 2) & 31, 10u);
}

TEST_F(FallbackTest, ChainsThroughBranchesUntilAJumpLeavesForCodeItDoesNotRun) {
  // addiu t0,t0,1 ; bne t0,t1,-2 ; nop ; jr t2 ; nop
  code(0x80030000, {i_type(9, 8, 8, 1), i_type(5, 8, 9, 0xFFFE), kNop, r_type(10, 0, 0, 0, 8), kNop});
  ctx.gpr[9] = 50;
  ctx.gpr[10] = 0x1F800000;  // the scratchpad: no code runs there
  EXPECT_EQ(dirty_ram_dispatch(&ctx, 0x80030000, 0), 1);
  EXPECT_EQ(ctx.gpr[8], 50u);
  EXPECT_EQ(ctx.pc, 0x1F800000u);
  EXPECT_EQ(g_dirty_interp_chain_target, 0x1F800000u);
  EXPECT_EQ(g_dirty_interp_active, 0);
}

// Code that no compiled function holds runs interpreted wherever the console
// can fetch it from: RAM whose page was never written by DMA (a program the
// guest copied there itself), the ROM and expansion region 1 (where nothing
// drives the bus: its all-ones word raises Reserved Instruction). The chain
// runs on there from word to word and through branches.
TEST_F(FallbackTest, CleanRamTheRomAndExpansionOneAreInterpreted) {
  dirty_ram_reset_for_boot();
  ASSERT_EQ(dirty_ram_is_dirty(0x80050000u), 0);
  // addiu t0,t0,1 ; bne t0,t1,-2 ; nop ; addiu t0,t0,2 ; jr t2 ; nop
  code(0x80050000, {i_type(9, 8, 8, 1), i_type(5, 8, 9, 0xFFFE), kNop, i_type(9, 8, 8, 2), r_type(10, 0, 0, 0, 8),
                    kNop});
  ctx.gpr[9] = 20;
  ctx.gpr[10] = 0x1F800000;
  EXPECT_EQ(dirty_ram_dispatch(&ctx, 0x80050000, 0), 1);
  EXPECT_EQ(ctx.gpr[8], 22u);
  EXPECT_EQ(ctx.pc, 0x1F800000u) << "one chain up to the jump out";

  // The ROM (all zero words here: NOPs) runs in one chain to its end.
  const uint64_t insns = g_dirty_ram_insns_run;
  EXPECT_EQ(dirty_ram_dispatch(&ctx, 0xBFC00100, 0), 1);
  EXPECT_EQ(ctx.pc, 0xBFC80000u);
  EXPECT_EQ(g_dirty_ram_insns_run - insns, (0x80000u - 0x100u) / 4);

  ctx.cop0[PSX_COP0_SR] = 0;
  EXPECT_EQ(dirty_ram_dispatch(&ctx, 0x1F000100, 0), 1);
  EXPECT_EQ(ctx.pc, 0x80000080u);
  EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], 0x1F000100u);
  EXPECT_EQ((ctx.cop0[PSX_COP0_CAUSE] >> 2) & 31, 10u);
}

TEST_F(FallbackTest, InstructionGuardYieldsAfterOneMillionAndResumes) {
  code(0x80030000, {kNop, i_type(4, 0, 0, 0xFFFE), kNop});  // nop; b -2 (to the nop)
  EXPECT_EQ(dirty_ram_dispatch(&ctx, 0x80030000, 0), 1);
  EXPECT_EQ(g_dirty_ram_guard_yields, 1u);
  EXPECT_EQ(std::string(g_dirty_ram_last_unsupported_reason), "instruction guard");
  // 1,000,000 steps: nop, b, nop, b, ... ends about to run the nop again.
  EXPECT_EQ(ctx.pc, 0x80030000u);
  EXPECT_EQ(g_dirty_interp_chain_target, 0x80030000u);
  EXPECT_EQ(dirty_ram_dispatch(&ctx, ctx.pc, 0), 1);
  EXPECT_EQ(g_dirty_ram_guard_yields, 2u);
}

TEST_F(FallbackTest, StopAddressEndsInterpretationThere) {
  // addiu t0,t0,5 ; addiu t0,t0,5 ; addiu t0,t0,5
  code(0x80030000, {i_type(9, 8, 8, 5), i_type(9, 8, 8, 5), i_type(9, 8, 8, 5)});
  EXPECT_EQ(dirty_ram_dispatch(&ctx, 0x80030000, 0x80030008), 1);
  EXPECT_EQ(ctx.pc, 0x80030008u);
  EXPECT_EQ(ctx.gpr[8], 10u);
}

TEST_F(FallbackTest, KernelAreaEntryRunsOneBlock) {
  // j 0x80001100 ; nop  at 0x80001000; 0x80001100: addiu t0,t0,1
  code(0x80001000, {j_type(2, 0x80001100), kNop});
  code(0x80001100, {i_type(9, 8, 8, 1)});
  EXPECT_EQ(dirty_ram_dispatch(&ctx, 0x80001000, 0), 1);
  EXPECT_EQ(ctx.pc, 0x80001100u);
  EXPECT_EQ(ctx.gpr[8], 0u);
}

TEST_F(FallbackTest, SentinelOutsideAnExceptionEndsTheFlow) {
  ctx.pc = 0x1234;
  EXPECT_EQ(dirty_ram_dispatch(&ctx, 0x80000048, 0), 1);
  EXPECT_EQ(ctx.pc, 0u);
  EXPECT_EQ(g_sentinel_reach_dirty, 1u);
  EXPECT_EQ(g_pczero_count, 1u);
}

TEST_F(FallbackTest, AddressesTheConsoleCannotFetchFromAreNotServed) {
  for (const uint32_t a : {0x1F800000u, 0x9F800100u, 0x1F801000u, 0x1F802000u, 0x1FA00000u, 0x00800000u,
                           0xFFFE0130u}) {
    EXPECT_EQ(dirty_ram_dispatch(&ctx, a, 0), 0) << std::hex << a;
  }
}

TEST_F(FallbackTest, EntryStatisticsAndDispatchBitmaps) {
  code(0x00030000, {r_type(31, 0, 0, 0, 8), kNop});  // jr ra
  ctx.gpr[31] = 0x1F800000;
  dirty_ram_dispatch(&ctx, 0x00030000, 0);
  dirty_ram_dispatch(&ctx, 0x00030000, 0);
  const DirtyRamPcEntry* e = dirty_ram_pc_table_find(0x30000);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->dispatches, 2u);
  EXPECT_EQ(e->fresh, 2u);
  EXPECT_EQ(e->insns, 2u);  // n + 1 per served chain
  const uint32_t bit = 1u << ((0x30000 >> 2) & 31);
  EXPECT_NE(g_dirty_ram_dispatch_pc_bitmap[0x30000 >> 7] & bit, 0u);
  EXPECT_NE(g_dirty_ram_dispatch_seg_bitmap[0][0x30000 >> 7] & bit, 0u);  // KUSEG
  EXPECT_EQ(g_dirty_ram_dispatch_seg_bitmap[1][0x30000 >> 7] & bit, 0u);
}

// Entries sit at the hash of the virtual entry address or the slots after
// it; when 128 slots from the hash are taken the entry keeps no statistics.
TEST_F(FallbackTest, StatisticsTableProbesAtMost128Slots) {
  code(0x00030000, {r_type(31, 0, 0, 0, 8), kNop});  // jr ra
  code(0x00030100, {r_type(31, 0, 0, 0, 8), kNop});
  ctx.gpr[31] = 0x1F800000;
  dirty_ram_dispatch(&ctx, 0x80030000, 0);
  ASSERT_NE(g_dirty_ram_pc_table, nullptr);
  const uint32_t mask = DIRTY_RAM_PC_TABLE_SIZE - 1;
  EXPECT_EQ(g_dirty_ram_pc_table[(0x80030000u * 227761u) & mask].addr, 0x30000u);
  const uint32_t hash = 0x80030100u * 227761u;
  for (uint32_t i = 0; i < 128; ++i) g_dirty_ram_pc_table[(hash + i) & mask].addr = 0x1000 + i * 4;
  dirty_ram_dispatch(&ctx, 0x80030100, 0);
  EXPECT_EQ(ctx.pc, 0x1F800000u) << "served all the same";
  EXPECT_EQ(dirty_ram_pc_table_find(0x30100), nullptr);
  g_dirty_ram_pc_table[(hash + 127) & mask].addr = 0;
  dirty_ram_dispatch(&ctx, 0x80030100, 0);
  EXPECT_EQ(dirty_ram_pc_table_find(0x30100), &g_dirty_ram_pc_table[(hash + 127) & mask]);
}

TEST(FallbackDecodability, TableOfPrimaryOpcodes) {
  struct Case {
    uint32_t word;
    int want;
  };
  const Case cases[] = {
      {0xFFFFFFFF, 0}, {0xFFFFFFFD, 0}, {0x08000000, 1}, {0x40000000, 1}, {0x48000000, 1},
      {0x44000000, 0}, {0x4C000000, 0}, {0x9C000000, 0}, {0xC8000000, 1}, {0xE8000000, 1},
      {0xC4000000, 0}, {0xCC000000, 0}, {0x0000000C, 1}, {0x00000005, 0}, {0x0000002A, 1},
      {0x0000002C, 0}, {0x04110000, 1}, {0x04020000, 0}, {0xB8000000, 1}, {0xBC000000, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dirty_ram_word_looks_decodable(c.word), c.want) << std::hex << c.word;
  }
}

TEST(FallbackRecursion, LimitComesFromTheEnvironment) {
  struct Case {
    const char* value;  // null = unset
    int trips_at;
  };
  const Case cases[] = {{nullptr, 257}, {"", 257}, {"10", 33}, {"33", 34}, {"1000", 1001}};
  work_dir::ScopedWorkDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    std::remove("psx_last_run_report.json");
    EXPECT_EXIT(
        {
          if (c.value) {
            setenv("PSX_RECURSION_LIMIT", c.value, 1);
          } else {
            unsetenv("PSX_RECURSION_LIMIT");
          }
          memory_init("/dev/zero");
          CPUState ctx{};
          ctx.read_word = psx_read_word;
          ctx.write_word = psx_write_word;
          g_psx_dispatch_depth = c.trips_at - 1;
          dirty_ram_dispatch(&ctx, 0xBFC00000, 0);  // under the limit: not served, no halt
          g_psx_dispatch_depth = c.trips_at;
          dirty_ram_dispatch(&ctx, 0xBFC00000, 0);
          std::exit(0);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(work_dir::last_run_report_reason().rfind("dispatch recursion guard tripped", 0), 0u);
  }
}

TEST(FallbackSites, JsonMembersStayWithinTheBuffer) {
  char buf[4096];
  const int n = dirty_ram_re954_json(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, size_t(n)),
            "  \"reentry_interp_8001A954\": {\"max_per_frame\":0,\"cur_frame\":4294967295,\"cur_count\":0,"
            "\"history\":[]},\n"
            "  \"dispatch_8001A954\": {\"max_per_frame\":0,\"cur_frame\":4294967295,\"cur_count\":0,"
            "\"history\":[]},\n"
            "  \"dispatch_80046264\": {\"max_per_frame\":0,\"cur_frame\":4294967295,\"cur_count\":0,"
            "\"history\":[]},\n");
  char small[40];
  const int m = dirty_ram_re954_json(small, sizeof small);
  EXPECT_LT(m, int(sizeof small));
  EXPECT_EQ(small[m], '\0');
}

// The instruction-log freeze: hits at the armed address are counted and the
// nth one freezes the log.
TEST_F(FallbackTest, FreezeAddressFreezesTheInstructionLogOnItsNthHit) {
  dirty_ram_insn_freeze_note(0x30000);  // not armed
  EXPECT_EQ(g_insn_freeze_count, 0u);
  g_insn_freeze_addr = 0x30000;
  g_insn_freeze_nth = 3;
  dirty_ram_insn_freeze_note(0x30004);  // another address
  EXPECT_EQ(g_insn_freeze_count, 0u);
  for (uint32_t hit = 1; hit <= 4; ++hit) {
    dirty_ram_insn_freeze_note(0x30000);
    EXPECT_EQ(g_insn_freeze_count, hit);
    EXPECT_EQ(g_insn_log_frozen, hit >= 3 ? 1 : 0) << "hit " << hit;
  }
  // Without the fingerprint log nothing is counted by a dispatch.
  code(0x00030000, {r_type(31, 0, 0, 0, 8), kNop});
  ctx.gpr[31] = 0xBFC00000;
  dirty_ram_dispatch(&ctx, 0x80030000, 0);
  EXPECT_EQ(g_insn_freeze_count, 4u);
}

// Per-frame counts of the fixed sites: a finished frame goes to the history
// with the guest cycle of the roll-over, the maximum follows the largest.
TEST_F(FallbackTest, FixedSitesCountPerFrameWithAHistory) {
  code(0x80046264, {r_type(31, 0, 0, 0, 8), kNop});  // jr ra
  ctx.gpr[31] = 0xBFC00000;
  frame_count_restore(5);
  dirty_ram_dispatch(&ctx, 0x80046264, 0);  // counted whether served or not
  dirty_ram_dispatch(&ctx, 0x80046264, 0);
  frame_count_restore(6);
  const unsigned long long cyc = psx_get_cycle_count();
  dirty_ram_dispatch(&ctx, 0x80046264, 0);
  interp_enter_compiled(&ctx, 0x8001A954);
  char buf[4096];
  std::string json(buf, size_t(dirty_ram_re954_json(buf, sizeof buf)));
  EXPECT_NE(json.find("\"reentry_interp_8001A954\": {\"max_per_frame\":0,\"cur_frame\":6,\"cur_count\":1,"
                      "\"history\":[]},\n"),
            std::string::npos);
  EXPECT_NE(json.find("\"dispatch_80046264\": {\"max_per_frame\":2,\"cur_frame\":6,\"cur_count\":1,"
                      "\"history\":[{\"f\":5,\"n\":2,\"cyc\":" + std::to_string(cyc) + "}]},\n"),
            std::string::npos)
      << json;

  // 40 finished frames: the newest 32 are kept, oldest first; a small buffer
  // stops adding entries once fewer than 96 bytes remain.
  for (uint32_t f = 10; f < 50; ++f) {
    frame_count_restore(f);
    dirty_ram_dispatch(&ctx, 0x80046264, 0);
  }
  json.assign(buf, size_t(dirty_ram_re954_json(buf, sizeof buf)));
  const size_t at = json.find("\"dispatch_80046264\"");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(json.find("[{\"f\":17,\"n\":1,", at), std::string::npos) << json;
  EXPECT_NE(json.find("{\"f\":48,\"n\":1,", at), std::string::npos);
  EXPECT_EQ(json.find("{\"f\":16,", at), std::string::npos);
  char small[300];
  const int m = dirty_ram_re954_json(small, sizeof small);
  ASSERT_LT(m, int(sizeof small));
  EXPECT_EQ(small[m], '\0');
  EXPECT_EQ(std::string(small, 150), json.substr(0, 150));
}

// The entry poll: with no interrupt pending every 64th entry polls at the
// entry address; PSX_DIRTY_ENTRY_POLL=0 switches it off.
TEST_F(FallbackTest, EntryPollEvery64thEntryUnlessSwitchedOff) {
  static int s_polls_at_entry;
  psx_check_interrupts_set_observer([](CPUState*, uint32_t resume) {
    if (resume == 0x80030000u) ++s_polls_at_entry;
  });
  code(0x80030000, {r_type(31, 0, 0, 0, 8), kNop});  // jr ra
  ctx.gpr[31] = 0xBFC00000;
  struct Case {
    const char* value;  // null = unset
    int polls;
  };
  for (const Case& c : {Case{nullptr, 2}, Case{"1", 2}, Case{"0", 0}}) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      setenv("PSX_DIRTY_ENTRY_POLL", c.value, 1);
    } else {
      unsetenv("PSX_DIRTY_ENTRY_POLL");
    }
    psx_env_reset_for_tests();
    dirty_ram_irq_ambient_resync_after_restore();  // the entry counter restarts
    s_polls_at_entry = 0;
    for (int i = 0; i < 128; ++i) dirty_ram_dispatch(&ctx, 0x80030000, 0);
    EXPECT_EQ(s_polls_at_entry, c.polls);
  }
  unsetenv("PSX_DIRTY_ENTRY_POLL");
  psx_check_interrupts_set_observer(nullptr);
}

}  // namespace
