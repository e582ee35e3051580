// The interpreter step: semantics where the step departs from plain MIPS or
// adds to it, delay slots, exceptions, the load-delay slot and calls.
#include <string>

#include "tests/interp/interp_fixture.h"

namespace {

constexpr uint32_t kPc = 0x80020000u;

using StepTest = GuestFixture;

TEST_F(StepTest, ArithmeticWithConsoleDefinedResults) {
  struct Case {
    const char* name;
    uint32_t word;
    uint32_t a, b;
    uint32_t want_rd;  // register 10 (for ALU ops)
    uint32_t want_lo, want_hi;
  };
  const Case cases[] = {
      {"ADD overflows without trap", r_type(8, 9, 10, 0, 0x20), 0x7FFFFFFF, 1, 0x80000000, 0, 0},
      {"SUB overflows without trap", r_type(8, 9, 10, 0, 0x22), 0x80000000, 1, 0x7FFFFFFF, 0, 0},
      {"DIV by zero, negative dividend", r_type(8, 9, 0, 0, 0x1A), 0xFFFFFFF9, 0, 0xDEAD, 1, 0xFFFFFFF9},
      {"DIV by zero, positive dividend", r_type(8, 9, 0, 0, 0x1A), 5, 0, 0xDEAD, 0xFFFFFFFF, 5},
      {"DIV 0x80000000 / -1", r_type(8, 9, 0, 0, 0x1A), 0x80000000, 0xFFFFFFFF, 0xDEAD, 0x80000000, 0},
      {"DIVU by zero", r_type(8, 9, 0, 0, 0x1B), 0x12345678, 0, 0xDEAD, 0xFFFFFFFF, 0x12345678},
      {"MULT signed", r_type(8, 9, 0, 0, 0x18), 0xFFFFFFF9, 0x12345678, 0xDEAD, 0x8091A2B8, 0xFFFFFFFF},
      {"MULTU", r_type(8, 9, 0, 0, 0x19), 0xFFFFFFFF, 0xFFFFFFFF, 0xDEAD, 1, 0xFFFFFFFE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    code(kPc, {c.word});
    ctx.gpr[8] = c.a;
    ctx.gpr[9] = c.b;
    ctx.gpr[10] = 0xDEAD;
    ctx.lo = ctx.hi = 0;
    uint32_t next = 0;
    EXPECT_EQ(step(kPc, &next), 0);
    EXPECT_EQ(next, kPc + 4);
    EXPECT_EQ(ctx.gpr[10], c.want_rd);
    EXPECT_EQ(ctx.lo, c.want_lo);
    EXPECT_EQ(ctx.hi, c.want_hi);
  }
}

TEST_F(StepTest, BranchInADelaySlotIsRefusedWhileTheJumpStillSetsPc) {
  code(kPc, {j_type(2, 0x80020100), i_type(4, 0, 0, 5)});
  g_unsupported_seen = 0;
  EXPECT_NE(step(kPc), 0);
  EXPECT_EQ(ctx.pc, 0x80020100u);
  EXPECT_EQ(g_unsupported_seen, 1);
  EXPECT_EQ(std::string(g_unsupported_reason), "control-transfer in delay slot");
  EXPECT_EQ(g_unsupported_pc, kPc + 4);
}

TEST_F(StepTest, MisalignedJumpRaisesAddressError) {
  for (uint32_t bev : {0u, 1u}) {
    SCOPED_TRACE(bev);
    code(kPc, {r_type(8, 0, 0, 0, 0x08), kNop});
    ctx.gpr[8] = 0x80030002;
    ctx.cop0[PSX_COP0_SR] = (bev << 22) | 0x3;
    ctx.cop0[PSX_COP0_CAUSE] = 0x80000300;  // BD and software bits from before
    EXPECT_EQ(step(kPc), 1);
    EXPECT_EQ(ctx.pc, bev ? 0xBFC00180u : 0x80000080u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], kPc);
    EXPECT_EQ(ctx.cop0[8], 0x80030002u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE], 0x00000300u | (4u << 2));  // BD cleared
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], (bev << 22) | 0xCu);           // interrupt stack pushed
  }
}

