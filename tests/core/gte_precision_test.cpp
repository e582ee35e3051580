// GTE precision hooks: the geometry-correction cache with its generations and
// checkpoints, speculative sections, the replay sandbox and the precise NCLIP
// sign. The precision tracker is stood in for by a fake services table.
#include <gtest/gtest.h>

#include <vector>

#include "core/gte.h"
#include "core/gte_services.h"
#include "gte_test_util.h"

using namespace gte_test;

namespace {

// The tests run single GTE commands on a real CPUState while a table of lambdas records what the
// core reports and answers it from g_fake. The fixture resets g_fake, installs the table and then
// switches the geometry cache on; project() feeds that cache through RTPS and lookup() queries it
// by packed screen position. Checkpoint, speculative and sandbox state lives in the core and not
// in the fixture, so a test has to close each section it opens.
struct Push {
  int32_t x, y;
  uint16_t z;
  uint32_t word;
};

// The defaults describe a tracker that permits caching, has no precise NCLIP value and does not
// cull, so a test sets only the fields that differ.
struct FakeTracker {
  int position_fallback = 1;
  int culling = 0;
  int precise_nclip = 0;
  int has_nclip = 0;
  // Carries 32 fraction bits, like a product of two 16.16 coordinates: int64_t{3} << 32 means 3.
  int64_t nclip_value = 0;
  int fifo_ok = 1;
  // 16.16 positions indexed by screen FIFO slot, handed out by pgxp_get_gte_sxy_checked.
  int32_t fifo_x[4] = {}, fifo_y[4] = {};
  std::vector<Push> pushes;
  std::vector<std::pair<int, int>> notes;
  int reg_written = 0;
  int mvmva = 0;
  int stores = 0;
} g_fake;

// Hooks not replaced here keep their default behaviour. The lambdas capture nothing and read
// g_fake at call time, so a test can change a field, or assign a fresh FakeTracker, without
// installing the table again.
GteServices make_fake_services() {
  GteServices s = *gte_services_default();
  s.pgxp_active = [] { return 1; };
  s.pgxp_position_fallback = [] { return g_fake.position_fallback; };
  s.pgxp_culling = [] { return g_fake.culling; };
  s.pgxp_gte_push_sxy = [](int32_t x, int32_t y, uint16_t z, uint32_t w) {
    g_fake.pushes.push_back({x, y, z, w});
  };
  s.pgxp_gte_nclip_precise = [](uint32_t, uint32_t, uint32_t, int64_t* out) {
    *out = g_fake.nclip_value;
    // The value is written even when has_nclip is 0; the return value alone says whether it
    // counts.
    return g_fake.has_nclip;
  };
  s.pgxp_note_nclip = [](int a, int b) { g_fake.notes.emplace_back(a, b); };
  s.gpu_ws_precise_nclip_enabled = [] { return g_fake.precise_nclip; };
  // The packed word and the int argument are ignored, so fifo_ok alone decides whether the core
  // gets a precise position.
  s.pgxp_get_gte_sxy_checked = [](uint32_t i, uint32_t, int, int32_t* x, int32_t* y) {
    *x = g_fake.fifo_x[i];
    *y = g_fake.fifo_y[i];
    return g_fake.fifo_ok;
  };
  s.pgxp_gte_reg_written = [](uint32_t, uint32_t) { ++g_fake.reg_written; };
  s.pgxp_gte_mvmva = [](const GteMvmvaRecord*) {
    ++g_fake.mvmva;
    return 0;
  };
  s.pgxp_store_gte_reg = [](uint32_t, uint32_t) { ++g_fake.stores; };
  return s;
}

class GtePrecision : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = FakeTracker{};
    services_ = make_fake_services();
    // The table is a fixture member, so TearDown passes nullptr before services_ is destroyed.
    gte_services_set(&services_);
    gte_geometry_correction_set(1);
    ctx_ = identity_context(0x100);
  }
  void TearDown() override { gte_services_set(nullptr); }

  // Projects a vertex at depth 0x100 with H = 0x100 (division exactly 1.0):
  // native SX = sx, SY = sy, precise X = (sx << 16) + fraction.
  void project(int32_t sx, int32_t sy, int32_t fraction = 0) {
    // Control register 24 is OFX, a 16.16 offset added to X. A value below 0x10000 changes only
    // the fraction: SX 10 with 0x8000 gives 0xA8000, which is still native 10. It is written on
    // each call, so no fraction carries over to the next vertex.
    gte_write_ctrl(&ctx_, 24, static_cast<uint32_t>(fraction));
    set_vertex(&ctx_, 0, sx, sy, 0x100);
    gte_execute(&ctx_, kRtps | kSf);
  }

  // A call within the screen range counts in the cache statistics, so a test that checks the
  // counters has to account for each lookup it makes.
  int lookup(int32_t sx, int32_t sy, int32_t* x = nullptr) {
    int32_t px = 0, py = 0;
    int r = gte_geometry_correction_lookup(xy(sx, sy), &px, &py);
    if (x != nullptr) *x = px;
    return r;
  }

  GteServices services_;
  CPUState ctx_;
};

