// Static overlay dispatch: lookup, variant choice, the CRC memo validated by
// page generations, and refused range lists.
#include <cstring>

#include "core/psx_overlay_static.h"
#include "tests/interp/interp_fixture.h"

// The bodies in overlay_test_image.cpp raise these: index 0 for ov_a, 1 for ov_b, 2 for ov_c. A
// test that compares absolute counts needs them to be zero when it starts.
extern "C" int g_test_overlay_calls[3];

namespace {

using OverlayTest = GuestFixture;

// Fills exactly the 16 bytes that both versions' ranges cover. Base 0x11111111 gives 0x11111111,
// 0x22222222, 0x33333333, 0x44444444, whose CRC is version A's; 0x55555555 gives version B,
// 0x99999999 neither.
void load_version(uint32_t base_word) {
  for (uint32_t i = 0; i < 4; ++i) psx_write_word(0x80040000u + 4 * i, base_word + i * 0x11111111u);
}

uint64_t rehashes() {
  uint64_t r = 0;
  overlay_loader_static_match_stats(&r, nullptr, nullptr);
  return r;
}

TEST_F(OverlayTest, OnlyKseg0AddressesAreServed) {
  load_version(0x11111111);
  // The first two are the KUSEG and KSEG1 names of the same RAM that holds version A, so a match
  // on content is not enough; the third is a KSEG0 address without an entry.
  for (uint32_t alias : {0x00040000u, 0xA0040000u, 0x80044000u}) {
    const uint64_t before = psx_ov_static_address_misses;
    EXPECT_EQ(psx_overlay_static_find_variant(alias), nullptr);
    EXPECT_EQ(psx_ov_static_address_misses, before + 1);
  }
  EXPECT_NE(psx_overlay_static_find_variant(0x80040000u), nullptr);
}

TEST_F(OverlayTest, DispatchRunsTheMatchingVersionAndMovesTheLastHit) {
  load_version(0x11111111);
  EXPECT_EQ(psx_overlay_dispatch(&ctx, 0x80040000u), 1);
  EXPECT_EQ(ctx.pc, 0xAu);
  EXPECT_EQ(psx_overlay_static_last_hit(0), 0u);

  load_version(0x55555555);  // the other version now occupies the address
  const uint64_t misses = psx_ov_static_variant_misses;
  EXPECT_EQ(psx_overlay_dispatch(&ctx, 0x80040000u), 1);
  EXPECT_EQ(ctx.pc, 0xBu);
  EXPECT_EQ(psx_ov_static_variant_misses, misses + 1);  // version A tried first, failed
  EXPECT_EQ(psx_overlay_static_last_hit(0), 1u);
  // This is an index into psx_ov_entries, not a variant number, so it stays 0 although variant 1
  // ran.
  EXPECT_EQ(psx_ov_found_entry, 0u);

  load_version(0x99999999);  // neither version
  EXPECT_EQ(psx_overlay_dispatch(&ctx, 0x80040000u), 0);
  EXPECT_EQ(g_test_overlay_calls[0], 1);
  EXPECT_EQ(g_test_overlay_calls[1], 1);
  // The refused third dispatch adds neither a call nor a hit, which leaves two hits for three
  // dispatches.
  uint64_t hits = 0;
  uint32_t addr = 0, variants = 0;
  EXPECT_EQ(psx_overlay_static_entry_stats(0, &addr, &variants, &hits), 1);
  EXPECT_EQ(addr, 0x80040000u);
  EXPECT_EQ(variants, 2u);
  EXPECT_EQ(hits, 2u);
  EXPECT_EQ(psx_overlay_static_entry_stats(3, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(psx_overlay_static_entry_count(), 3u);
}

TEST_F(OverlayTest, CrcIsRecomputedOnlyAfterAWriteIntoThePages) {
  // The CRC covers all 16 bytes of k_range_c, so the match also needs the other three words to be
  // zero.
  psx_write_word(0x80060000u, 0x99999999);
  EXPECT_EQ(psx_overlay_static_can_dispatch(0x80060000u), 1);
  const uint64_t after_first = rehashes();
  EXPECT_EQ(psx_overlay_static_can_dispatch(0x80060000u), 1);
  EXPECT_EQ(psx_overlay_static_can_dispatch(0x80060000u), 1);
  EXPECT_EQ(rehashes(), after_first);
  psx_write_word(0x80060004u, 0);  // same bytes, but the page was written
  EXPECT_EQ(psx_overlay_static_can_dispatch(0x80060000u), 1);
  // The memo goes by writes to the page, not by values: an identical write costs one new CRC, and
  // its result then serves the next call.
  EXPECT_EQ(rehashes(), after_first + 1);
  EXPECT_EQ(psx_overlay_static_can_dispatch(0x80060000u), 1);
  EXPECT_EQ(rehashes(), after_first + 1);
  psx_write_word(0x80060004u, 1);
  EXPECT_EQ(psx_overlay_static_can_dispatch(0x80060000u), 0);
}

TEST_F(OverlayTest, RangesPastTheEndOfRamAreRefusedWithoutACrc) {
  const uint64_t before = rehashes();
  // The range ends at 0x801FFFF0 + 0x20 = 0x80200010, 16 bytes past the 2 MiB of RAM. The
  // unchanged counter shows the refusal comes before any hashing.
  EXPECT_EQ(psx_overlay_static_can_dispatch(0x80050000u), 0);
  EXPECT_EQ(rehashes(), before);
  const PsxCodeRange empty[1] = {{0x80040000u, 0}};
  // The CRC-32 of no bytes is 0, the value passed here, so a list that covers nothing has to be
  // refused before any comparison.
  EXPECT_EQ(psx_overlay_static_code_matches(empty, 1, 0), 0);
  EXPECT_EQ(psx_overlay_static_code_matches(nullptr, 1, 0), 0);
  EXPECT_EQ(psx_overlay_static_code_matches(empty, 0, 0), 0);
  const PsxCodeRange outside[1] = {{0x1FC00000u, 4}};
  EXPECT_EQ(psx_overlay_static_code_matches(outside, 1, 0), 0);
  EXPECT_EQ(rehashes(), before);
}

TEST_F(OverlayTest, ResidentCrcNamesTheValidatedVersion) {
  load_version(0x11111111);
  ASSERT_EQ(psx_overlay_static_can_dispatch(0x80040000u), 1);
  // Neither expected result is 9, so a call that left the output unset would fail.
  uint8_t resident = 9;
  // The address lies 8 bytes into the range: the lookup goes by the range, not by the entry
  // address.
  EXPECT_EQ(psx_overlay_resident_crc_at(0x80040008u, &resident), 0x76F3B1FBu);
  EXPECT_EQ(resident, 1);
  psx_write_word(0x80040000u, 0);  // invalidated by the write
  EXPECT_EQ(psx_overlay_resident_crc_at(0x80040008u, &resident), 0x76F3B1FBu);
  EXPECT_EQ(resident, 0);
  EXPECT_EQ(psx_overlay_resident_crc_at(0x80070000u, &resident), 0u);
  EXPECT_EQ(resident, 0);
}

// The fallback runs the static variant before interpreting.
TEST_F(OverlayTest, FallbackPrefersTheStaticVariant) {
  load_version(0x11111111);
  // Only ov_a raises this count and sets pc to 0xA, so interpreting the words instead would fail
  // both checks.
  const int before = g_test_overlay_calls[0];
  EXPECT_EQ(dirty_ram_dispatch(&ctx, 0x80040000u, 0), 1);
  EXPECT_EQ(g_test_overlay_calls[0], before + 1);
  EXPECT_EQ(ctx.pc, 0xAu);
  EXPECT_EQ(g_exec_phase, 0);
}

}  // namespace
