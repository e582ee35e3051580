/*
 * Checks the row-level dirty tracking of a 512-row VRAM, kept as a 512-bit mask in eight 64-bit
 * words, and the environment switch for its verify mode. The tracker's state outlives each test,
 * so the first test relies on tracking still being off when it runs. With tracking off, or on but
 * before the first clear sets a baseline, every row counts as changed.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/psx_env.h"
#include "gpu/gpu_vram_dirty.h"

TEST(VramDirty, TrackingOffAnswersEverythingChanged) {
  EXPECT_EQ(gpu_vram_dirty_tracking(), 0);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
  EXPECT_EQ(gpu_vram_dirty_any(), 1);
  gpu_vram_dirty_clear();  // no effect while off
  EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
  gpu_vram_dirty_mark_rect(0, 3, 4, 4);  // marks nothing while off
  for (int i = 0; i < 8; ++i) EXPECT_EQ(gpu_vram_dirty_mask()[i], 0u);
}

TEST(VramDirty, BaselineThenMarksCountRowsWithWrap) {
  gpu_vram_dirty_set_tracking(1);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);  // no baseline yet
  gpu_vram_dirty_clear();
  EXPECT_EQ(gpu_vram_dirty_row_count(), 0u);
  EXPECT_EQ(gpu_vram_dirty_any(), 0);
  gpu_vram_dirty_mark_rect(100, 510, 10, 4);  // rows 510, 511, 0, 1
  EXPECT_EQ(gpu_vram_dirty_row_count(), 4u);
  const uint64_t* m = gpu_vram_dirty_mask();
  EXPECT_EQ(m[0], 0x3u);
  // Row 510 is word 7 (7 * 64 = 448), bit 62, and row 511 is bit 63; the wrapped rows 0 and 1 are
  // the 0x3 in word 0.
  EXPECT_EQ(m[7], 0xC000000000000000ull);
  EXPECT_EQ(gpu_vram_dirty_any(), 1);
}

TEST(VramDirty, RectEdgeCases) {
  gpu_vram_dirty_set_tracking(1);
  gpu_vram_dirty_clear();
  gpu_vram_dirty_mark_rect(0, 5, 0, 10);  // w = 0
  gpu_vram_dirty_mark_rect(0, 5, 10, 0);  // h = 0
  EXPECT_EQ(gpu_vram_dirty_row_count(), 0u);
  gpu_vram_dirty_mark_rows(7, 0);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 0u);
  gpu_vram_dirty_mark_rows(1023, 2);  // rows 511 and 0
  EXPECT_EQ(gpu_vram_dirty_row_count(), 2u);
  gpu_vram_dirty_mark_rect(0, 0, 1, 600);  // every row and no baseline
  EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
  gpu_vram_dirty_clear();
  gpu_vram_dirty_mark_row(700);  // row 188
  // 700 wraps to 700 - 512 = 188, which is word 2, bit 60.
  EXPECT_EQ(gpu_vram_dirty_mask()[188 >> 6], 1ull << (188 & 63));
  gpu_vram_dirty_set_tracking(0);
  // Turning tracking off empties the mask, yet the count returns to 512, so a zero mask alone
  // doesn't mean nothing changed.
  EXPECT_EQ(gpu_vram_dirty_mask()[188 >> 6], 0u);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
}

TEST(VramDirty, VerifySwitchReadOnce) {
  struct Case {
    const char* value;
    int expected;
  } cases[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"1", 1}, {"yes", 1}};
  for (const Case& c : cases) {
    if (c.value)
      setenv("PSX_NET_VRAM_DIRTY_VERIFY", c.value, 1);
    else
      unsetenv("PSX_NET_VRAM_DIRTY_VERIFY");
    // Has to follow the change of the variable and precede the query, or the answer held from the
    // previous case would be returned.
    psx_env_reset_for_tests();
    EXPECT_EQ(gpu_vram_dirty_verify_enabled(), c.expected) << (c.value ? c.value : "(unset)");
    // Later changes are not seen.
    setenv("PSX_NET_VRAM_DIRTY_VERIFY", c.expected ? "0" : "1", 1);
    EXPECT_EQ(gpu_vram_dirty_verify_enabled(), c.expected);
  }
}
