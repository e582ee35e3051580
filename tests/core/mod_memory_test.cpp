// The mod memory arenas: allocation, address translation, the savestate
// section and the render-pass journal through the bus.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory.h"
#include "core/mod_memory.h"
#include "core/psx_cycles.h"

namespace {

// The exact addresses expected here and in the tests below hold only if both arenas start empty,
// as a test resets nothing itself.
TEST(ModMemory, AllocationAlignsZeroesAndRefuses) {
  EXPECT_EQ(psx_mod_memory_alloc(10, 0), 0x9F000000u);
  mod_memory[0x10] = 0xAA;  // left over from earlier use: allocation zeroes it
  // The first 10 bytes end at offset 0xA; aligning to 16 moves the block to 0x10, so the used
  // count becomes 0x14 and includes the padding.
  EXPECT_EQ(psx_mod_memory_alloc(4, 16), 0x9F000010u);
  EXPECT_EQ(mod_memory_used, 0x14u);
  EXPECT_EQ(mod_memory[0x10], 0);
  struct Refusal {
    uint32_t length, align;
  };
  // In order: no length, an alignment that is not a power of two, one above the 4096 accepted
  // below, and a block that no longer fits behind the 0x14 bytes in use.
  for (const Refusal& r : {Refusal{0, 0}, Refusal{4, 3}, Refusal{4, 8192}, Refusal{0x100000, 0}}) {
    EXPECT_EQ(psx_mod_memory_alloc(r.length, r.align), 0u) << r.length << " align " << r.align;
  }
  EXPECT_EQ(mod_memory_used, 0x14u) << "refusals change nothing";
  // The start rounds up from 0x14 to 0x1000, and 0x1000 + 0xFF000 is 0x100000, the full capacity;
  // after that even one byte is refused.
  EXPECT_EQ(psx_mod_memory_alloc(0x100000 - 0x1000, 4096), 0x9F001000u) << "exactly fills the arena";
  EXPECT_EQ(psx_mod_memory_alloc(1, 0), 0u);
}

TEST(ModMemory, TheWholeGpuDmaArenaOnce) {
  EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(0x800000, 0), 0x80800000u);
  EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(1, 0), 0u);
  EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(4, 4), 0u);
}

TEST(ModMemory, ResolutionAndContainment) {
  ASSERT_EQ(psx_mod_gpu_dma_memory_alloc(16, 0), 0x80800000u);
  // Only 16 bytes are in use, so offset 0x10 is the first one outside. The next allocation raises
  // the used part to 0x20, and the same address then stays in the arena.
  EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x800010u), 0x10u) << "word beyond the used part: RAM offset";
  ASSERT_EQ(psx_mod_gpu_dma_memory_alloc(16, 0), 0x80800010u);
  EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x800010u), 0x800010u);
  EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x80080013u), 0x80010u) << "bit 23 clear: word-aligned RAM offset";
  EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x80001Eu), 0x80001Cu);
  EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x80201Cu), 0x201Cu) << "outside the used part folds into RAM";
  // The packet key takes full guest addresses.
  EXPECT_EQ(psx_gpu_packet_key(0x80800014u), 0x800014u);
  // The cached and uncached views of one arena word must give the same key.
  EXPECT_EQ(psx_gpu_packet_key(0xA0800014u), 0x800014u);
  EXPECT_EQ(psx_gpu_packet_key(0x80000014u), 0x14u);
  struct Case {
    uint32_t address, length;
    int inside;
  };
  // With 0x20 bytes in use, a range may end exactly at the limit (0x1C + 4) but not pass it, and
  // an empty range is never inside. The last address has bit 23 set yet lies outside the arena, so
  // testing that bit alone would not be enough.
  const Case cases[] = {{0x80800000u, 32, 1}, {0x80800000u, 33, 0}, {0x8080001Cu, 4, 1}, {0x80800020u, 1, 0},
                        {0x80800000u, 0, 0},  {0x00800004u, 4, 1},  {0x1F800000u, 4, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(psx_mod_gpu_dma_memory_contains(c.address, c.length), c.inside) << std::hex << c.address << " " << c.length;
  }
}