TEST_F(StepTest, MisalignedStoreInADelaySlotNamesTheBranch) {
  code(kPc, {i_type(4, 0, 0, 7), i_type(0x2B, 8, 0, 2)});  // beq zero,zero,+7; sw zero,2(t0)
  ctx.gpr[8] = 0x80040000;
  EXPECT_EQ(step(kPc), 1);
  EXPECT_EQ(ctx.pc, 0x80000080u);  // the vector, not the branch target
  EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], kPc);
  EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE], 0x80000000u | (5u << 2));
  EXPECT_EQ(ctx.cop0[8], 0x80040002u);
}

TEST_F(StepTest, Mtc0ToCauseWritesOnlyTheSoftwareBits) {
  code(kPc, {0x40886800, 0x40886000});  // mtc0 t0, Cause; mtc0 t0, SR
  ctx.gpr[8] = 0xFFFFFCFF;
  ctx.cop0[PSX_COP0_CAUSE] = 0x00000400;
  EXPECT_EQ(step(kPc), 0);
  EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE], 0x00000400u);
  ctx.gpr[8] = 0x00000300;
  step(kPc);
  EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE], 0x00000700u);
  // Other registers are written whole; compiled code's helper agrees.
  ctx.gpr[8] = 0x12345678;
  step(kPc + 4);
  EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x12345678u);
  CPUState other{};
  other.cop0[PSX_COP0_CAUSE] = 0x00000400;
  psx_cop0_write(&other, PSX_COP0_CAUSE, 0xFFFFFFFF);
  EXPECT_EQ(other.cop0[PSX_COP0_CAUSE], 0x00000700u);
}

TEST_F(StepTest, RfePopsTheInterruptStack) {
  code(kPc, {0x42000010});
  ctx.cop0[PSX_COP0_SR] = 0x0000003C;
  EXPECT_EQ(step(kPc), 0);
  EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x0000003Fu);
}

// Words the console refuses at decode raise their exception, whether they
// stand alone (EPC the word) or in a branch's delay slot (EPC the branch,
// BD set, the branch target not taken); the coprocessor of Coprocessor
// Unusable lands in Cause bits 28-29. Nothing else changes.
TEST_F(StepTest, RefusedWordsRaiseReservedInstructionOrCoprocessorUnusable) {
  struct Case {
    const char* name;
    uint32_t word;
    uint32_t code, cop;
  };
  const Case cases[] = {
      {"primary 0x3F", 0xFC000000u, 10, 0},
      {"primary 0x18", 0x61080001u, 10, 0},
      {"SPECIAL 0x05", r_type(8, 9, 10, 0, 0x05), 10, 0},
      {"SPECIAL 0x3F", r_type(8, 9, 10, 0, 0x3F), 10, 0},
      {"REGIMM rt 2", i_type(1, 8, 0x02, 4), 10, 0},
      {"COP2 rs 3", 0x48600000u, 10, 0},
      {"TLBP", 0x42000008u, 10, 0},
      {"MFC0 of register 0", 0x40080000u, 10, 0},
      {"CFC0", 0x40480000u, 10, 0},
      {"BC0F", 0x41000001u, 11, 0},
      {"COP1", 0x44000000u, 11, 1},
      {"LWC3", 0xCD090000u, 11, 3},
      {"SWC0", 0xE1090000u, 11, 0},
  };
  for (const Case& c : cases) {
    for (const bool slot : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (slot ? " in a delay slot" : ""));
      if (slot) {
        code(kPc, {i_type(4, 0, 0, 7), c.word});  // beq zero, zero, +7
      } else {
        code(kPc, {c.word});
      }
      ctx.gpr[8] = 0x80040000;
      ctx.gpr[9] = 2;
      ctx.gpr[10] = 0xDEAD;
      ctx.cop0[PSX_COP0_SR] = 0x3;
      ctx.cop0[PSX_COP0_CAUSE] = 0x30000300;  // a coprocessor number and software bits from before
      ctx.cop0[8] = 0x1234;
      g_unsupported_seen = 0;
      EXPECT_EQ(step(kPc), 1);
      EXPECT_EQ(g_unsupported_seen, 0);
      EXPECT_EQ(ctx.pc, 0x80000080u);
      EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], kPc) << "the word, or the branch of its slot";
      const uint32_t cause = ctx.cop0[PSX_COP0_CAUSE];
      EXPECT_EQ((cause >> 2) & 31, c.code);
      EXPECT_EQ(cause >> 31, slot ? 1u : 0u);
      EXPECT_EQ((cause >> 28) & 3, c.code == 11 ? c.cop : 3u);
      EXPECT_EQ(cause & 0x300, 0x300u);
      EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0xCu) << "interrupt stack pushed";
      EXPECT_EQ(ctx.cop0[8], 0x1234u) << "BadVaddr kept";
      EXPECT_EQ(ctx.gpr[10], 0xDEADu);
    }
  }
}

