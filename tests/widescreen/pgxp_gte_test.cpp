// GTE precision tracking through the real GTE: the SXY FIFO shadow, SWC2
// into the memory shadow, the precise projection and its acceptance, the
// projection record, precise NCLIP and MVMVA scalars.
#include <gtest/gtest.h>

#include <random>

#include "core/gte.h"
#include "core/memory.h"
#include "core/psx_generated.h"
#include "enhance/pgxp.h"
#include "enhance/pgxp_session.h"
#include "tests/widescreen/pgxp_test_util.h"

using namespace pgxp_test;

namespace {

constexpr uint32_t kSxy2 = 14, kSxyP = 15;

inline int sext11(uint32_t v) { return static_cast<int32_t>((v & 0x7FF) << 21) >> 21; }

struct Fifo {
  uint32_t word;
  int32_t x, y;
  int16_t z;
  int live;
};
Fifo fifo(uint32_t i) {
  Fifo f{};
  pgxp_test_get_gte_sxy(i, &f.word, &f.x, &f.y, &f.z, &f.live);
  return f;
}

class GteTracking : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_init("/dev/zero");
    ASSERT_EQ(pgxp_set_enabled(1), 1);
    ctx = identity_context(200, 160 << 16, 120 << 16);
    pgxp_get_stats(&base);
  }
  // The counters since SetUp (they are never reset).
  PGXPStats since() const {
    PGXPStats now{};
    pgxp_get_stats(&now);
    const uint64_t* a = &base.lookups;
    uint64_t* b = &now.lookups;
    for (size_t i = 0; i < sizeof(PGXPStats) / 8; ++i) b[i] -= a[i];
    return now;
  }
  PGXPStats base{};
  uint32_t rtps(int x, int y, int z, uint32_t extra = kSf) {
    set_vertex(&ctx, 0, x, y, z);
    gte_execute(&ctx, kRtps | extra);
    return gte_read_data(&ctx, kSxy2);
  }
  CPUState ctx{};
};

TEST_F(GteTracking, ThreeProjectionsFillTheFifoInOrder) {
  const uint32_t a = rtps(10, 20, 300), b = rtps(-40, 5, 500), c = rtps(77, -60, 700);
  const Fifo f0 = fifo(0), f1 = fifo(1), f2 = fifo(2), fp = fifo(3);
  EXPECT_EQ(f0.word, a);
  EXPECT_EQ(f1.word, b);
  EXPECT_EQ(f2.word, c);
  EXPECT_EQ(fp.word, c);
  EXPECT_EQ(fp.x, f2.x);
  for (const Fifo& f : {f0, f1, f2, fp}) {
    EXPECT_EQ(f.live, 1);
    EXPECT_EQ(f.x >> 16, sx_of(f.word));
    EXPECT_EQ(f.y >> 16, sy_of(f.word));
  }
  EXPECT_EQ(f2.z, 700 / 1);  // SZ3 of the identity projection is the depth
  EXPECT_EQ(since().produced, 3u);
}

TEST_F(GteTracking, ASweepOfProjectedVerticesAnswersPreciselyAfterSwc2) {
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> xy_d(-300, 300), z_d(220, 4000);
  int answered = 0;
  for (int i = 0; i < 1000; ++i) {
    const uint32_t addr = 0x80010000 + 4 * static_cast<uint32_t>(i);
    const uint32_t word = rtps(xy_d(rng), xy_d(rng), z_d(rng));
    ASSERT_EQ(gte_read_ctrl(&ctx, 31) & 0x7FFFF000u, 0u) << "vertex " << i << " saturated";
    psx_write_word(addr, word);
    gte_precision_store_word(addr, kSxy2);
    const int ix = sext11(word), iy = sext11(word >> 16);
    int x = 0, y = 0;
    uint16_t z = 0;
    const int r = pgxp_get_precise_vertex(addr, word, ix, iy, &x, &y, &z);
    EXPECT_EQ(r, 2) << "vertex " << i;
    EXPECT_EQ(x >> 16, ix);
    EXPECT_EQ(y >> 16, iy);
    EXPECT_NE(z, 0);
    answered += r == 2;
  }
  EXPECT_EQ(answered, 1000);
  EXPECT_EQ(since().swc2_stores, 1000u);
}

