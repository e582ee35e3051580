// Static overlay variants written by the recompiler: two versions of one
// overlay at the same address, each served by the static overlay dispatch
// only while RAM holds its bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_generated.h"
#include "core/psx_overlay_static.h"

namespace {

void load_version(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty()) << path;
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    psx_write_word(0x80100000u + uint32_t(i), uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 |
                                                  uint32_t(bytes[i + 2]) << 16 | uint32_t(bytes[i + 3]) << 24);
  }
}

class StaticOverlay : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_cycles_reset_for_boot();
    ctx.pending_load_reg = PSX_LOAD_SLOT_NONE;
    ctx.last_retired_load = PSX_LOAD_SLOT_NONE;
    ctx.read_word = psx_read_word;
    ctx.write_word = psx_write_word;
  }
  CPUState ctx{};
};

TEST_F(StaticOverlay, TablesListBothVersionsUnderTheSharedEntry) {
  ASSERT_EQ(psx_ov_entry_count, 2u) << "the entry and version B's loop label";
  EXPECT_EQ(psx_ov_entries[0].guest_addr, 0x80100000u);
  EXPECT_EQ(psx_ov_entries[0].variant_count, 2u);
  EXPECT_EQ(psx_ov_variants[0].range_count, 1u);
  EXPECT_EQ(psx_ov_variants[0].ranges[0].guest_addr, 0x80100000u);
  EXPECT_EQ(psx_ov_variants[0].ranges[0].length, 8u);
  EXPECT_EQ(psx_ov_variants[1].ranges[0].length, 0x14u);
  EXPECT_EQ(psx_ov_hash_slots & (psx_ov_hash_slots - 1), 0u);
}

// Each test runs in its own process, so each sees a fresh match memo.
TEST_F(StaticOverlay, VersionAInRamRunsVersionA) {
  load_version(VELK_OVERLAY_A);
  ctx.gpr[31] = 0x80020000u;
  ASSERT_EQ(psx_overlay_dispatch(&ctx, 0x80100000u), 1);
  EXPECT_EQ(ctx.gpr[2], 1u);
  EXPECT_EQ(ctx.pc, 0x80020000u);
  EXPECT_EQ(g_psx_cyc_bb_defer, 0);
  // Another segment's alias has no variant.
  EXPECT_EQ(psx_overlay_dispatch(&ctx, 0xA0100000u), 0);
}

TEST_F(StaticOverlay, VersionBInRamRunsVersionBThroughItsLoopLabel) {
  load_version(VELK_OVERLAY_B);
  ctx.gpr[31] = 0x80020000u;
  ctx.gpr[4] = 3;
  ASSERT_EQ(psx_overlay_dispatch(&ctx, 0x80100000u), 1);
  // The loop's back branch to the entry leaves through pc; the dispatch
  // serves it from the same variant until the count runs out.
  for (int i = 0; i < 10 && ctx.pc == 0x80100000u; ++i) ASSERT_EQ(psx_overlay_dispatch(&ctx, ctx.pc), 1);
  EXPECT_EQ(ctx.gpr[4], 0u);
  EXPECT_EQ(ctx.gpr[2], 2u);
  EXPECT_EQ(ctx.pc, 0x80020000u);
  EXPECT_EQ(g_psx_cyc_bb_defer, 0);
}

TEST_F(StaticOverlay, AVariantEnteredWithATokenItDoesNotKnowLeavesItInPc) {
  ctx.pc = 0x80100004u;
  const uint32_t r2 = ctx.gpr[2];
  psx_ov_variants[0].fn(&ctx);
  EXPECT_EQ(ctx.pc, 0x80100004u);
  EXPECT_EQ(ctx.gpr[2], r2);
}

}  // namespace