// COP0 commands other than RFE and the TLB operations, such as 0x43E00000,
// run without an exception and change nothing.
TEST_F(StepTest, OtherCop0CommandsRunWithoutAnException) {
  for (const uint32_t word : {0x43E00000u, 0x42000000u, 0x42000011u}) {
    SCOPED_TRACE(word);
    code(kPc, {word});
    ctx.cop0[PSX_COP0_SR] = 0x3C;
    ctx.cop0[PSX_COP0_CAUSE] = 0;
    ctx.pc = 0;
    uint32_t next = 0;
    EXPECT_EQ(step(kPc, &next), 0);
    EXPECT_EQ(next, kPc + 4);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x3Cu);
    EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE], 0u);
  }
}

// lw t0, 0(a0) then addu t1, t0, zero: in the kernel area the copy sees the
// old t0; in game RAM it sees the loaded word.
TEST_F(StepTest, LoadDelayOnlyInTheKernelArea) {
  for (uint32_t base : {0x80001000u, 0x80020000u}) {
    SCOPED_TRACE(base);
    dirty_ram_ld_delay_discard();
    code(base, {i_type(0x23, 4, 8, 0), r_type(8, 0, 9, 0, 0x21), kNop});
    code(0x80050000, {0xABCD1234});
    ctx.gpr[4] = 0x80050000;
    ctx.gpr[8] = 0x1111;
    step(base);
    step(base + 4);
    EXPECT_EQ(ctx.gpr[9], base < 0x80010000u ? 0x1111u : 0xABCD1234u);
    step(base + 8);
    EXPECT_EQ(ctx.gpr[8], 0xABCD1234u);
  }
}

// lwl t0, 3(a0); lwr t0, 0(a0) in the kernel area: the LWR merges into the
// word the LWL produced although that one is still in its delay slot.
TEST_F(StepTest, KernelLwlThenLwrMergeBothHalves) {
  code(0x80001000, {i_type(0x22, 4, 8, 3), i_type(0x26, 4, 8, 0), kNop, kNop});
  code(0x80050000, {0x44332211, 0x88776655});
  ctx.gpr[4] = 0x80050001;
  ctx.gpr[8] = 0xAAAAAAAA;
  for (uint32_t i = 0; i < 4; ++i) step(0x80001000 + 4 * i);
  EXPECT_EQ(ctx.gpr[8], 0x55443322u);
}

TEST_F(StepTest, LoadDelaySlotSaveRestoreAndFlush) {
  code(0x80001000, {i_type(0x23, 4, 8, 0)});
  code(0x80050000, {0x5555AAAA});
  ctx.gpr[4] = 0x80050000;
  step(0x80001000);
  EXPECT_EQ(ctx.gpr[8], 0u);
  DirtyRamLdDelayRecord rec{};
  dirty_ram_ld_delay_save(&rec);
  EXPECT_EQ(rec.target, 8u);
  EXPECT_EQ(rec.value, 0x5555AAAAu);
  EXPECT_EQ(rec.armed, 1u);
  dirty_ram_ld_delay_discard();
  EXPECT_EQ(dirty_ram_ld_delay_pending(), 0);
  dirty_ram_ld_delay_restore(&rec);
  uint32_t regs[32] = {};
  regs[0] = 7;
  dirty_ram_ld_delay_flush(regs);
  EXPECT_EQ(regs[8], 0x5555AAAAu);
  EXPECT_EQ(regs[0], 0u);
  dirty_ram_ld_delay_save(nullptr);  // ignored
  dirty_ram_ld_delay_restore(nullptr);
}