TEST(ModMemory, SnapshotRoundTripCookieAndRefusal) {
  EXPECT_EQ(psx_mod_memory_snapshot_bytes(), 0u);
  EXPECT_EQ(psx_mod_memory_layout_cookie(), 0u);
  ASSERT_NE(psx_mod_memory_alloc(0x20, 0), 0u);
  ASSERT_NE(psx_mod_gpu_dma_memory_alloc(8, 0), 0u);
  for (uint32_t i = 0; i < 0x20; ++i) mod_memory[i] = uint8_t(i + 1);
  mod_gpu_dma_memory[7] = 0x77;
  ASSERT_EQ(psx_mod_memory_snapshot_bytes(), 16u + 0x20 + 8);
  // The cookie depends on the used sizes, not on the contents: 0x20 * 16777619 is 0x20003260, and
  // the two XORs make it 0x6D4F766A.
  EXPECT_EQ(psx_mod_memory_layout_cookie(), 8u ^ (0x20u * 16777619u) ^ 0x4D4F4402u);
  std::vector<uint8_t> state(psx_mod_memory_snapshot_bytes());
  psx_mod_memory_snapshot_write(state.data());
  EXPECT_EQ(state[0], 1);
  // The header words are little-endian, so byte 6 is the third byte of the word at offset 4. The
  // used sizes follow at offsets 8 and 12, then the bytes of both arenas.
  EXPECT_EQ(state[6], 0x80) << "capacity 0x800000";
  EXPECT_EQ(state[8], 0x20);
  EXPECT_EQ(state[12], 8);

  std::memset(mod_memory, 0, 0x20);
  mod_gpu_dma_memory[7] = 0;
  ASSERT_EQ(psx_mod_memory_snapshot_read(state.data(), uint32_t(state.size())), 1);
  EXPECT_EQ(mod_memory[0x1F], 0x20);
  EXPECT_EQ(mod_gpu_dma_memory[7], 0x77);

  // Refusals: wrong size, wrong header words, no buffer.
  std::vector<uint8_t> bad = state;
  // Turns the stored capacity into 0x800001, which must match exactly.
  bad[4] = 1;
  EXPECT_EQ(psx_mod_memory_snapshot_validate(bad.data(), uint32_t(bad.size())), 0);
  EXPECT_EQ(psx_mod_memory_snapshot_validate(state.data(), uint32_t(state.size() - 1)), 0);
  EXPECT_EQ(psx_mod_memory_snapshot_validate(nullptr, uint32_t(state.size())), 0);
  EXPECT_EQ(psx_mod_memory_snapshot_validate(state.data(), uint32_t(state.size())), 1);

  // After mods allocated more, the old state no longer fits and nothing changes.
  ASSERT_NE(psx_mod_memory_alloc(0x10, 0), 0u);
  // A marker that a partial restore would overwrite: the state holds 0x20 used bytes, the arena
  // now 0x30.
  mod_memory[0] = 0x99;
  EXPECT_EQ(psx_mod_memory_snapshot_read(state.data(), uint32_t(state.size())), 0);
  EXPECT_EQ(mod_memory[0], 0x99);
}

