// The GTE register write path (MTC2, CTC2): the canonical form every write
// first restores, over the whole control block, and the ORGB clamp at the
// edges of its range.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/cpu_state.h"
#include "core/gte.h"

namespace {

// Control registers read as a sign-extended 16-bit value: R33, L33, LB3, H,
// DQA, ZSF3, ZSF4.
bool sign_extended_ctrl(unsigned reg) {
  return reg == 4 || reg == 12 || reg == 20 || reg == 26 || reg == 27 || reg == 29 || reg == 30;
}

TEST(GteWritePath, EveryWriteRepairsTheWholeControlBlock) {
  // Raw words in every control register (as a direct store leaves them);
  // any data or control write brings the sign-extended set back to its form
  // and leaves every other word, FLAG included, as it was.
  for (const bool via_ctrl : {false, true}) {
    CPUState ctx{};
    for (unsigned r = 0; r < 32; ++r) ctx.cop2_ctrl[r] = 0x00018000u + r;
    if (via_ctrl) {
      gte_write_ctrl(&ctx, 5, 0x00018005u);  // TRX, a plain word, with its own raw value
    } else {
      gte_write_data(&ctx, 0, 0x12345678u);
    }
    for (unsigned r = 0; r < 32; ++r) {
      const uint32_t raw = 0x00018000u + r;
      const uint32_t want = sign_extended_ctrl(r) ? uint32_t(int32_t(int16_t(raw))) : raw;
      EXPECT_EQ(ctx.cop2_ctrl[r], want) << (via_ctrl ? "CTC2" : "MTC2") << " control register " << r;
      EXPECT_EQ(gte_read_ctrl(&ctx, uint8_t(r)), want) << "CFC2 of " << r;
    }
  }
}

TEST(GteWritePath, OrgbClampsEachComponentAtTheEdges) {
  struct Case {
    int32_t ir;
    uint32_t component;
  } cases[] = {
      {-0x8000, 0}, {-1, 0},     {0, 0},       {1, 0},       {0x7F, 0},     {0x80, 1},
      {0xFF, 1},    {0xF7F, 30}, {0xF80, 31},  {0xF81, 31},  {0x1000, 31},  {0x7FFF, 31},
  };
  for (const Case& c : cases) {
    for (unsigned lane = 0; lane < 3; ++lane) {
      CPUState ctx{};
      const uint32_t raw = uint32_t(c.ir) & 0xFFFFu;
      gte_write_data(&ctx, uint8_t(9 + lane), raw);
      const uint32_t want = c.component << (5 * lane);
      EXPECT_EQ(gte_read_data(&ctx, 28), want) << "IRGB, IR" << lane + 1 << " = " << c.ir;
      EXPECT_EQ(gte_read_data(&ctx, 29), want) << "ORGB, IR" << lane + 1 << " = " << c.ir;
      EXPECT_EQ(ctx.cop2_data[28], want) << "stored IRGB";
      EXPECT_EQ(ctx.cop2_data[29], want) << "stored ORGB";
      // The same IR stored raw and repaired by the next write elsewhere.
      CPUState raw_ctx{};
      raw_ctx.cop2_data[9 + lane] = uint32_t(c.ir);
      gte_write_data(&raw_ctx, 23, 0);
      EXPECT_EQ(raw_ctx.cop2_data[28], want) << "repaired IRGB, IR" << lane + 1 << " = " << c.ir;
      EXPECT_EQ(raw_ctx.cop2_data[29], want) << "repaired ORGB, IR" << lane + 1 << " = " << c.ir;
    }
  }
}

}  // namespace
