#include <gtest/gtest.h>

#include "diag/fatal.h"

TEST(FatalHaltDeathTest, PrintsReasonAndExitsWithOne) {
  EXPECT_EXIT(psx_fatal_halt("DMA ch2 insane transfer length"), ::testing::ExitedWithCode(1),
              "DMA ch2 insane transfer length");
}