TEST_F(GtePrecision, ProjectionPushesPreciseScreenPosition) {
  project(10, -7, 0x8000);
  ASSERT_EQ(g_fake.pushes.size(), 1u);
  EXPECT_EQ(g_fake.pushes[0].x, (10 << 16) + 0x8000);
  // Multiplying avoids a left shift of a negative value, which is undefined before C++20.
  EXPECT_EQ(g_fake.pushes[0].y, -7 * 65536);
  EXPECT_EQ(g_fake.pushes[0].z, 0x100);
  EXPECT_EQ(g_fake.pushes[0].word, xy(10, -7));
  int32_t x = 0;
  EXPECT_EQ(lookup(10, -7, &x), 1);
  EXPECT_EQ(x, (10 << 16) + 0x8000);
}

TEST_F(GtePrecision, RightEdgeIsNeverCachedButIsLookedUp) {
  project(1023, 5);
  // Confirms that the vertex landed on 1023, so the miss below comes from the cache refusing it
  // and not from a different position.
  EXPECT_EQ(sx_of(gte_read_data(&ctx_, 14)), 1023);
  EXPECT_EQ(lookup(1023, 5), 0);
  uint32_t lookups = 0, hits = 0, older = 0, ambiguous = 0;
  gte_geometry_correction_stats(&lookups, &hits, &older, &ambiguous);
  EXPECT_EQ(lookups, 1u);
  EXPECT_EQ(older, 1u);
  EXPECT_EQ(hits + ambiguous, 0u);
  // Outside -1024..1023 nothing is counted at all.
  EXPECT_EQ(lookup(1024, 5), 0);
  gte_geometry_correction_stats(&lookups, nullptr, nullptr, nullptr);
  EXPECT_EQ(lookups, 1u);
}

TEST_F(GtePrecision, TwoPositionsInOneGenerationAreAmbiguousUntilTheNext) {
  project(100, 100, 0x1000);
  project(100, 100, 0x1000);  // the same precise position stays unambiguous
  EXPECT_EQ(lookup(100, 100), 1);
  // The native position is the same but precise X is now 0x642000 instead of 0x641000, so the
  // packed word no longer identifies one vertex.
  project(100, 100, 0x2000);
  EXPECT_EQ(lookup(100, 100), 0);
  uint32_t ambiguous = 0;
  gte_geometry_correction_stats(nullptr, nullptr, nullptr, &ambiguous);
  EXPECT_EQ(ambiguous, 1u);

  // A new generation makes the ambiguous mark stale, and the next projection takes the entry over
  // as its only position.
  gte_precision_timeline_invalidate();
  project(100, 100, 0x3000);
  int32_t x = 0;
  EXPECT_EQ(lookup(100, 100, &x), 1);
  EXPECT_EQ(x, (100 << 16) + 0x3000);
  // The lookups at 0x1000 and 0x3000 are the two hits; the ambiguous one is not counted here.
  EXPECT_EQ(gte_geometry_correction_hits(), 2);
}

TEST_F(GtePrecision, CacheNeedsSwitchAndPositionFallback) {
  g_fake.position_fallback = 0;
  project(1, 1);
  // Restored before the lookup, so the miss shows that nothing was stored while the fallback was
  // off.
  g_fake.position_fallback = 1;
  EXPECT_EQ(lookup(1, 1), 0);
  project(2, 2);
  gte_geometry_correction_set(0);
  EXPECT_EQ(gte_geometry_correction_enabled(), 0);
  EXPECT_EQ(lookup(2, 2), 0) << "lookups answer nothing while switched off";
  project(3, 3);
  gte_geometry_correction_set(1);
  EXPECT_EQ(lookup(3, 3), 0) << "switching advances the generation";
}

