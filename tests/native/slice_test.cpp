// Precise slices: off by default, skipped while the block completes before
// the next device event, run in the interpreter when forced.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_bios_registry.h"
#include "core/psx_cycles.h"
#include "core/psx_exceptions.h"
#include "core/psx_generated.h"
#include "interp/dirty_ram_interp.h"
#include "interp/precise_slice.h"

namespace {

// Each test hands the same four-word guest block at 0x80040000 to psx_slice_block_impl, then
// checks the return value, the guest registers or the g_slice_ globals. The switch comes from the
// environment, so a test sets the variable and then calls psx_precise_slice_init_from_env before
// its first slice. Memory and interrupt code are pointed at the fixture's own SR and CAUSE, so a
// plain write to ctx opens the interrupt gate.
uint32_t addiu(uint32_t rt, uint32_t rs, uint32_t imm) { return (9u << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF); }

class Slice : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_init("/dev/zero");
    psx_cycles_reset_for_boot();
    interrupts_init();
    psx_cpu_state_reset(&ctx);
    memory_set_sr_ptr(&ctx.cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&ctx.cop0[PSX_COP0_CAUSE]);
    dirty_ram_mark_executable_range(0x10000, 0x100000);
    // Two increments of register 2, then jr ra, whose delay slot sets register 3 to 9. Starting
    // from 10, register 2 ends at 12.
    const uint32_t words[] = {addiu(2, 2, 1), addiu(2, 2, 1), 0x03E00008u, addiu(3, 0, 9)};
    std::memcpy(memory_get_ram_ptr() + 0x40000, words, sizeof words);
    ctx.gpr[31] = 0x80050000u;
  }
  CPUState ctx{};
};

TEST_F(Slice, OffUnlessTheSwitchSaysOne) {
  unsetenv("PSX_PRECISE_SLICE");
  psx_precise_slice_init_from_env();
  // The last argument forces a slice, so 0 here shows that the switch outranks the force.
  EXPECT_EQ(psx_slice_block_impl(&ctx, 0x80040000u, 4, 1), 0);
  setenv("PSX_PRECISE_SLICE", "0", 1);
  psx_precise_slice_init_from_env();
  EXPECT_EQ(psx_slice_block_impl(&ctx, 0x80040000u, 4, 1), 0);
}

TEST_F(Slice, ABlockThatFitsBeforeTheNextEventRunsCompiled) {
  setenv("PSX_PRECISE_SLICE", "1", 1);
  psx_precise_slice_init_from_env();
  // Precondition: the next event must lie further off than the 4 passed for the block, or the 0
  // below would not show the skip.
  ASSERT_GT(cycles_to_next_event(), 4u);
  EXPECT_EQ(psx_slice_block_impl(&ctx, 0x80040000u, 4, 0), 0);
  EXPECT_EQ(g_slice_fired, 0u);
}

TEST_F(Slice, AForcedSliceInterpretsTheBlockToItsTransfer) {
  setenv("PSX_PRECISE_SLICE", "1", 1);
  psx_precise_slice_init_from_env();
  ctx.gpr[2] = 10;
  EXPECT_EQ(psx_slice_block_impl(&ctx, 0x80040000u, 4, 1), 1);
  EXPECT_EQ(ctx.gpr[2], 12u);
  EXPECT_EQ(ctx.gpr[3], 9u) << "the delay slot ran";
  EXPECT_EQ(ctx.pc, 0x80050000u);
  EXPECT_EQ(g_slice_fired, 1u);
  EXPECT_EQ(g_slice_exit_reason, 1u);
  EXPECT_EQ(g_slice_exit_pc, 0x80050000u);
  EXPECT_EQ(g_precise_mode, 0);
  // The slice's record: the block, its first instruction, the last one
  // completed (the jump; its delay slot ran inside it) and no interrupt due.
  EXPECT_EQ(g_slice_last_block, 0x80040000u);
  EXPECT_EQ(g_slice_last_first_pc, 0x80040000u);
  EXPECT_EQ(g_slice_last_first_insn, addiu(2, 2, 1));
  EXPECT_EQ(g_slice_last_committed, 0x80040008u);
  EXPECT_EQ(g_slice_entry_deliverable, 0u);
}

}  // namespace

namespace {

uint32_t w_lui(uint32_t rt, uint32_t imm) { return (15u << 26) | (rt << 16) | imm; }

TEST_F(Slice, APendingInterruptIsTakenBeforeTheNextInstruction) {
  setenv("PSX_PRECISE_SLICE", "1", 1);
  psx_precise_slice_init_from_env();
  psx_bios_activate(psx_bios_bundled());
  // The vector at 0x80 lies below 0x10000, where the fixture's executable range starts.
  dirty_ram_mark_executable_range(0, 0x1000);
  // Vector: k0 = 0x80040100; handler: acknowledge, return by RFE.
  const uint32_t vec[] = {w_lui(26, 0x8004), addiu(26, 26, 0x0100)};
  std::memcpy(memory_get_ram_ptr() + 0x80, vec, sizeof vec);
  // The handler stores 0 to 0x1F801070, which clears the pending bits. Its rfe sits in the delay
  // slot of jr k0, so the interrupt enable comes back as control returns to EPC.
  const uint32_t handler[] = {w_lui(27, 0x1F80), (43u << 26) | (27u << 21) | 0x1070u, addiu(16, 0, 0x77),
                              0x401A7000u /* mfc0 k0, EPC */, 0x03400008u /* jr k0 */, 0x42000010u /* rfe */};
  std::memcpy(memory_get_ram_ptr() + 0x40100, handler, sizeof handler);
  ctx.gpr[2] = 10;
  // Delivery needs SR bit 0 (enable) and bit 10 (hardware line), plus bit 0 of i_mask for source
  // 0.
  ctx.cop0[PSX_COP0_SR] = 0x401;
  i_mask = 1;
  psx_irq_raise(0, 0);
  EXPECT_EQ(psx_slice_block_impl(&ctx, 0x80040000u, 4, 0), 1);
  EXPECT_EQ(g_slice_irq_taken, 1u);
  EXPECT_EQ(ctx.gpr[2], 10u) << "before the block's first instruction";
  // The handler returned to the block's start, as no instruction of it had completed.
  EXPECT_EQ(g_slice_exit_pc, 0x80040000u);
  EXPECT_EQ(g_slice_exit_want, 1u);
  EXPECT_EQ(g_slice_entry_deliverable, 1u);
  EXPECT_EQ(g_slice_last_block, 0x80040000u);
  EXPECT_EQ(i_stat & 1u, 0u) << "the handler ran and acknowledged it";
  EXPECT_EQ(psx_interrupt_last_outcome(), 0x100u);
}

}  // namespace
