// Render-pass planning: phases, selection, generation slots, cost, budget,
// the store router, the VRAM write policy and journal, stereo freshness.
#include "render/gl/render_pass_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// The arguments are, in order, the next present, the present period, the window's start and
// length, the cost of one pass, the budget and the maximum number of phases. The initialiser is
// positional, so it must follow the field order of RenderPassPlanInput.
RenderPassPlanInput window(double next, double period, double start, double len, double cost, double budget,
                           uint32_t max) {
  return RenderPassPlanInput{next, period, start, len, cost, budget, max};
}

// Turns a fraction of the window into 65536ths, rounded to nearest: 0.5 gives 32768 and 0.2 gives
// 13107.
uint32_t alpha_of(double f) { return uint32_t(std::floor(f * 65536.0 + 0.5)); }

TEST(RenderPassPhases, EarlyExitsReportNothingWanted) {
  uint32_t a[64];
  uint32_t wanted = 99;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const RenderPassPlanInput bad[] = {
      window(0, 10, 0, 100, 0, -1, 0),     // no room
      window(0, 0, 0, 100, 0, -1, 8),      // no period
      window(0, 10, 0, -1, 0, -1, 8),      // no window
      window(nan, 10, 0, 100, 0, -1, 8),   // no next present
      window(0, 10, nan, 100, 0, -1, 8),   // no start
      window(0, 10, 0, INFINITY, 0, -1, 8),
  };
  for (const auto& in : bad) {
    // Set again before each input, so that a 0 left by the previous one cannot hide a call that
    // never writes wanted.
    wanted = 99;
    EXPECT_EQ(render_pass_plan_phases(&in, a, &wanted), 0u);
    EXPECT_EQ(wanted, 0u);
  }
}

TEST(RenderPassPhases, FractionBelowOneSixtyFourthAndWindowEndAreNotKept) {
  uint32_t a[64];
  uint32_t wanted = 99;
  // The only present tick sits at fraction 0.01 of the window.
  auto in = window(1, 1000, 0, 100, 0, -1, 8);
  EXPECT_EQ(render_pass_plan_phases(&in, a, &wanted), 0u);
  EXPECT_EQ(wanted, 0u);
  // A tick exactly at the window end is outside; the one at 1/64 is kept.
  in = window(1.5625, 98.4375, 0, 100, 0, -1, 8);
  EXPECT_EQ(render_pass_plan_phases(&in, a, &wanted), 1u);
  EXPECT_EQ(wanted, 1u);
  // The tick at 1.5625 of 100 is exactly 1/64, and 65536 / 64 = 1024. The next tick falls on
  // 1.5625 + 98.4375 = 100, the window end.
  EXPECT_EQ(a[0], 1024u);
}

TEST(RenderPassPhases, NextPresentMovesPastWindowStart) {
  uint32_t a[64];
  uint32_t wanted = 0;
  // Presents every 30 ticks from 0; the window starts at 100: first tick 120.
  auto in = window(0, 30, 100, 100, 0, -1, 8);
  // Ticks 120, 150 and 180 lie 20, 50 and 80 into a window of 100; the tick at 210 is past its
  // end.
  ASSERT_EQ(render_pass_plan_phases(&in, a, &wanted), 3u);
  EXPECT_EQ(a[0], alpha_of(0.2));
  EXPECT_EQ(a[1], alpha_of(0.5));
  EXPECT_EQ(a[2], alpha_of(0.8));
}

TEST(RenderPassPhases, SeventyTicksGiveSixtyFourPhasesSpreadToSixteen) {
  uint32_t a[64];
  uint32_t wanted = 0;
  // 70 ticks inside the window at fractions (i + 1) / 71.
  auto in = window(1, 1, 0, 71, 0, -1, 40);
  ASSERT_EQ(render_pass_plan_phases(&in, a, &wanted), 16u);
  EXPECT_EQ(wanted, 64u);
  for (uint32_t k = 0; k < 16; ++k) {
    // Of the 69 ticks that pass the 1/64 limit the first 64 are kept, and 16 of them are taken
    // from the middles of equal strides: indices 2, 6, 10 up to 62. The caller's maximum of 40
    // does not lift the limit of 16.
    const uint32_t idx = uint32_t(std::floor((k + 0.5) * 64 / 16));
    EXPECT_EQ(a[k], alpha_of(double(idx + 2) / 71.0)) << k;  // index 0 is the tick at 2/71 (1/71 < 1/64)
  }
}

