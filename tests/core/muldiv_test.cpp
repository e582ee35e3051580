// Divide results as the console defines them, for compiled code.
#include <gtest/gtest.h>

#include "core/psx_muldiv.h"

TEST(Divide, SignedAndUnsignedResults) {
  struct Case {
    uint32_t rs, rt;
    uint32_t s_lo, s_hi, u_lo, u_hi;
  };
  const Case cases[] = {
      {7, 2, 3, 1, 3, 1},
      {uint32_t(-7), 2, uint32_t(-3), uint32_t(-1), 0x7FFFFFFCu, 1},
      // The x86 trap case: defined as lo 0x80000000, hi 0.
      {0x80000000u, 0xFFFFFFFFu, 0x80000000u, 0, 0, 0x80000000u},
      // Zero divisor: hi = dividend; DIV lo = -1 (non-negative) or 1 (negative).
      {5, 0, 0xFFFFFFFFu, 5, 0xFFFFFFFFu, 5},
      {0, 0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0},
      {uint32_t(-5), 0, 1, uint32_t(-5), 0xFFFFFFFFu, uint32_t(-5)},
      {0x80000000u, 0, 1, 0x80000000u, 0xFFFFFFFFu, 0x80000000u},
  };
  for (const Case& c : cases) {
    const PsxDivResult s = psx_div_s(c.rs, c.rt);
    const PsxDivResult u = psx_div_u(c.rs, c.rt);
    EXPECT_EQ(s.lo, c.s_lo) << std::hex << c.rs << " / " << c.rt;
    EXPECT_EQ(s.hi, c.s_hi) << std::hex << c.rs << " / " << c.rt;
    EXPECT_EQ(u.lo, c.u_lo) << std::hex << c.rs << " / " << c.rt;
    EXPECT_EQ(u.hi, c.u_hi) << std::hex << c.rs << " / " << c.rt;
  }
}
