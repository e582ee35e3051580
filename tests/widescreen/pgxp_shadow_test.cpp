// The precise value shadow and the precise-vertex query: which addresses
// have entries, the acceptance test, the query's fallbacks and counters, the
// word load and its miss ring, generations and invalidation by DMA.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/dma.h"
#include "core/gte.h"
#include "core/memory.h"
#include "enhance/pgxp.h"
#include "enhance/pgxp_session.h"
#include "tests/widescreen/pgxp_test_util.h"

using namespace pgxp_test;

namespace {

class Shadow : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_init("/dev/zero");
    ASSERT_EQ(pgxp_set_enabled(1), 1);
  }
};

TEST_F(Shadow, AddressesMapToEntriesAndRamMirrorsShareThem) {
  seed_word(0x80001000, xy(10, 20), 10 * 65536 + 0x4000, 20 * 65536, 100);
  // The same word through KUSEG, KSEG1 and a RAM mirror.
  for (uint32_t a : {0x00001000u, 0xA0001000u, 0x80201000u, 0x00601000u}) {
    EXPECT_EQ(pgxp_probe_precise_vertex(a, xy(10, 20), 10, 20), 2) << std::hex << a;
  }
  // Scratchpad, the mod GPU-DMA window and the mod arena have entries.
  for (uint32_t a : {0x1F800010u, 0x00800040u, 0x1F000040u}) {
    seed_word(a, xy(3, 4), 3 * 65536 + 1, 4 * 65536, 0);
    EXPECT_EQ(pgxp_probe_precise_vertex(a, xy(3, 4), 3, 4), 2) << std::hex << a;
  }
  // Past the 1 KiB scratchpad there is none.
  EXPECT_EQ(pgxp_probe_precise_vertex(0x1F800010u + 0x400, xy(3, 4), 3, 4), 0);
  // BIOS ROM and I/O have none: a store there is skipped and the word load
  // reports "untracked".
  seed_word(0xBFC00000, xy(1, 1), 65536, 65536, 5);
  EXPECT_EQ(pgxp_probe_precise_vertex(0xBFC00000, xy(1, 1), 1, 1), 0);
  int32_t x = 0, y = 0;
  uint16_t z = 0;
  EXPECT_EQ(pgxp_load_precise_word(0x1F801000, 0, &x, &y, &z), 0);
  const PGXPWordMiss* ring = nullptr;
  uint32_t cap = 0;
  const uint64_t n = pgxp_word_miss_ring(&ring, &cap);
  ASSERT_GE(n, 1u);
  EXPECT_EQ(cap, 8192u);
  EXPECT_EQ(ring[(n - 1) & 0x1FFF].reason, PGXP_MISS_UNTRACKED);
  EXPECT_EQ(ring[(n - 1) & 0x1FFF].live, 0);
}

struct AcceptCase {
  const char* name;
  int preserve;
  float tolerance;
  int ix;
  int32_t px;        // candidate x, 16.16
  uint16_t flags;    // extra flags of the entry
  uint32_t low_half; // the word's low half (0 = ix itself)
  int want;          // query result
  int32_t want_x;
  uint16_t want_z;
};