TEST(RenderPassPhases, BudgetAndCostLimits) {
  uint32_t a[64];
  uint32_t wanted = 0;
  // 9 phases at tenths 0.1 .. 0.9.
  struct Case {
    double cost, budget;
    uint32_t max, expect;
  } cases[] = {
      {0, 0, 8, 0},      // budget 0, no estimate: nothing, wanted stays
      {0, 5, 8, 1},      // positive budget, no estimate: one pass to measure
      {0, -1, 8, 8},     // unlimited: min(n, maximum, 16)
      {0, -1, 20, 9},    // unlimited: every phase
      {10, 35, 20, 3},   // floor(35 / 10)
      {10, 5, 20, 0},    // too dear
      {10, -3, 20, 9},   // negative budget ignores the cost
  };
  // Whatever cost and budget allow, wanted stays 9: it counts the phases the window offers, not
  // the passes that can be afforded.
  for (const auto& c : cases) {
    auto in = window(10, 10, 0, 100, c.cost, c.budget, c.max);
    EXPECT_EQ(render_pass_plan_phases(&in, a, &wanted), c.expect) << c.cost << " " << c.budget << " " << c.max;
    EXPECT_EQ(wanted, 9u);
  }
  // The single measuring pass is the middle phase, index floor(0.5 x 9) = 4.
  auto in = window(10, 10, 0, 100, 0, 5, 8);
  ASSERT_EQ(render_pass_plan_phases(&in, a, nullptr), 1u);
  EXPECT_EQ(a[0], alpha_of(0.5));
}

TEST(RenderPassPhases, AlphaIsNeverSixtyFiveThousandFiveHundredThirtySix) {
  uint32_t a[4];
  auto in = window(0.99999, 10, 0, 1, 0, -1, 4);
  ASSERT_EQ(render_pass_plan_phases(&in, a, nullptr), 1u);
  EXPECT_EQ(a[0], 65535u);
}