TEST(ModMemory, RenderPassStoresRollBackByteExactly) {
  ASSERT_EQ(psx_mod_memory_alloc(0x3000, 4096), 0x9F000000u);
  ASSERT_EQ(psx_mod_gpu_dma_memory_alloc(0x2000, 0), 0x80800000u);
  // Neighbouring bytes differ, so a restore that lands a few bytes off fails the comparisons
  // below.
  for (uint32_t i = 0; i < 0x3000; ++i) mod_memory[i] = uint8_t(i * 7);
  for (uint32_t i = 0; i < 0x2000; ++i) mod_gpu_dma_memory[i] = uint8_t(i * 3);
  std::vector<uint8_t> before_mod(mod_memory, mod_memory + 0x3000);
  std::vector<uint8_t> before_gpu(mod_gpu_dma_memory, mod_gpu_dma_memory + 0x2000);
  const uint64_t hash_before = render_pass_mod_arenas_hash();
  const uint64_t pages = g_render_pass_mod_pages;

  // The flag has to be up before the first store, since the journal saves a page's old bytes when
  // the pass first writes to it.
  g_psx_render_pass_active = 1;
  psx_write_word(0x9F000100u, 0x11111111u);
  psx_write_word(0x9F000200u, 0x22222222u);  // same page: journalled once
  psx_write_half(0x9F001FFEu, 0x3333u);
  psx_write_word(0x80801000u, 0x44444444u);
  psx_write_byte(0xA0800003u, 0x55);
  // Two pages in each arena: offsets 0x100 and 0x200 share one, 0x1FFE is in another, and the GPU
  // arena adds those of 0x1000 and 3.
  EXPECT_EQ(g_render_pass_mod_pages - pages, 4u);
  EXPECT_EQ(psx_read_word(0x9F000200u), 0x22222222u) << "the store lands during the pass";
  EXPECT_NE(render_pass_mod_arenas_hash(), hash_before);
  render_pass_mod_arenas_rollback();
  g_psx_render_pass_active = 0;

  EXPECT_EQ(std::memcmp(mod_memory, before_mod.data(), before_mod.size()), 0);
  EXPECT_EQ(std::memcmp(mod_gpu_dma_memory, before_gpu.data(), before_gpu.size()), 0);
  EXPECT_EQ(render_pass_mod_arenas_hash(), hash_before);

  // The journal is empty again: a second pass journals the page afresh.
  g_psx_render_pass_active = 1;
  psx_write_word(0x9F000100u, 0xDEADBEEFu);
  // Rollback empties the journal but leaves this running total alone, so the same page counts
  // again: 4 + 1.
  EXPECT_EQ(g_render_pass_mod_pages - pages, 5u);
  render_pass_mod_arenas_rollback();
  g_psx_render_pass_active = 0;
  EXPECT_EQ(mod_memory[0x100], before_mod[0x100]);
}

// A restore fills the arena in bulk rather than by guest stores, so it must journal the pages it
// overwrites itself.
TEST(ModMemory, ASnapshotReadDuringARenderPassIsRolledBack) {
  ASSERT_NE(psx_mod_memory_alloc(0x1800, 0), 0u);
  std::memset(mod_memory, 0x5A, 0x1800);
  std::vector<uint8_t> state(psx_mod_memory_snapshot_bytes());
  psx_mod_memory_snapshot_write(state.data());
  std::memset(mod_memory, 0x01, 0x1800);
  g_psx_render_pass_active = 1;
  ASSERT_EQ(psx_mod_memory_snapshot_read(state.data(), uint32_t(state.size())), 1);
  EXPECT_EQ(mod_memory[0x17FF], 0x5A);
  render_pass_mod_arenas_rollback();
  g_psx_render_pass_active = 0;
  EXPECT_EQ(mod_memory[0], 0x01);
  // The last used byte lies on a later page than byte 0, which shows that the whole restored span
  // was journalled, not just its start.
  EXPECT_EQ(mod_memory[0x17FF], 0x01);
}

TEST(ModMemory, HashCoversUsedBytesInOrder) {
  // Empty arenas hash to the starting value.
  EXPECT_EQ(render_pass_mod_arenas_hash(), 0x14650FB0739D0383ull);
  ASSERT_NE(psx_mod_memory_alloc(1, 0), 0u);
  mod_memory[0] = 0x61;
  // Each byte is XORed in before the multiply, which wraps at 64 bits. One byte is in use, so
  // exactly one step is taken and the rest of the arena does not count.
  EXPECT_EQ(render_pass_mod_arenas_hash(), (0x14650FB0739D0383ull ^ 0x61) * 0x100000001B3ull);
}

}  // namespace
