/*
 * Checks that a fatal halt, run in a child process, exits with 1 and leaves its reason in the run
 * report.
 */
#include <gtest/gtest.h>

#include "diag/fatal.h"
#include "tests/support/work_dir.h"

TEST(FatalHaltDeathTest, ReportsReasonAndExitsWithOne) {
  work_dir::ScopedWorkDir dir;
  EXPECT_EXIT(psx_fatal_halt("DMA ch2 insane transfer length"), ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(work_dir::last_run_report_reason(), "DMA ch2 insane transfer length");
}