TEST(RenderPassSelect, PicturesAndBlends) {
  // In fractions of the interval these are 0, 0.25, 0.5 and 0.75. Position 0.375 is 24576, halfway
  // between 16384 and 32768, hence pictures 1 and 2 with a blend of 0.5. A weight too close to 0
  // or 1 snaps to a single picture, returned as lo equal to hi with blend 0.
  const uint32_t al[] = {0, 16384, 32768, 49152};
  uint32_t lo = 9, hi = 9;
  float b = -1;
  struct Case {
    double p;
    uint32_t lo, hi;
    float blend;
  } cases[] = {
      {0.0, 0, 0, 0.f},     {-1.0, 0, 0, 0.f},       {0.25, 1, 1, 0.f},  // exactly at an alpha
      {0.375, 1, 2, 0.5f},  {0.25 + 1e-6, 1, 1, 0.f},                  // weight below 1/256
      {0.5 - 1e-6, 2, 2, 0.f},                                          // weight above 255/256
      {0.75, 3, 3, 0.f},    {3.0, 3, 3, 0.f},        {4.0, 3, 3, 0.f},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(render_pass_gen_select(al, 4, &lo, &hi, &b, c.p), 1) << c.p;
    EXPECT_EQ(lo, c.lo) << c.p;
    EXPECT_EQ(hi, c.hi) << c.p;
    EXPECT_FLOAT_EQ(b, c.blend) << c.p;
  }
  // The generation variant gives up past 4 intervals, whereas render_pass_select below still holds
  // the last picture at 10. A position that is not a number, an empty list and a null list are
  // refused as well.
  EXPECT_EQ(render_pass_gen_select(al, 4, &lo, &hi, &b, 4.01), 0);
  EXPECT_EQ(render_pass_gen_select(al, 4, &lo, &hi, &b, std::nan("")), 0);
  EXPECT_EQ(render_pass_gen_select(al, 0, &lo, &hi, &b, 0.5), 0);
  EXPECT_EQ(render_pass_gen_select(nullptr, 4, &lo, &hi, &b, 0.5), 0);
  EXPECT_EQ(render_pass_select(al, 4, &lo, &hi, &b, 10.0), 1);
  EXPECT_EQ(lo, 3u);
  // Mode 1 never mixes here: at 0.375 it returns the lower picture alone, where mode 0 blends the
  // same pair.
  ASSERT_EQ(render_pass_gen_select_mode(al, 4, 1, &lo, &hi, &b, 0.375), 1);
  EXPECT_EQ(lo, 1u);
  EXPECT_EQ(hi, 1u);
  EXPECT_EQ(b, 0.f);
  ASSERT_EQ(render_pass_gen_select_mode(al, 4, 0, &lo, &hi, &b, 0.375), 1);
  EXPECT_EQ(hi, 2u);
  // Equal alphas weigh 0.
  const uint32_t eq[] = {0, 100, 100, 200};
  // Position 150 is between 100 and 200, so the lower picture is the later of the two equal ones,
  // index 2.
  ASSERT_EQ(render_pass_gen_select(eq, 4, &lo, &hi, &b, 150.0 / 65536.0), 1);
  EXPECT_EQ(lo, 2u);
  EXPECT_EQ(hi, 3u);
}

// Bit i of the mask marks slot i as occupied, and the smallest order is the oldest. Mask 0b011
// leaves out slot 2 although its order 3 is the smallest, so slot 0 with order 5 wins over 9.
// Equal orders go to the lowest index.
TEST(RenderPassSlots, OldestAndWriteSlot) {
  const uint64_t orders[] = {5, 9, 3};
  EXPECT_EQ(render_pass_generation_oldest(0, orders, 3), -1);
  EXPECT_EQ(render_pass_generation_oldest(0b111, orders, 3), 2);
  EXPECT_EQ(render_pass_generation_oldest(0b011, orders, 3), 0);
  const uint64_t tie[] = {4, 4, 4};
  EXPECT_EQ(render_pass_generation_oldest(0b110, tie, 3), 1);
  // All occupied, slot 1 current: the older of slots 0 and 2.
  EXPECT_EQ(render_pass_generation_write(1, 0b111, orders, 3), 2);
  const uint64_t o2[] = {2, 9, 3};
  EXPECT_EQ(render_pass_generation_write(1, 0b111, o2, 3), 0);
  // A free slot is preferred to evicting one: slot 2 is taken although slot 1 is occupied and
  // could be replaced. The current slot is never handed out, even when its bit is clear as in the
  // next line, and with a single slot the answer is therefore -1.
  EXPECT_EQ(render_pass_generation_write(0, 0b010, orders, 3), 2);
  EXPECT_EQ(render_pass_generation_write(0, 0, orders, 3), 1);
  EXPECT_EQ(render_pass_generation_write(0, 0b1, orders, 1), -1);
}

TEST(RenderPassSlots, FlipSignature) {
  // Flip shown 0: same origin; flip shown 1: another origin.
  EXPECT_EQ(render_pass_gen_flip_matches(0, 0, 0, 0, 320, 240, 0, 0, 0, 320, 240), 1);
  EXPECT_EQ(render_pass_gen_flip_matches(0, 0, 0, 0, 320, 240, 0, 240, 0, 320, 240), 0);
  EXPECT_EQ(render_pass_gen_flip_matches(1, 0, 0, 0, 320, 240, 0, 240, 0, 320, 240), 1);
  EXPECT_EQ(render_pass_gen_flip_matches(1, 0, 0, 0, 320, 240, 0, 0, 0, 320, 240), 0);
  // Even with the origin as expected, a difference in the third value or in the size prevents a
  // match.
  EXPECT_EQ(render_pass_gen_flip_matches(0, 0, 0, 1, 320, 240, 0, 0, 0, 320, 240), 0);
  EXPECT_EQ(render_pass_gen_flip_matches(0, 0, 0, 0, 640, 240, 0, 0, 0, 320, 240), 0);
}