// Candidates for x (y is exact); the entry carries depth 50.
const AcceptCase kAccept[] = {
    {"exact_floor", 0, 0.5f, 100, 100 * 65536 + 0x4000, 0, 0, 2, 100 * 65536 + 0x4000, 50},
    {"floor_below_is_integer_mismatch", 0, 0.5f, 100, 99 * 65536 + 0xE666, 0, 0, 0, 100 * 65536, 0},
    {"preserve_window_then_tolerance_accepts", 1, 0.5f, 100, 99 * 65536 + 0xE666, 0, 0, 2, 99 * 65536 + 0xE666, 50},
    {"preserve_window_too_far_is_tolerance", 1, 0.5f, 100, 103 * 65536, 0, 0, 0, 100 * 65536, 50},
    {"preserve_window_beyond_is_mismatch", 1, 0.5f, 100, 105 * 65536, 0, 0, 0, 100 * 65536, 0},
    {"preserve_off_at_1023", 1, 0.5f, 1023, 1022 * 65536 + 0xF000, 0, 0, 0, 1023 * 65536, 0},
    {"preserve_needs_flag_bits_equal_sign", 1, 0.5f, 100, 99 * 65536 + 0xE666, 0, 100 | 0x0800, 0, 100 * 65536, 0},
    {"neighbour_window_accepts_above", 0, 0.5f, 100, 101 * 65536 + 0x4000, PGXP_X_NEIGHBOUR, 0, 2,
     101 * 65536 + 0x4000, 50},
    {"neighbour_window_distance_outside_unit", 0, 0.5f, 100, 101 * 65536 + 0xC000, PGXP_X_NEIGHBOUR, 0, 0,
     100 * 65536, 50},
    {"neighbour_window_lower_limit", 0, 0.5f, 100, 99 * 65536, PGXP_X_NEIGHBOUR, 0, 0, 100 * 65536, 0},
    {"negative_tolerance_accepts_any_integer_pass", 1, -1.0f, 100, 104 * 65536, 0, 0, 2, 104 * 65536, 50},
    {"nan_tolerance_accepts_any_integer_pass", 1, std::numeric_limits<float>::quiet_NaN(), 100, 96 * 65536 + 1, 0,
     0, 2, 96 * 65536 + 1, 50},
    {"any_fraction_inside_the_pixel", 0, 0.5f, 100, 100 * 65536 + 0xF000, 0, 0, 2, 100 * 65536 + 0xF000, 50},
    {"tolerance_zero_accepts_inside_the_pixel", 0, 0.0f, 100, 100 * 65536 + 1, 0, 0, 2, 100 * 65536 + 1, 50},
    {"tolerance_zero_rejects_outside_the_pixel", 1, 0.0f, 100, 100 * 65536 - 1, 0, 0, 0, 100 * 65536, 50},
    {"negative_exact", 0, 0.5f, -5, -5 * 65536 + 0x2000, 0, 0, 2, -5 * 65536 + 0x2000, 50},
    {"negative_preserve_window", 1, 0.5f, -5, -6 * 65536 + 0xC000, 0, 0, 2, -6 * 65536 + 0xC000, 50},
};

class Accept : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(Accept, QueryAppliesIntegerAndToleranceTests) {
  const AcceptCase& c = GetParam();
  memory_init("/dev/zero");
  ASSERT_EQ(pgxp_set_enabled(1), 1);
  pgxp_set_preserve_projection(c.preserve);
  pgxp_set_tolerance(c.tolerance);
  const uint32_t low = c.low_half != 0 ? c.low_half : static_cast<uint16_t>(c.ix);
  const uint32_t word = low | (uint32_t{7} << 16);
  seed_word(0x80002000, word, c.px, 7 * 65536, 50, c.flags);
  int x = 0, y = 0;
  uint16_t z = 0;
  const int ix = static_cast<int16_t>(low) == c.ix ? c.ix : c.ix;
  EXPECT_EQ(pgxp_get_precise_vertex(0x80002000, word, ix, 7, &x, &y, &z), c.want);
  EXPECT_EQ(x, c.want_x);
  EXPECT_EQ(y, 7 * 65536);
  EXPECT_EQ(z, c.want_z);
  EXPECT_EQ(pgxp_probe_precise_vertex(0x80002000, word, ix, 7), c.want);
}

INSTANTIATE_TEST_SUITE_P(Table, Accept, ::testing::ValuesIn(kAccept),
                         [](const ::testing::TestParamInfo<AcceptCase>& i) { return std::string(i.param.name); });

