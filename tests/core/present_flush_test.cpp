// The deferred host present is flushed by the interrupt check only under
// netplay: outside it the GPU calls the host present at VBlank itself and
// the check never asks for a flush.
#include <gtest/gtest.h>

#include "core/interrupts.h"
#include "core/psx_bios_registry.h"
#include "core/psx_cycles.h"
#include "core/psx_exceptions.h"
#include "tests/core/test_image.h"
#include "tests/core/threads_fixture.h"

namespace {

class PresentFlush : public ThreadsFixture {
 protected:
  void SetUp() override {
    ThreadsFixture::SetUp();
    ASSERT_EQ(psx_bios_activate(psx_bios_bundled()), 1);
    g_image_body = [](CPUState* c, uint32_t) { psx_write_word(0x1F801070u, 0); c->pc = 0; };
    poke(0x80000080u, 0x3C1A8000u);  // lui k0, 0x8000
    poke(0x80000084u, 0x275A0540u);  // addiu k0, k0, 0x540: the kernel row
    i_mask = 1;
    ctx.cop0[PSX_COP0_SR] = 0x401;
  }
  // Checks: one idle, one blocked by SR, one delivering.
  size_t flushes_over_three_checks() {
    g_fake.log.clear();
    psx_check_interrupts_at(&ctx, 0x80010000u);
    psx_irq_raise(0, 0);
    ctx.cop0[PSX_COP0_SR] = 0x400;
    psx_check_interrupts_at(&ctx, 0x80010000u);
    ctx.cop0[PSX_COP0_SR] = 0x401;
    psx_check_interrupts_at(&ctx, 0x80010000u);
    EXPECT_EQ(psx_interrupt_last_outcome(), 0x100u);
    return fake_calls("gpu_vblank_flush_present").size();
  }
};

TEST_F(PresentFlush, OnlyTheNetplayPathOfTheCheckFlushes) {
  EXPECT_EQ(flushes_over_three_checks(), 0u);
  psx_advance_cycles(10000);
  g_fake.netplay_active = 1;
  // Under netplay every check flushes first; the delivering one again at
  // its end, since a delivery was needed when it began.
  EXPECT_EQ(flushes_over_three_checks(), 4u);
}

}  // namespace
