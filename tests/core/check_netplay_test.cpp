// The quiet interrupt check reads netplay's answer as the last full check
// saw it: a session that begins is seen by the next full check (at the
// latest the polling one), after which no check is quiet, and one that ends
// makes checks quiet again after the next full check.
#include <gtest/gtest.h>

#include "core/interrupts.h"
#include "core/psx_bios_registry.h"
#include "core/psx_cycles.h"
#include "core/psx_exceptions.h"
#include "tests/core/test_image.h"
#include "tests/core/threads_fixture.h"

namespace {

class CheckNetplay : public ThreadsFixture {
 protected:
  void SetUp() override {
    ThreadsFixture::SetUp();
    ASSERT_EQ(psx_bios_activate(psx_bios_bundled()), 1);
    g_image_body = [](CPUState* c, uint32_t) { c->pc = 0; };
    i_mask = 1;
    i_stat = 0;
    ctx.cop0[PSX_COP0_SR] = 0x401;
    g_idle_skip_enabled = 0;
    g_fake.netplay_active = 0;
    psx_check_interrupts_at(&ctx, 0x80010000u);
  }
  void TearDown() override {
    g_fake.netplay_active = 0;
    CoreFixture::TearDown();
  }
  // Decisions counted by the netplay path of a full check.
  uint64_t full_check_flushes(uint32_t pc) {
    g_fake.log.clear();
    psx_check_interrupts_at(&ctx, pc);
    return fake_calls("gpu_vblank_flush_present").size();
  }
};

TEST_F(CheckNetplay, AFullCheckDecidesWhetherTheNextChecksAreQuiet) {
  (void)psx_idle_skip_is_enabled();
  ASSERT_TRUE(psx_check_interrupts_quiet(&ctx));
  g_fake.netplay_active = 1;
  // A full check under netplay takes its path (it flushes the present) and
  // from then on no check is quiet, so each one takes that path too.
  EXPECT_EQ(full_check_flushes(0x80010040u), 1u);
  EXPECT_FALSE(psx_check_interrupts_quiet(&ctx));
  EXPECT_FALSE(psx_check_interrupts_quiet_state(&ctx));
  EXPECT_EQ(full_check_flushes(0x80010080u), 1u);
  // Netplay ends: the next full check makes the following ones quiet again.
  g_fake.netplay_active = 0;
  EXPECT_EQ(full_check_flushes(0x800100C0u), 0u);
  EXPECT_TRUE(psx_check_interrupts_quiet(&ctx));
}

TEST_F(CheckNetplay, ThePollingCheckSeesASessionThatBeganBetweenChecks) {
  (void)psx_idle_skip_is_enabled();
  g_fake.netplay_active = 1;
  // The check whose turn it is to poll is never quiet, whatever the
  // recorded answer: it runs in full, and reads netplay.
  g_psx_check_fast_count = PSX_CHECK_POLL_PERIOD - 1;
  EXPECT_FALSE(psx_check_interrupts_quiet(&ctx));
  EXPECT_EQ(full_check_flushes(0x80010040u), 1u);
  EXPECT_FALSE(psx_check_interrupts_quiet(&ctx));
  // The delivery state's reset reads it as well.
  g_fake.netplay_active = 0;
  interrupts_delivery_reset();
  EXPECT_TRUE(psx_check_interrupts_quiet_state(&ctx));
}

}  // namespace
