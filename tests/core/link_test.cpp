// The runtime libraries and the empty generated image link into one binary,
// and the image describes an empty program.
#include <gtest/gtest.h>

#include "core/psx_generated.h"

TEST(EmptyImage, TablesAreEmptyAndCounted) {
  EXPECT_EQ(OpenBIOS_dispatch_table_count, 0u);
  EXPECT_EQ(OpenBIOS_kernel_body_count, 0u);
  EXPECT_EQ(OpenBIOS_kernel_patch_range_count, 0u);
  EXPECT_EQ(k_psx_game_dispatch_count, 0u);
  EXPECT_EQ(k_psx_game_dispatch_index_count, 0u);
  EXPECT_EQ(k_psx_game_code_range_count, 0u);
  EXPECT_EQ(psx_ov_entry_count, 0u);
  EXPECT_EQ(psx_ov_variant_count, 0u);
  EXPECT_EQ(psx_ov_hash_slots & (psx_ov_hash_slots - 1), 0u) << "slot count is a power of two";
  EXPECT_EQ(psx_ov_hash_addr[0], 0u);
  EXPECT_EQ(g_psx_cps_mode, 0) << "no compiled code marks continuation passing";
}

TEST(EmptyImage, OneBundledBackendThatRunsNothing) {
  ASSERT_EQ(psx_bios_builtin_registry_count, 1u);
  const PsxBiosBackend* b = psx_bios_builtin_registry[0];
  ASSERT_NE(b, nullptr);
  ASSERT_NE(b->image, nullptr);
  EXPECT_EQ(b->image->bundled, 1u);
  EXPECT_EQ(b->kernel_body_count, 0u);
  ASSERT_NE(b->dispatch, nullptr);
  ASSERT_NE(b->dispatch_call, nullptr);
  CPUState ctx{};
  ctx.pending_load_reg = PSX_LOAD_SLOT_NONE;
  b->dispatch(&ctx, 0xBFC00000u);
  b->dispatch_call(&ctx, 0x80010000u, 0x80010008u);
  EXPECT_EQ(ctx.pc, 0u);
}