TEST_F(Shadow, QueryCountsEachOutcomeAndFallsBackToTheCache) {
  PGXPStats before{};
  pgxp_get_stats(&before);
  // A shadow hit with depth.
  seed_word(0x80003000, xy(10, 20), 10 * 65536 + 5, 20 * 65536 + 7, 9);
  int x, y;
  uint16_t z;
  EXPECT_EQ(pgxp_get_precise_vertex(0x80003000, xy(10, 20), 10, 20, &x, &y, &z), 2);
  // The guest stored a different word afterwards: value mismatch, then the
  // geometry-correction cache (off) and the integer position.
  EXPECT_EQ(pgxp_get_precise_vertex(0x80003000, xy(11, 20), 11, 20, &x, &y, &z), 0);
  EXPECT_EQ(x, 11 * 65536);
  // Unknown address: integer.
  EXPECT_EQ(pgxp_get_precise_vertex(0xFFFFFFFF, xy(1, 2), 1, 2, &x, &y, &z), 0);
  // An integer mismatch.
  seed_word(0x80003004, xy(10, 20), 9 * 65536, 20 * 65536, 0);
  EXPECT_EQ(pgxp_get_precise_vertex(0x80003004, xy(10, 20), 10, 20, &x, &y, &z), 0);
  // The probe counts nothing.
  EXPECT_EQ(pgxp_probe_precise_vertex(0x80003000, xy(10, 20), 10, 20), 2);
  PGXPStats s{};
  pgxp_get_stats(&s);
  EXPECT_EQ(s.lookups - before.lookups, 4u);
  EXPECT_EQ(s.dataflow_hit - before.dataflow_hit, 1u);
  EXPECT_EQ(s.w_valid - before.w_valid, 1u);
  EXPECT_EQ(s.value_mismatch - before.value_mismatch, 1u);
  EXPECT_EQ(s.trunc_reject - before.trunc_reject, 1u);
  EXPECT_EQ(s.native - before.native, 3u);

  // With geometry correction on, a projected vertex answers from the cache
  // for an address the shadow does not know (result 1, no depth); with the
  // position fallback off it does not.
  gte_geometry_correction_set(1);
  CPUState ctx = identity_context(200);
  set_vertex(&ctx, 0, 37, -11, 300);
  gte_execute(&ctx, kRtps | kSf);
  const uint32_t sxy = gte_read_data(&ctx, 14);
  EXPECT_EQ(pgxp_get_precise_vertex(0xFFFFFFFF, sxy, sx_of(sxy), sy_of(sxy), &x, &y, &z), 1);
  EXPECT_EQ(x >> 16, sx_of(sxy));
  EXPECT_EQ(z, 0);
  pgxp_set_position_fallback(0);
  EXPECT_EQ(pgxp_get_precise_vertex(0xFFFFFFFF, sxy, sx_of(sxy), sy_of(sxy), &x, &y, &z), 0);
}

TEST_F(Shadow, WrappedCoordinatesMoveTheCandidate) {
  // The GPU reads 11 bits: a low half of 0x0C05 is x = -1019 for it, while
  // the precise value belongs to the 16-bit value 3077.
  const uint32_t word = 0x0C05 | (uint32_t{5} << 16);
  seed_word(0x80004000, word, 3077 * 65536 + 0x8000, 5 * 65536, 0);
  int x, y;
  uint16_t z;
  EXPECT_EQ(pgxp_get_precise_vertex(0x80004000, word, -1019, 5, &x, &y, &z), 2);
  EXPECT_EQ(x, -1019 * 65536 + 0x8000);
  // A half whose upper bits are all equal to bit 15 is not moved.
  const uint32_t word2 = 0xF805 | (uint32_t{5} << 16);
  seed_word(0x80004004, word2, -2043 * 65536 + 0x100, 5 * 65536, 0);
  EXPECT_EQ(pgxp_get_precise_vertex(0x80004004, word2, 5, 5, &x, &y, &z), 0);
}

TEST_F(Shadow, WordLoadNeedsACompletePositionWithDepth) {
  struct Row {
    uint32_t addr;
    uint16_t flags;
    int16_t z;
    uint32_t asked;
    int want;
    uint8_t reason;
  };
  const uint32_t w = xy(50, 60);
  const Row rows[] = {
      {0x80005000, PGXP_VALID_X | PGXP_VALID_Y | PGXP_VALID_Z, 77, w, 1, 0},
      {0x80005004, PGXP_VALID_X | PGXP_VALID_Y | PGXP_VALID_Z, 77, xy(51, 60), 0, PGXP_MISS_MISMATCH},
      {0x80005008, PGXP_VALID_X, 0, w, 0, PGXP_MISS_PARTIAL},
      {0x8000500C, PGXP_VALID_X | PGXP_VALID_Y, 0, w, 0, PGXP_MISS_NO_Z},
  };
  for (const Row& r : rows) {
    seed_raw(r.addr, w, 50 * 65536 + 3, 60 * 65536 + 4, r.z, r.flags);
    int32_t x = -1, y = -1;
    uint16_t z = 99;
    EXPECT_EQ(pgxp_load_precise_word(r.addr, r.asked, &x, &y, &z), r.want) << std::hex << r.addr;
    if (r.want == 1 || r.reason == PGXP_MISS_NO_Z) {
      EXPECT_EQ(x, 50 * 65536 + 3);
      EXPECT_EQ(z, r.want == 1 ? 77 : 0);
    }
    if (r.reason != 0) {
      const PGXPWordMiss* ring = nullptr;
      const uint64_t n = pgxp_word_miss_ring(&ring, nullptr);
      EXPECT_EQ(ring[(n - 1) & 0x1FFF].reason, r.reason);
      EXPECT_EQ(ring[(n - 1) & 0x1FFF].live, 1);
    }
  }
  // Null outputs are allowed; disabled tracking answers 0 at once.
  EXPECT_EQ(pgxp_load_precise_word(0x80005000, w, nullptr, nullptr, nullptr), 1);
  pgxp_set_enabled(0);
  EXPECT_EQ(pgxp_load_precise_word(0x80005000, w, nullptr, nullptr, nullptr), 0);
}

