// A precise slice that takes an interrupt leaves no resume latch behind:
// the interpreter's safe resume address and poll site are what they were
// before the slice, so a later delivery from compiled code returns to the
// compiled caller's address and snapshots stay allowed there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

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

uint32_t addiu(uint32_t rt, uint32_t rs, uint32_t imm) { return (9u << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF); }
uint32_t lui(uint32_t rt, uint32_t imm) { return (15u << 26) | (rt << 16) | imm; }

class SliceResume : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_init("/dev/zero");
    psx_cycles_reset_for_boot();
    interrupts_init();
    psx_cpu_state_reset(&ctx);
    memory_set_sr_ptr(&ctx.cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&ctx.cop0[PSX_COP0_CAUSE]);
    psx_bios_activate(psx_bios_bundled());
    dirty_ram_mark_executable_range(0, 0x100000);
    const uint32_t block[] = {addiu(2, 2, 1), addiu(2, 2, 1), 0x03E00008u, addiu(3, 0, 9)};
    std::memcpy(memory_get_ram_ptr() + 0x40000, block, sizeof block);
    // Vector: k0 = 0x80040100; the handler acknowledges and returns by RFE.
    const uint32_t vec[] = {lui(26, 0x8004), addiu(26, 26, 0x0100)};
    std::memcpy(memory_get_ram_ptr() + 0x80, vec, sizeof vec);
    const uint32_t handler[] = {lui(27, 0x1F80), (43u << 26) | (27u << 21) | 0x1070u, 0x401A7000u /* mfc0 k0, EPC */,
                                0x03400008u /* jr k0 */, 0x42000010u /* rfe */};
    std::memcpy(memory_get_ram_ptr() + 0x40100, handler, sizeof handler);
    ctx.gpr[31] = 0x80050000u;
    ctx.cop0[PSX_COP0_SR] = 0x401;
    i_mask = 1;
    setenv("PSX_PRECISE_SLICE", "1", 1);
    psx_precise_slice_init_from_env();
  }
  void TearDown() override { unsetenv("PSX_PRECISE_SLICE"); }
  CPUState ctx{};
};

TEST_F(SliceResume, TheSlicesPollPutsTheLatchBack) {
  const uint32_t resume_before = g_dirty_safe_resume_pc;
  const int site_before = g_cosim_dirty_pump_site;
  psx_irq_raise(0, 0);
  ASSERT_EQ(psx_slice_block_impl(&ctx, 0x80040000u, 4, 0), 1);
  ASSERT_EQ(g_slice_irq_taken, 1u) << "the slice took the interrupt";
  EXPECT_EQ(g_dirty_safe_resume_pc, resume_before);
  EXPECT_EQ(g_cosim_dirty_pump_site, site_before);

  // A later interrupt checked by compiled code at X returns to X.
  const uint32_t x = 0x80012340u;
  EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(x), 1) << "no pump site is left behind";
  psx_advance_cycles(10000);
  psx_irq_raise(0, 0);
  psx_check_interrupts_at(&ctx, x);
  EXPECT_EQ(psx_interrupt_last_outcome(), 0x100u);
  EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], x);
  EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(x), 1);
}

}  // namespace
