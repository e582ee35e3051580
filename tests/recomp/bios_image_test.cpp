// A BIOS image compiled by the recompiler's BIOS flavour: its tables and
// backend as the registry sees them, and its code run through the dispatch
// table by key (ROM code and a kernel function copied to RAM).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/psx_generated.h"

namespace {

// The dispatch key of an address for this image: kernel ROM copy at
// 0x1FC00100 runs at RAM 0x500.
uint32_t key_of(uint32_t a) {
  uint32_t m = a & 0x1FFFFFFFu;
  if (m < 0x800000u) m &= 0x1FFFFFu;
  if (m >= 0x1FC00100u && m < 0x1FC00200u) m = m - 0x1FC00100u + 0x500u;
  return m;
}

const PsxBiosDispatchEntry* find(uint32_t key) {
  uint32_t lo = 0, hi = OpenBIOS_dispatch_table_count;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (OpenBIOS_dispatch_table[mid].key == key) return &OpenBIOS_dispatch_table[mid];
    if (OpenBIOS_dispatch_table[mid].key < key) lo = mid + 1;
    else hi = mid;
  }
  return nullptr;
}

TEST(BiosImage, TablesAreSortedAndTheBackendDescribesTheImage) {
  ASSERT_GT(OpenBIOS_dispatch_table_count, 0u);
  for (uint32_t i = 1; i < OpenBIOS_dispatch_table_count; ++i) {
    EXPECT_LT(OpenBIOS_dispatch_table[i - 1].key, OpenBIOS_dispatch_table[i].key);
  }
  EXPECT_EQ(psx_bios_builtin_registry_count, 1u);
  EXPECT_EQ(psx_bios_builtin_registry[0], &OpenBIOS_psx_bios_backend);
  const PsxBiosImage& img = *OpenBIOS_psx_bios_backend.image;
  EXPECT_EQ(img.size, 0x200u);
  EXPECT_EQ(img.kbless_ram_lo, 0x500u);
  EXPECT_EQ(img.kbless_rom_off, 0x100u);
  EXPECT_STREQ(img.image_id, "TESTBIOS");
  EXPECT_EQ(std::strlen(img.sha256), 64u);
  EXPECT_EQ(img.bundled, 1u);
  ASSERT_EQ(OpenBIOS_kernel_body_count, 1u);
  EXPECT_EQ(OpenBIOS_kernel_bodies[0].entry, 0x500u);
  EXPECT_EQ(OpenBIOS_kernel_bodies[0].body_lo, 0x500u);
  EXPECT_EQ(OpenBIOS_kernel_bodies[0].body_hi, 0x50Cu);
  EXPECT_EQ(g_psx_cps_mode, 1);
  EXPECT_EQ(k_psx_game_dispatch_count, 0u) << "a standalone BIOS image links an empty game table";
}

TEST(BiosImage, RunsFromResetThroughRomAndKernelCode) {
  CPUState ctx{};
  ctx.pending_load_reg = 32;
  ctx.last_retired_load = 32;
  uint32_t a = 0xBFC00000u;
  int steps = 0;
  std::vector<uint32_t> keys;
  for (; steps < 100; ++steps) {
    const PsxBiosDispatchEntry* row = find(key_of(a));
    if (row == nullptr) break;
    keys.push_back(row->key);
    ctx.pc = 0;
    row->fn(&ctx);
    EXPECT_EQ(g_psx_last_fn_entry & 0xFFFFFF00u, row->key & 0xFFFFFF00u);
    a = ctx.pc;
  }
  EXPECT_EQ(a, 0x12345678u);
  EXPECT_EQ(ctx.gpr[2], 18u);
  EXPECT_EQ(ctx.gpr[3], 9u);
  // reset, sub, the return point after the first call (a resume stub), the
  // kernel function, the return point after the second call.
  EXPECT_EQ(keys.size(), 5u);
  EXPECT_EQ(keys[0], 0x1FC00000u);
  EXPECT_EQ(keys[3], 0x500u);
  EXPECT_EQ(g_psx_cyc_bb_defer, 0);
}

}  // namespace