TEST_F(GtePrecision, CheckpointRollbackRestoresEntriesAndGeneration) {
  project(50, 60, 0x1000);
  gte_precision_checkpoint_begin();
  project(50, 60, 0x2000);  // makes the old entry ambiguous
  project(51, 60);
  project(52, 60);
  EXPECT_EQ(lookup(50, 60), 0);
  // Shows that the section did change the cache, so the later miss at 51 is the work of the
  // rollback.
  EXPECT_EQ(lookup(51, 60), 1);
  gte_precision_checkpoint_rollback();

  int32_t x = 0;
  EXPECT_EQ(lookup(50, 60, &x), 1) << "entry and generation are back";
  EXPECT_EQ(x, (50 << 16) + 0x1000);
  EXPECT_EQ(lookup(51, 60), 0);
  EXPECT_EQ(lookup(52, 60), 0);
  // The entries rolled back are clean again: a later checkpoint logs them anew.
  gte_precision_checkpoint_begin();
  project(51, 60);
  gte_precision_checkpoint_rollback();
  EXPECT_EQ(lookup(51, 60), 0);
}

TEST_F(GtePrecision, NestedCheckpointsRollBackAtTheOutermostLevel) {
  gte_precision_checkpoint_begin();
  gte_precision_checkpoint_begin();
  project(7, 7);
  gte_precision_checkpoint_rollback();
  EXPECT_EQ(lookup(7, 7), 1) << "an inner rollback only counts down";
  gte_precision_checkpoint_rollback();
  EXPECT_EQ(lookup(7, 7), 0);
  gte_precision_checkpoint_rollback();  // nothing open: harmless
  // A hit here shows that the unmatched rollback did not stop later projections from being cached.
  project(8, 8);
  EXPECT_EQ(lookup(8, 8), 1);
}

// Stands outside the fixture because SetUp switches the cache on, and here the checkpoint has to
// open first.
TEST(GtePrecisionLossy, CheckpointWithoutItsCacheInvalidatesOnRollback) {
  GteServices services = make_fake_services();
  gte_services_set(&services);
  gte_precision_checkpoint_begin();  // no cache exists yet
  gte_geometry_correction_set(1);
  CPUState ctx = identity_context(0x100);
  set_vertex(&ctx, 0, 9, 9, 0x100);
  gte_execute(&ctx, kRtps | kSf);
  EXPECT_EQ(gte_geometry_correction_lookup(xy(9, 9), nullptr, nullptr), 1);
  gte_precision_checkpoint_rollback();
  EXPECT_EQ(gte_geometry_correction_lookup(xy(9, 9), nullptr, nullptr), 0)
      << "an incomplete log is undone by a new generation";
  gte_services_set(nullptr);
}

TEST_F(GtePrecision, SpeculativeInvalidationWaitsForTheOutermostEnd) {
  project(20, 20);
  gte_precision_speculative_begin();
  gte_precision_speculative_end();
  EXPECT_EQ(lookup(20, 20), 1) << "a section without invalidation changes nothing";

  gte_precision_speculative_begin();
  gte_precision_speculative_begin();
  EXPECT_EQ(lookup(20, 20), 0) << "no lookups during a speculative section";
  project(21, 21);  // not cached during speculation
  // Requested at depth 2, so it stays pending while the first end lowers the depth to 1 and takes
  // effect when the second reaches 0.
  gte_precision_timeline_invalidate();
  gte_precision_speculative_end();
  gte_precision_speculative_end();
  EXPECT_EQ(lookup(20, 20), 0) << "the deferred invalidation ran at the end";
  EXPECT_EQ(lookup(21, 21), 0);
  gte_precision_speculative_end();  // depth 0: nothing happens
  project(22, 22);
  EXPECT_EQ(lookup(22, 22), 1);
}

TEST_F(GtePrecision, ReplaySandboxLeavesNoSideEffects) {
  EXPECT_EQ(gte_replay_side_effects_begin(), 1);
  // Begins are not counted: a nested one returns 0, and the single end below closes the sandbox.
  EXPECT_EQ(gte_replay_side_effects_begin(), 0);
  project(30, 30);
  gte_write_data(&ctx_, 14, xy(1, 1));
  gte_precision_store_word(0x80001000, 14);
  gte_execute(&ctx_, kMvmva);
  EXPECT_TRUE(g_fake.pushes.empty());
  EXPECT_EQ(g_fake.reg_written, 0);
  EXPECT_EQ(g_fake.stores, 0);
  EXPECT_EQ(g_fake.mvmva, 0);
  gte_replay_side_effects_end();
  EXPECT_EQ(lookup(30, 30), 0);

  project(31, 31);
  gte_write_data(&ctx_, 14, xy(1, 1));
  gte_write_data(&ctx_, 9, 1);  // not a screen register: not reported
  gte_precision_store_word(0x80001000, 14);
  // Register 11 is IR3 and not a screen register, so only the store from register 14 reaches the
  // tracker.
  gte_precision_store_word(0x80001000, 11);
  gte_execute(&ctx_, kMvmva);
  EXPECT_EQ(g_fake.pushes.size(), 1u);
  EXPECT_EQ(g_fake.reg_written, 1);
  EXPECT_EQ(g_fake.stores, 1);
  EXPECT_EQ(g_fake.mvmva, 1);
  EXPECT_EQ(lookup(31, 31), 1);
}