TEST_F(GteTracking, RegisterWritesAndStoresFollowTheFifoRules) {
  rtps(1, 2, 300);
  rtps(3, 4, 300);
  rtps(5, 6, 300);
  // A push with depth 0 sets x and y only.
  pgxp_gte_push_sxy(7 << 16, 8 << 16, 0, xy(7, 8));
  uint16_t flags = 0;
  int live = 0;
  ASSERT_EQ(pgxp_debug_shadow(2, kSxy2, &live, nullptr, &flags, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(flags, PGXP_VALID_X | PGXP_VALID_Y);
  // MTC2 to SXY2 replaces SXYP too.
  gte_write_data(&ctx, kSxy2, xy(9, 9));
  EXPECT_EQ(fifo(3).word, xy(9, 9));
  ASSERT_EQ(pgxp_debug_shadow(2, kSxyP, &live, nullptr, &flags, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(flags, 0) << "a plain value";
  // MTC2 to SXYP pushes a plain value: precise NCLIP refuses.
  rtps(1, 2, 300);
  rtps(3, 4, 300);
  rtps(5, 6, 300);
  int64_t v = 0;
  EXPECT_EQ(pgxp_gte_nclip_precise(gte_read_data(&ctx, 12), gte_read_data(&ctx, 13), gte_read_data(&ctx, 14), &v), 1);
  gte_write_data(&ctx, kSxyP, xy(50, 60));
  EXPECT_EQ(fifo(2).word, xy(50, 60));
  EXPECT_EQ(pgxp_gte_nclip_precise(gte_read_data(&ctx, 12), gte_read_data(&ctx, 13), gte_read_data(&ctx, 14), &v), 0);
  // SWC2 of a stale register leaves the memory entry as it was.
  seed_word(0x80020000, xy(1, 1), 65536 + 7, 65536, 3);
  pgxp_test_seed_gte_sxy(2, xy(2, 2), 2 << 16, 2 << 16, 0, 0);
  pgxp_store_gte_reg(0x80020000, kSxy2);
  EXPECT_EQ(entry(0x80020000)->x, 65536 + 7);
  // Register numbers above 31 are refused.
  pgxp_gte_reg_written(40, 1);
  pgxp_store_gte_reg(0x80020000, 40);
}

TEST_F(GteTracking, PreciseProjectionRefusalsAndAcceptance) {
  int32_t x = 0, y = 0;
  // MAC1 = 10.5 in 4.12, IR1 = 10, MAC3 = 300 << 12, SZ3 300, H 200.
  const int64_t mac1 = (10LL << 12) + 2048, mac2 = 5LL << 12, mac3 = 300LL << 12;
  EXPECT_EQ(pgxp_project_precise(mac1, mac2, mac3, 12, 10, 5, 300, 200, 0, 0, 1, 1, &x, &y), 1);
  EXPECT_NEAR(x / 65536.0, 10.5 * 200 / 300, 1e-4);
  EXPECT_NEAR(y / 65536.0, 5.0 * 200 / 300, 1e-4);
  struct Refusal {
    const char* why;
    int shift, ir1;
    uint16_t sz3;
    uint32_t h;
    int64_t den;
  };
  for (const Refusal& r : {Refusal{"sf 0", 0, 10, 300, 200, 1}, Refusal{"saturated IR", 12, 0x7FFF, 300, 200, 1},
                           Refusal{"SZ3 differs", 12, 10, 301, 200, 1}, Refusal{"H at 2 SZ3", 12, 10, 300, 600, 1},
                           Refusal{"den 0", 12, 10, 300, 200, 0}}) {
    EXPECT_EQ(pgxp_project_precise(mac1, mac2, mac3, r.shift, r.ir1, 5, r.sz3, r.h, 0, 0, 1, r.den, &x, &y), 0)
        << r.why;
  }
  // Results clamp at the 16.16 range limits.
  EXPECT_EQ(pgxp_project_precise(mac1, mac2, mac3, 12, 10, 5, 300, 200, 0x7FFFFFFF, 0, 1, 1, &x, &y), 1);
  EXPECT_EQ(x, 0x0FFFFFFF);

  // A precise projection 3.5 pixels from the integer result: accepted only
  // with preserve projection (and the flag bits equal to the sign).
  const uint32_t word = xy(100, 50);
  EXPECT_EQ(pgxp_ppp_accept(103 * 65536 + 0x8000, 50 * 65536, word), 0);
  pgxp_set_preserve_projection(1);
  EXPECT_EQ(pgxp_ppp_accept(103 * 65536 + 0x8000, 50 * 65536, word), 1);
  EXPECT_EQ(pgxp_ppp_accept(105 * 65536, 50 * 65536, word), 0);
  PGXPStats s = since();
  EXPECT_EQ(s.ppp_produced, 1u);
  EXPECT_EQ(s.ppp_window_fallback, 2u);

  // Through the GTE: with preserve projection on the pushed value is the
  // double-precision recomputation, which floors to the same pixel here.
  const uint32_t w = rtps(33, -17, 900);
  const Fifo f = fifo(2);
  EXPECT_EQ(f.word, w);
  EXPECT_EQ(f.x >> 16, sx_of(w));
  EXPECT_EQ(since().ppp_produced, 2u);
}

TEST_F(GteTracking, ProjectionRecordsTravelWithSwc2) {
  const uint32_t before = pgxp_test_generation();
  pgxp_set_projection_tracking(1);
  EXPECT_NE(pgxp_test_generation(), before) << "switching projection tracking makes values stale";
  const uint32_t w = rtps(40, 30, 800);
  PGXPProjection p{};
  ASSERT_EQ(pgxp_get_gte_projection(2, w, &p), 1);
  EXPECT_FLOAT_EQ(p.w, 800.0f);
  EXPECT_NEAR(p.x / p.w, (160.0 * 65536 / 65536 + 40.0 * 200 / 800), 1e-3);
  psx_write_word(0x80030000, w);
  gte_precision_store_word(0x80030000, kSxy2);
  PGXPProjection q{};
  ASSERT_EQ(pgxp_load_projection(0x80030000, w, &q), 1);
  EXPECT_EQ(q.w, p.w);
  EXPECT_EQ(pgxp_load_projection(0x80030000, w ^ 1, &q), 0);
  // lm = 1 projections carry no record.
  const uint32_t w2 = rtps(40, 30, 800, kSf | kLm);
  EXPECT_EQ(pgxp_get_gte_projection(2, w2, &q), 0);
  pgxp_set_projection_tracking(0);
  EXPECT_EQ(pgxp_load_projection(0x80030000, w, &q), 0);
}

TEST_F(GteTracking, PreciseNclipNeedsEveryVertexAccepted) {
  // With geometry correction on the GTE's NCLIP asks for the precise value
  // itself too.
  gte_geometry_correction_set(1);
  const uint32_t a = rtps(0, 0, 300), b = rtps(90, 0, 300), c = rtps(0, 90, 300);
  int64_t v = 0;
  ASSERT_EQ(pgxp_gte_nclip_precise(a, b, c, &v), 1);
  gte_execute(&ctx, kNclip);
  const int32_t mac0 = static_cast<int32_t>(gte_read_data(&ctx, 24));
  EXPECT_EQ(v > 0, mac0 > 0);
  EXPECT_NEAR(static_cast<double>(v) / 4294967296.0, mac0, 2.0 * 60);
  // A word that is not the FIFO's, or a vertex outside its pixel, refuses.
  EXPECT_EQ(pgxp_gte_nclip_precise(a, b, c ^ 1, &v), 0);
  pgxp_test_seed_gte_sxy(1, b, (sx_of(b) + 2) << 16, sy_of(b) << 16, 300, 1);
  EXPECT_EQ(pgxp_gte_nclip_precise(a, b, c, &v), 0);
  EXPECT_EQ(since().nclip_precise, 2u);
}

TEST_F(GteTracking, MvmvaCarriesPreciseScalarsInCpuModeOnly) {
  pgxp_set_cpu_mode(1);
  // IR1 gets 7.5 from a CPU register whose scalar is 7.5 (a DIV by 2 of a
  // precise 15 made by ADDIU of a precise 14.. here seeded directly).
  pgxp_internal::set_scalar(&pgxp_internal::g_cpu_s[8], 7.5, 7);
  ctx.gpr[8] = 7;
  gte_write_data(&ctx, 9, 7);
  const uint32_t mtc2_ir1 = (0x12u << 26) | (4u << 21) | (8u << 16) | (9u << 11);
  psx_pgxp_cop2(&ctx, mtc2_ir1, 7, 0);
  // MVMVA sf=1, rotation (identity), vector IR, no translation.
  const uint32_t mvmva = kMvmva | kSf | (0u << 17) | (3u << 15) | (3u << 13);
  gte_execute(&ctx, mvmva);
  EXPECT_EQ(static_cast<int32_t>(gte_read_data(&ctx, 25)), 7);
  // MFC2 of MAC1 hands the scalar to a CPU register; SW stores it as a
  // precise coordinate.
  const uint32_t mfc2_mac1 = (0x12u << 26) | (0u << 21) | (9u << 16) | (25u << 11);
  psx_pgxp_cop2(&ctx, mfc2_mac1, 7, 0);
  const uint32_t sw = (0x2Bu << 26) | (4u << 21) | (9u << 16);
  psx_pgxp_store(&ctx, sw, 0x80040000, 7);
  const PGXPValue* e = entry(0x80040000);
  ASSERT_TRUE(live(*e));
  EXPECT_EQ(e->flags & (PGXP_VALID_X | PGXP_VALID_Y), PGXP_VALID_X | PGXP_VALID_Y);
  EXPECT_EQ(e->x, 7 * 65536 + 0x8000);

  // The FC translation (selector 2) never produces scalars.
  gte_execute(&ctx, kMvmva | kSf | (3u << 15) | (2u << 13));
  psx_pgxp_cop2(&ctx, mfc2_mac1, gte_read_data(&ctx, 25), 0);
  EXPECT_NE(pgxp_internal::g_cpu_s[9].generation, pgxp_internal::g_gen);

  // Without CPU mode MVMVA leaves plain results.
  pgxp_set_cpu_mode(0);
  gte_execute(&ctx, mvmva);
  EXPECT_NE(pgxp_internal::g_gte_data_s[25].generation, pgxp_internal::g_gen);
}

TEST_F(GteTracking, SuppressionStopsPushesButNotReaders) {
  const uint32_t w = rtps(10, 10, 300);
  EXPECT_EQ(pgxp_suppress_begin(), 0);
  rtps(20, 20, 300);
  EXPECT_EQ(fifo(2).word, w) << "no push while suppressed";
  gte_write_data(&ctx, kSxy2, xy(1, 1));
  EXPECT_EQ(fifo(2).word, w) << "no register notice while suppressed";
  int32_t x = 0;
  EXPECT_EQ(pgxp_get_gte_sxy_checked(2, w, 1, &x, nullptr), 1);
  pgxp_suppress_end();
  EXPECT_EQ(pgxp_active(), 1);
}

}  // namespace