TEST(RenderPassCostTest, AverageCostAndBudget) {
  EXPECT_EQ(render_pass_ema(0, 8), 8);
  // The average moves a quarter of the way to the new sample: 8 + (4 - 8) / 4 = 7. A previous
  // value of 0 means there is none yet, so the first sample is taken as it is. Negative and
  // non-finite samples leave the average unchanged.
  EXPECT_EQ(render_pass_ema(8, 4), 7);
  EXPECT_EQ(render_pass_ema(8, -1), 8);
  EXPECT_EQ(render_pass_ema(8, std::nan("")), 8);
  EXPECT_EQ(render_pass_ema(8, INFINITY), 8);

  RenderPassCost c{};
  render_pass_cost_add(&c, 0, 5);
  render_pass_cost_add(&c, 0, 100);
  // There is no estimate until the third sample. It is then 7, the middle one of 5, 100 and 7, so
  // the outlier leaves no trace. From there the average takes over: 7 + (11 - 7) / 4 = 8.
  EXPECT_EQ(render_pass_cost_estimate(&c), 0);
  render_pass_cost_add(&c, 0, 7);
  EXPECT_EQ(render_pass_cost_estimate(&c), 7);
  render_pass_cost_add(&c, 0, 11);
  EXPECT_EQ(render_pass_cost_estimate(&c), 8);
  render_pass_cost_add(&c, 0, -4);
  render_pass_cost_add(nullptr, 0, 4);
  EXPECT_EQ(render_pass_cost_estimate(&c), 8);

  // Eight cold samples in a row are skipped, the ninth is taken.
  RenderPassCost cold{};
  // The second argument marks a sample as cold. The limit on skips keeps a run of nothing but cold
  // passes from leaving the cost unmeasured for ever; taking one sets the skip count back to 0.
  for (int i = 0; i < 8; ++i) render_pass_cost_add(&cold, 1, 50);
  EXPECT_EQ(cold.sample_count, 0u);
  EXPECT_EQ(cold.cold_skips, 8u);
  render_pass_cost_add(&cold, 1, 50);
  EXPECT_EQ(cold.sample_count, 1u);
  EXPECT_EQ(cold.cold_skips, 0u);

  // The first two amounts are added and scaled: (10 + 5) x 0.8 = 12. In the next line -10 counts
  // as 0 and the factor 2 as 1, which leaves 5. The third argument caps the result, so a cap of 0
  // gives no budget.
  EXPECT_EQ(render_pass_budget(10, 5, 100, 0.8), 12);
  EXPECT_EQ(render_pass_budget(-10, 5, 100, 2), 5);
  EXPECT_EQ(render_pass_budget(500, 0, 100, 1), 100);
  EXPECT_EQ(render_pass_budget(10, 5, 0, 0.8), 0);
  EXPECT_EQ(render_pass_budget(10, 5, 100, 0), 0);
}

