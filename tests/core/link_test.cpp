// The runtime libraries and the empty generated image link into one binary,
// and the image describes an empty program.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/memory.h"
#include "core/psx_generated.h"
#include "core/scheduler.h"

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
  // Without code every address is one nobody serves: recorded, and the flow
  // ends (fail-fast off; on, it would stop the program).
  setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
  CPUState ctx{};
  ctx.pending_load_reg = PSX_LOAD_SLOT_NONE;
  ctx.read_word = psx_read_word;
  ctx.write_word = psx_write_word;
  b->dispatch(&ctx, 0xBFC00000u);
  b->dispatch_call(&ctx, 0x80010000u, 0x80010008u);
  EXPECT_EQ(ctx.pc, 0u);
  EXPECT_EQ(g_pc0_reason, 4u);
}