TEST_F(GtePrecision, PreciseNclipSignReplacesMac0WhenCulling) {
  // The magnitude is rounded and the sign put back, so -5.5 becomes -6. A magnitude that would
  // round to 0 is raised to 1, as a MAC0 of 0 would lose the sign.
  struct {
    int culling;
    int64_t precise;
    int32_t mac0;
  } cases[] = {
      {1, -(int64_t{3} << 32), -3},
      {1, -(int64_t{1} << 20), -1},              // tiny magnitudes still give +-1
      {1, -(int64_t{5} << 32) - 0x80000000, -6},  // rounded half up
      {0, -(int64_t{3} << 32), 100},
  };
  for (auto c : cases) {
    g_fake = FakeTracker{};
    g_fake.culling = c.culling;
    g_fake.has_nclip = 1;
    g_fake.nclip_value = c.precise;
    CPUState ctx{};
    gte_write_data(&ctx, 12, xy(0, 0));
    gte_write_data(&ctx, 13, xy(10, 0));
    gte_write_data(&ctx, 14, xy(0, 10));  // native MAC0 = +100
    gte_execute(&ctx, kNclip);
    EXPECT_EQ(static_cast<int32_t>(gte_read_data(&ctx, 24)), c.mac0);
    // The disagreement is noted even in the last row, where culling is off and MAC0 keeps its
    // native 100.
    ASSERT_EQ(g_fake.notes.size(), 1u);
    EXPECT_EQ(g_fake.notes[0], std::make_pair(1, c.culling));
  }
  // Same sign: nothing to correct.
  g_fake = FakeTracker{};
  g_fake.has_nclip = 1;
  g_fake.culling = 1;
  g_fake.nclip_value = int64_t{7} << 32;
  CPUState ctx{};
  gte_write_data(&ctx, 13, xy(10, 0));
  gte_write_data(&ctx, 14, xy(0, 10));
  gte_execute(&ctx, kNclip);
  EXPECT_EQ(static_cast<int32_t>(gte_read_data(&ctx, 24)), 100);
  EXPECT_TRUE(g_fake.notes.empty());
}

// A triangle at the right screen edge whose precise positions lie beyond it.
void setup_edge_triangle(CPUState* ctx, uint16_t depth, int32_t x_beyond) {
  // H = 0x100 puts the saturation limit at a depth of 0x80, so 0x7F falls just below it.
  gte_write_ctrl(ctx, 26, 0x100);
  gte_write_data(ctx, 12, xy(1000, 0));
  gte_write_data(ctx, 13, xy(1023, 0));
  gte_write_data(ctx, 14, xy(1000, 10));
  for (uint8_t r = 17; r <= 19; ++r) gte_write_data(ctx, r, depth);
  g_fake.precise_nclip = 1;
  g_fake.fifo_x[0] = 1000 << 16;
  g_fake.fifo_y[0] = 0;
  g_fake.fifo_x[1] = x_beyond << 16;
  g_fake.fifo_y[1] = 0;
  g_fake.fifo_x[2] = 1000 << 16;
  g_fake.fifo_y[2] = 10 << 16;
}