TEST_F(Shadow, EnableChangesAndGenerationWrapMakeEverythingStale) {
  seed_word(0x80006000, xy(1, 2), 65536, 2 * 65536, 0);
  ASSERT_EQ(pgxp_probe_precise_vertex(0x80006000, xy(1, 2), 1, 2), 2);
  pgxp_set_enabled(0);
  EXPECT_EQ(pgxp_probe_precise_vertex(0x80006000, xy(1, 2), 1, 2), 0);
  pgxp_set_enabled(1);
  EXPECT_EQ(pgxp_probe_precise_vertex(0x80006000, xy(1, 2), 1, 2), 0) << "a value from before a disable";

  seed_word(0x80006000, xy(1, 2), 65536, 2 * 65536, 0);
  pgxp_test_set_generation(0xFFFFFFFFu);
  seed_word(0x80006004, xy(1, 2), 65536, 2 * 65536, 0);
  ASSERT_EQ(pgxp_probe_precise_vertex(0x80006004, xy(1, 2), 1, 2), 2);
  pgxp_invalidate_all();
  EXPECT_EQ(pgxp_test_generation(), 1u);
  int live = 1;
  uint32_t word = 1;
  EXPECT_EQ(pgxp_debug_shadow(0, 0x80006004, &live, &word, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(live, 0);
  EXPECT_EQ(word, 0u) << "the wrap cleared the shadow";
}

TEST_F(Shadow, DmaAndHostStoresInvalidateGuestStoresDoNot) {
  seed_word(0x80007000, xy(8, 9), 8 * 65536, 9 * 65536, 0);
  seed_word(0x80007004, xy(8, 9), 8 * 65536, 9 * 65536, 0);
  psx_write_word(0x80007000, xy(8, 9));  // a guest store of the same word
  EXPECT_EQ(pgxp_probe_precise_vertex(0x80007000, xy(8, 9), 8, 9), 2);
  ++g_dma_exec_depth;
  psx_write_word(0x80007000, xy(8, 9));
  --g_dma_exec_depth;
  EXPECT_EQ(pgxp_probe_precise_vertex(0x80007000, xy(8, 9), 8, 9), 0);
  ++g_host_store_depth;
  psx_write_half(0x80007006, 9);
  --g_host_store_depth;
  EXPECT_EQ(pgxp_probe_precise_vertex(0x80007004, xy(8, 9), 8, 9), 0);
}

TEST_F(Shadow, TriangleAndRectangleNotesCount) {
  PGXPStats a{};
  pgxp_get_stats(&a);
  for (int n : {3, 4, 2, 1, 0, -1}) pgxp_note_triangle(n);
  pgxp_note_rect_bypass(1);
  pgxp_note_rect_bypass(0);
  pgxp_note_rect_bypass(0);
  pgxp_note_nclip(1, 0);
  pgxp_note_nclip(1, 1);
  PGXPStats b{};
  pgxp_get_stats(&b);
  EXPECT_EQ(b.tri_precise - a.tri_precise, 2u);
  EXPECT_EQ(b.tri_mixed - a.tri_mixed, 2u);
  EXPECT_EQ(b.tri_native - a.tri_native, 2u);
  EXPECT_EQ(b.rect_bypass - a.rect_bypass, 1u);
  EXPECT_EQ(b.rect_partial - a.rect_partial, 2u);
  EXPECT_EQ(b.nclip_disagree - a.nclip_disagree, 2u);
  EXPECT_EQ(b.nclip_corrected - a.nclip_corrected, 1u);
  pgxp_get_stats(nullptr);
}

}  // namespace