// A JAL into dirty RAM whose first word does not decode is dispatched (the
// call comes back here), while JALR with rd 31 follows it in line.
TEST_F(StepTest, JalChecksTheCalleeWordJalrDoesNot) {
  code(0x80030000, {0xFFFFFFFF});
  code(kPc, {j_type(3, 0x80030000), kNop});
  uint32_t next = 0;
  EXPECT_EQ(step(kPc, &next), 0);
  EXPECT_EQ(next, kPc + 8);
  EXPECT_EQ(ctx.gpr[31], kPc + 8);
  EXPECT_EQ(g_nl_exit_code, 13u);

  code(kPc, {r_type(8, 0, 31, 0, 0x09), kNop});
  ctx.gpr[8] = 0x80030000;
  EXPECT_EQ(step(kPc), 1);
  EXPECT_EQ(ctx.pc, 0x80030000u);
  EXPECT_EQ(ctx.gpr[31], kPc + 8);

  // A decodable callee is followed in line by JAL too.
  code(0x80030000, {kNop});
  code(kPc, {j_type(3, 0x80030000), kNop});
  EXPECT_EQ(step(kPc), 1);
  EXPECT_EQ(ctx.pc, 0x80030000u);
}

TEST_F(StepTest, LinkingBranchesUseTheOldRegisterValue) {
  // bgezal ra, +4 with ra = -1: not taken, ra still linked.
  code(kPc, {i_type(1, 31, 0x11, 4), kNop});
  ctx.gpr[31] = 0xFFFFFFFF;
  EXPECT_EQ(step(kPc), 1);
  EXPECT_EQ(ctx.pc, kPc + 8);
  EXPECT_EQ(ctx.gpr[31], kPc + 8);
}

TEST_F(StepTest, ExecutionBitmapsMarkWordAndPage) {
  code(kPc, {kNop});
  const uint32_t off = kPc & 0x1FFFFF;
  g_dirty_ram_exec_pc_bitmap[off >> 7] = 0;
  g_dirty_ram_exec_page_bitmap[off >> 17] = 0;
  step(kPc);
  EXPECT_NE(g_dirty_ram_exec_pc_bitmap[off >> 7] & (1u << ((off >> 2) & 31)), 0u);
  EXPECT_NE(g_dirty_ram_exec_page_bitmap[off >> 17] & (1u << ((off >> 12) & 31)), 0u);
}

// One cycle per instruction once the line is in the instruction cache; the
// first pass over a line pays for the fill.
TEST_F(StepTest, EveryStepChargesCyclesAndTheCacheFill) {
  code(kPc, {kNop, kNop, kNop, kNop});
  uint64_t before = psx_get_cycle_count();
  for (uint32_t i = 0; i < 4; ++i) step(kPc + 4 * i);
  const uint64_t first = psx_get_cycle_count() - before;
  before = psx_get_cycle_count();
  for (uint32_t i = 0; i < 4; ++i) step(kPc + 4 * i);
  EXPECT_EQ(psx_get_cycle_count() - before, 4u);
  EXPECT_GT(first, 4u);
}

TEST_F(StepTest, CopTwoMovesReachTheGte) {
  // ctc2 t0, 26 (H); cfc2 t1, 26 reads it back sign-extended as the GTE does.
  code(kPc, {0x48C8D000, 0x4849D000});
  ctx.gpr[8] = 0x00001234;
  step(kPc);
  step(kPc + 4);
  EXPECT_EQ(ctx.gpr[9], gte_read_ctrl(&ctx, 26));
  EXPECT_EQ(ctx.cop2_ctrl[26] & 0xFFFF, 0x1234u);
}

}  // namespace
