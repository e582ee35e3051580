// A guest program compiled by tools/recompiler runs to its end through the
// generated game table and prints "ok" (its own checks passed).
#include <gtest/gtest.h>

#include "core/psx_generated.h"
#include "tests/recomp/harness.h"

TEST(CompiledProgram, RunsToItsEndWithEveryCheckPassing) {
  CPUState ctx{};
  harness_reset(&ctx);
  const RunResult r = harness_run_exe(VELK_EXE, &ctx);
  EXPECT_EQ(r.error, "");
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(r.tty, "ok\n");
  EXPECT_GT(r.cycles, 0u);
  EXPECT_EQ(g_psx_cyc_bb_defer, 0) << "every compiled function left its frame";
  EXPECT_TRUE(g_harness.unknown.empty());
  EXPECT_EQ(g_psx_cps_mode, 1);
}