TEST(RenderPassCostTest, RemeasureIntervalDoublesAndResets) {
  RenderPassCost c{};
  for (double s : {10.0, 10.0, 10.0}) render_pass_cost_add(&c, 0, s);
  // An interval of 0 in the structure stands for the default of 30. The plan that reaches it
  // returns 1, drops the estimate and moves it to previous_estimate, against which the next three
  // samples are compared.
  for (int i = 0; i < 29; ++i) EXPECT_EQ(render_pass_cost_note_plan(&c), 0);
  EXPECT_EQ(render_pass_cost_note_plan(&c), 1);  // 30 plans without a sample
  EXPECT_EQ(render_pass_cost_estimate(&c), 0);
  EXPECT_EQ(c.previous_estimate, 10);
  EXPECT_EQ(render_pass_cost_note_plan(&c), 0);  // nothing valid to count
  // Re-measured at about the same cost: the interval becomes 60, then 120 ...
  const uint32_t expect[] = {60, 120, 240, 480, 960, 960};
  for (uint32_t e : expect) {
    for (double s : {10.0, 10.0, 10.0}) render_pass_cost_add(&c, 0, s);
    EXPECT_EQ(c.remeasure_interval, e);
    EXPECT_EQ(c.previous_estimate, 0);
    uint32_t plans = 0;
    while (render_pass_cost_note_plan(&c) == 0) ++plans;
    // The plan that returned 1 ended the loop without being counted, hence the + 1. It also
    // dropped the estimate again, so each round starts by measuring anew. The interval stops
    // doubling at 960.
    EXPECT_EQ(plans + 1, e);
  }
  // A cost that fell by more than a quarter goes back to the default.
  for (double s : {7.0, 7.0, 7.0}) render_pass_cost_add(&c, 0, s);
  // The new cost of 7 is below 7.5, three quarters of the previous 10.
  EXPECT_EQ(c.remeasure_interval, 0u);
}

// A bus target over real buffers that records register stores.
struct Bus {
  std::vector<uint8_t> ram = std::vector<uint8_t>(0x200000, 0);
  uint8_t pad[1024] = {};
  RenderPassStoreTarget t{};
  // The target points into this object's own ram and pad, so a copied Bus would still write to the
  // buffers of the one it was copied from.
  Bus() { t = RenderPassStoreTarget{ram.data(), 0x200000, pad, 1024, 0, &Bus::dev}; }
  // The callback gets no pointer to a Bus, so the record is shared by every instance and has to be
  // cleared before a check. Each store appends three entries: address, value and width.
  static inline std::vector<uint32_t> regs;
  static void dev(uint32_t a, uint32_t v, uint32_t w) { regs.insert(regs.end(), {a, v, w}); }
};

TEST(RenderPassStore, RamFoldScratchpadAndIsolation) {
  Bus b;
  Bus::regs.clear();
  // 2 MiB + 4 KiB through the cached segment lands at 4 KiB.
  EXPECT_EQ(render_pass_store_to(&b.t, 0x80201000u, 0xBEEF, 2), -1);
  // Bytes are stored low one first. A result of -1 means the store was taken care of here; any
  // other result is the class of a store that was refused.
  EXPECT_EQ(b.ram[0x1000], 0xEF);
  EXPECT_EQ(b.ram[0x1001], 0xBE);
  // The segment bits are dropped and 0x7FFFFC folds by 2 MiB to 0x1FFFFC, so the word fills the
  // last four bytes of RAM.
  EXPECT_EQ(render_pass_store_to(&b.t, 0xA07FFFFCu, 0x11223344u, 4), -1);
  EXPECT_EQ(b.ram[0x1FFFFC], 0x44);
  EXPECT_EQ(b.ram[0x1FFFFF], 0x11);
  // Scratchpad, stopping at its end.
  EXPECT_EQ(render_pass_store_to(&b.t, 0x1F8003FEu, 0xAABBCCDDu, 4), -1);
  EXPECT_EQ(b.pad[0x3FE], 0xDD);
  EXPECT_EQ(b.pad[0x3FF], 0xCC);
  // Isolated cache: nothing written.
  b.t.isolated = 1;
  // The result is still -1: a store into the isolated cache counts as handled although memory does
  // not change.
  EXPECT_EQ(render_pass_store_to(&b.t, 0x80000010u, 0x55, 1), -1);
  EXPECT_EQ(b.ram[0x10], 0);
  b.t.isolated = 0;
  // Other regions.
  EXPECT_EQ(render_pass_store_to(&b.t, 0xFFFE0130u, 1, 4), 5);
  EXPECT_EQ(render_pass_store_to(&b.t, 0x1F000000u, 1, 4), 5);
  EXPECT_EQ(render_pass_store_to(&b.t, 0x1F804000u, 1, 4), 5);
  // A width of 0 and a null target are refused with the same class 5 as an unknown region.
  EXPECT_EQ(render_pass_store_to(&b.t, 0x80000000u, 1, 0), 5);
  EXPECT_EQ(render_pass_store_to(nullptr, 0x80000000u, 1, 4), 5);
  EXPECT_TRUE(Bus::regs.empty());
}

