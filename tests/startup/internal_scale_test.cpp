// The internal render scale from wanted lines, display height and
// supersampling.
#include <gtest/gtest.h>

#include "host/internal_scale.h"

namespace {

struct ScaleCase {
  int32_t wanted, reference, display, largest, ss;
  int32_t scale;
};

TEST(InternalScale, Table) {
  const ScaleCase cases[] = {
      {1080, 240, 0, 32, 1500, 7},     // target 1620 lines, 1620 / 240 rounded up
      {1080, 240, 0, 4, 1500, 4},      // limited by the renderer's largest scale
      {1, 240, 2160, 32, 4000, 1},     // native whatever the supersampling
      {1, 240, 2160, 32, 1000, 1},
      {0, 240, 2160, 32, 1000, 1},
      {-1, 240, 0, 32, 1000, 1},       // no usable display height
      {-1, 240, 0, 32, 2000, 1},
      {-1, 240, -5, 32, 2000, 1},
      {-1, 240, 1080, 32, 1000, 5},    // 1080 / 240 = 4.5 rounded up
      {-1, 240, 1080, 32, 2000, 9},    // 2160 / 240
      {-1, 0, 1080, 32, 1000, 5},      // reference 0 counts as 240
      {240, 240, 0, 32, 1000, 1},      // at the reference
      {241, 240, 0, 32, 1000, 2},
      {480, 240, 0, 32, 500, 2},       // supersampling below 1.0x counts as 1.0x
      {480, 240, 0, 32, 9000, 8},      // and above 4.0x as 4.0x: 1920 / 240
      {10000000, 240, 0, 32, 2000, 32},  // a target above 8,640 lines at 4x stops at 34,560
      {10000000, 240, 0, 1000, 2000, 144},
      {300, 240, 0, 1, 1000, 1},       // a largest scale below 2 gives 1
  };
  for (const ScaleCase& c : cases) {
    EXPECT_EQ(psx_resolve_internal_scale_ss(c.wanted, c.reference, c.display, c.largest, c.ss), c.scale)
        << "wanted " << c.wanted << " ref " << c.reference << " display " << c.display << " max " << c.largest
        << " ss " << c.ss;
  }
}

}  // namespace
