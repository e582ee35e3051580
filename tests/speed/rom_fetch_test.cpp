// The uncached fetch of a word from ROM: the fetch the code in ROM makes
// for every word, with its charge taken inline in the common case, against
// what the charge does in every case.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/psx_cycle_scale.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "tests/core/core_fixture.h"

namespace {

class RomFetch : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    psx_icache_reset();
  }
};

TEST_F(RomFetch, UncachedWordsChargeFourWithTheBatchAndTheAbsorbingSlot) {
  // The code in ROM fetches every word uncached: each charges 4 cycles
  // together with the open batch, ends the absorbing load slot and services
  // the devices when the count reaches the deadline; a scaled clock scales
  // the 4, and a replay (whose time the recording gives) charges nothing.
  struct Case {
    const char* what;
    uint32_t batch;
    uint32_t scale;
    bool replay;
    uint64_t expected;
  };
  const Case cases[] = {
      {"plain", 0, 1, false, 4},
      {"with an open batch", 3, 1, false, 7},
      {"scaled by 2", 0, 2, false, 2},
      {"during a replay", 0, 1, true, 0},
  };
  for (const Case& c : cases) {
    SetUp();
    psx_guest_cycle_scale_set(c.scale);
    ctx.load_countdown[5] = 2;
    ctx.absorb_index = 5;
    g_psx_cyc_batch = c.batch;
    g_ls_replay_active = c.replay ? 1 : 0;
    const uint64_t before = psx_cycle_count;
    psx_icache_fetch_miss(&ctx, 0xBFC00010u);
    g_ls_replay_active = 0;
    EXPECT_EQ(psx_get_cycle_count() - before, c.expected) << c.what;
    if (!c.replay) {
      EXPECT_EQ(g_psx_cyc_batch, 0u) << c.what << ": the batch went into the count";
      EXPECT_EQ(ctx.load_countdown[5], 0u) << c.what;
      EXPECT_EQ(ctx.absorb_index, 0u) << c.what;
    }
    EXPECT_EQ(g_psx_icache_tv[4], 1u) << c.what << ": never filled";
    psx_guest_cycle_scale_set(1);
    g_psx_cyc_batch = 0;
  }
  // A word that reaches the service deadline services the devices there.
  SetUp();
  psx_next_service_cycle = psx_cycle_count + 4;
  const uint64_t due = psx_next_service_cycle;
  psx_icache_fetch_miss(&ctx, 0xBFC00000u);
  EXPECT_EQ(psx_cycle_count, due);
  EXPECT_GT(psx_next_service_cycle, due) << "the service set the next deadline";
}

}  // namespace