TEST(RenderPassStore, RegisterClasses) {
  // The class depends on address, value and width together: 0x1F801810 passes as a word but is
  // class 4 as a halfword, and 0x1F801814 passes with 0x04000002 but not with 0x01000000.
  struct Case {
    uint32_t addr, value, width;
    int cls;
  } cases[] = {
      {0x1F801810, 0x02000000, 4, -1}, {0x1F801810, 0x0200, 2, 4},   {0x1F801814, 0x04000002, 4, -1},
      {0x1F801814, 0x10000007, 4, -1}, {0x1F801814, 0x01000000, 4, 4}, {0x1F801814, 0x04000002, 2, 4},
      {0x1F801070, 0, 4, -1},          {0x1F801074, 0, 2, -1},       {0x1F8010F0, 0, 4, -1},
      {0x1F8010F4, 0, 4, -1},          {0x1F8010A0, 0, 4, -1},       {0x1F8010AC, 0, 4, -1},
      {0x1F8010E8, 0, 4, -1},          {0x1F801C00, 0, 2, 0},        {0x1F801FFE, 0, 2, 0},
      {0x1F801800, 0, 1, 1},           {0x1F801803, 0, 1, 1},        {0x1F801100, 0, 2, 2},
      {0x1F801128, 0, 2, 2},           {0x1F801080, 0, 4, 3},        {0x1F8010C0, 0, 4, 3},
      {0x1F801000, 0, 4, 5},           {0x1F802041, 0, 1, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_pass_mmio_class(c.addr, c.value, c.width), c.cls) << std::hex << c.addr;
    Bus b;
    Bus::regs.clear();
    // The same register is addressed through another segment, 0x1F801810 as 0xBF801810. The
    // callback must see the address without the segment bits, and a refused store must not reach
    // it at all.
    EXPECT_EQ(render_pass_store_to(&b.t, c.addr | 0xA0000000u, c.value, c.width), c.cls) << std::hex << c.addr;
    if (c.cls == -1) {
      EXPECT_EQ(Bus::regs, (std::vector<uint32_t>{c.addr, c.value, c.width}));
    } else {
      EXPECT_TRUE(Bus::regs.empty());
    }
  }
}