TEST_F(GtePrecision, HorizontallySaturatedTriangleGivesNativeWideSign) {
  struct {
    uint16_t depth;
    int32_t x_beyond;
    int answers;
  } cases[] = {
      {0x100, 1100, 1},  // saturated and consistent
      {0x7F, 1100, 0},   // depth below Hs / 2: never saturated
      {0x100, 1023, 0},  // precise inside the screen: not saturated
  };
  for (auto c : cases) {
    CPUState ctx{};
    setup_edge_triangle(&ctx, c.depth, c.x_beyond);
    gte_execute(&ctx, kNclip);
    int32_t mac0 = static_cast<int32_t>(gte_read_data(&ctx, 24));
    int sign = 99;
    EXPECT_EQ(gte_nclip_native_wide_sign(mac0, &sign), c.answers) << c.depth << " " << c.x_beyond;
    if (c.answers) {
      // Cross product of the edges from slot 0. Edges of 100 and 10 pixels give 1000 << 32, which
      // needs the 64-bit operand.
      int64_t d = (int64_t{c.x_beyond - 1000} << 16) * (10 << 16);
      EXPECT_EQ(sign, d > 0 ? 1 : -1);
      // The record is matched by its MAC0 value, so a caller holding a different one gets no
      // answer.
      EXPECT_EQ(gte_nclip_native_wide_sign(mac0 + 1, &sign), 0) << "another MAC0";
    }
  }
  uint64_t hits = 0, fallbacks = 0;
  gte_nclip_precise_stats(&hits, &fallbacks, nullptr);
  // Each NCLIP with readable precise positions is a hit, including the two that gave no saturated
  // sign.
  EXPECT_EQ(hits, 3u);
  EXPECT_EQ(fallbacks, 0u);

  // The record moves to "previous" with the next NCLIP.
  CPUState ctx{};
  setup_edge_triangle(&ctx, 0x100, 1100);
  gte_execute(&ctx, kNclip);
  int32_t first = static_cast<int32_t>(gte_read_data(&ctx, 24));
  // The registers stay the same, but without precise positions the second NCLIP has no wide sign
  // of its own and counts as a fallback.
  g_fake.fifo_ok = 0;
  gte_execute(&ctx, kNclip);
  int sign = 0;
  EXPECT_EQ(gte_nclip_native_wide_previous_sign(first, &sign), 1);
  EXPECT_EQ(gte_nclip_native_wide_sign(first, &sign), 0);
  gte_nclip_precise_stats(nullptr, &fallbacks, nullptr);
  EXPECT_EQ(fallbacks, 1u);
}

TEST_F(GtePrecision, ExactSignForCullingSites) {
  gte_nclip_stats_reset();
  CPUState ctx{};
  setup_edge_triangle(&ctx, 0x100, 1100);
  // Precise positions that flip the orientation of the native triangle.
  g_fake.fifo_x[1] = 900 << 16;
  // The native edges give 23 * 10 = 230 and the precise ones -100 * 10 = -1000, so the two signs
  // disagree.
  gte_execute(&ctx, kNclip);
  int32_t mac0 = static_cast<int32_t>(gte_read_data(&ctx, 24));
  ASSERT_GT(mac0, 0);
  EXPECT_EQ(gte_nclip_exact_sign(mac0, 0x80011000), -1);
  EXPECT_EQ(gte_nclip_exact_sign(mac0 + 5, 0x80011000), 1) << "another value: its own sign";
  gte_nclip_exact_set_enabled(0);
  // With the switch off the same MAC0 yields its own sign, yet the call is still counted for its
  // site.
  EXPECT_EQ(gte_nclip_exact_sign(mac0, 0x80022000), 1);

  GteNclipStat st[4];
  ASSERT_EQ(gte_nclip_site_stats(st, 4), 2);
  for (int i = 0; i < 2; ++i) {
    // The order of the sites is not assumed, so the key selects the expected values.
    if (st[i].key == 0x80011000) {
      EXPECT_EQ(st[i].count, 2u);
      EXPECT_EQ(st[i].second, 1u);  // one disagreement
      EXPECT_EQ(st[i].third, 1u);   // one call without a precise sign
    } else {
      EXPECT_EQ(st[i].key, 0x80022000u);
      EXPECT_EQ(st[i].count, 1u);
    }
  }
  ASSERT_EQ(gte_nclip_func_stats(st, 4), 1);
  EXPECT_EQ(st[0].key, 1u) << "store pc 0 is filed under 1";
  // Function statistics count NCLIP commands and not sign queries: three queries followed one
  // command.
  EXPECT_EQ(st[0].count, 1u);
  EXPECT_EQ(st[0].second, 1u);
  EXPECT_EQ(st[0].third, 1u) << "SX = 1023 touches the limit";
  gte_nclip_stats_reset();
  EXPECT_EQ(gte_nclip_site_stats(st, 4), 0);
  EXPECT_EQ(gte_nclip_func_stats(st, 4), 0);
}

TEST(GteRecordingRings, AreEmpty) {
  // Filled with x so that an empty string afterwards proves the dump wrote a terminator.
  char buf[8] = "xxxxxxx";
  EXPECT_EQ(gte_rtp_ring_dump_json(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(gte_fstat_dump_json(nullptr, 0), 0);
  EXPECT_EQ(gte_rtp_ring_total() + gte_latch_total() + gte_intpl_ring_total() + gte_get_exec_count(), 0u);
}

}  // namespace