TEST(RenderPassJournalTest, PolicyClipsJournalsAndCoversEverythingAtTheEnd) {
  RenderPassJournal j{};
  std::vector<uint16_t> vram(1024 * 512);
  // As 7 is odd, the values repeat only every 65536 pixels, or 64 rows, so pixels put back in a
  // wrong column or a nearby row show up in the final comparison.
  for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint16_t(i * 7);
  const std::vector<uint16_t> before = vram;
  // The policy clips this rectangle in place, so it is set anew before each call. It returns 0
  // when nothing has to be saved, 1 when the clipped rectangle must be journaled before the write,
  // and 2 for a write outside the pass when the argument after the VRAM size is 0.
  int x = -10, y = 5, w = 20, h = 4;
  // Inside the pass after clipping? (0,5,10,4) is outside the pass at 100.
  EXPECT_EQ(render_pass_vram_policy(&j, 100, 100, 50, 50, 1024, 512, 1, &x, &y, &w, &h), 1);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(w, 10);
  x = 1000, y = 500, w = 100, h = 100;
  EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 10, 10, 1024, 512, 1, &x, &y, &w, &h), 1);
  EXPECT_EQ(w, 24);
  EXPECT_EQ(h, 12);
  x = 1030, y = 0, w = 4, h = 4;
  EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 10, 10, 1024, 512, 1, &x, &y, &w, &h), 0);
  x = 2, y = 2, w = 4, h = 0;
  EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 10, 10, 1024, 512, 1, &x, &y, &w, &h), 0);
  x = 2, y = 2, w = 4, h = 4;
  EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 10, 10, 1024, 512, 1, &x, &y, &w, &h), 0);
  x = 20, y = 2, w = 4, h = 4;
  EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 10, 10, 1024, 512, 0, &x, &y, &w, &h), 2);

  // 63 small writes journal one entry each; the 64th saves the whole VRAM.
  for (int i = 0; i < 63; ++i) {
    x = 20 + i * 8, y = 300, w = 4, h = 2;
    ASSERT_EQ(render_pass_vram_policy(&j, 0, 0, 10, 10, 1024, 512, 1, &x, &y, &w, &h), 1);
    // The entry has to be added before the pixels change, since it copies what VRAM holds at that
    // moment. Once saved, the area needs no second entry: a later one would only record pixels of
    // the pass.
    ASSERT_EQ(render_pass_journal_add(&j, vram.data(), 1024, x, y, w, h), i);
    // A second identical write is covered by the journal.
    ASSERT_EQ(render_pass_vram_policy(&j, 0, 0, 10, 10, 1024, 512, 1, &x, &y, &w, &h), 0);
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) vram[size_t(y + r) * 1024 + size_t(x + c)] = 0xFFFF;
  }
  x = 900, y = 400, w = 4, h = 4;
  // With 63 entries used, the last one is widened from 4x4 to all of VRAM, so every later write is
  // covered and the journal cannot run out.
  ASSERT_EQ(render_pass_vram_policy(&j, 0, 0, 10, 10, 1024, 512, 1, &x, &y, &w, &h), 1);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(w, 1024);
  EXPECT_EQ(h, 512);
  ASSERT_EQ(render_pass_journal_add(&j, vram.data(), 1024, x, y, w, h), 63);
  EXPECT_EQ(render_pass_journal_add(&j, vram.data(), 1024, 0, 0, 1, 1), -1);  // full
  std::fill(vram.begin(), vram.end(), uint16_t(0x1234));
  // A 65th write outside the pass is covered without saving.
  x = 600, y = 200, w = 8, h = 8;
  EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 10, 10, 1024, 512, 1, &x, &y, &w, &h), 0);
  // Entries must be undone from the newest to the oldest. Entry 63 holds all of VRAM with the 63
  // small writes already in it, so it brings their 0xFFFF back, and only the older entries
  // restored after it return the original pixels.
  render_pass_journal_rollback(&j, vram.data(), 1024);
  EXPECT_EQ(j.count, 0);
  EXPECT_TRUE(vram == before);
  // Buffers are kept for reuse, then freed.
  EXPECT_NE(j.pixels[63], nullptr);
  EXPECT_EQ(j.capacity[63], 1024u * 512u);
  // The journal is empty again after the rollback, so this -1 comes from the zero width and not
  // from a full journal.
  EXPECT_EQ(render_pass_journal_add(&j, vram.data(), 1024, 0, 0, 0, 3), -1);
  render_pass_journal_free(&j);
  EXPECT_EQ(j.pixels[0], nullptr);
  EXPECT_EQ(j.capacity[0], 0u);
}

TEST(RenderPassStereo, PairFreshForTwentyFourVblanks) {
  // The limit is inclusive: 24 x 100 = 2400, so a pair from 1000 is still fresh at 3400 and stale
  // at 3401. A time before the pair's own is not fresh either.
  EXPECT_EQ(render_pass_stereo_pair_fresh(1000, 1000, 100), 1);
  EXPECT_EQ(render_pass_stereo_pair_fresh(1000, 3400, 100), 1);
  EXPECT_EQ(render_pass_stereo_pair_fresh(1000, 3401, 100), 0);
  EXPECT_EQ(render_pass_stereo_pair_fresh(1000, 999, 100), 0);
}

}  // namespace
