// The word fill and copy program of loop_bulk.c four ways: interpreted and
// compiled, each with the bulk rounds and with every round by itself
// (PSX_LOOP_BULK=0, the reference). Registers, RAM CRC, console and cycles
// must be the reference's in every run.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/psx_env.h"
#include "tests/recomp/harness.h"

namespace {

constexpr uint64_t kMaxCycles = 4000000000ull;

void bulk_switch(bool on) {
  if (on) {
    unsetenv("PSX_LOOP_BULK");
  } else {
    setenv("PSX_LOOP_BULK", "0", 1);
  }
  psx_env_reset_for_tests();
}

TEST(LoopBulkRuns, InterpretedAndCompiledEqualTheRoundsOneByOne) {
  bulk_switch(false);
  const GuestRun plain = harness_run_reference(VELK_DIGEST_TOOL, VELK_EXE);
  ASSERT_TRUE(plain.error.empty()) << plain.error;
  const GuestRun compiled_plain = harness_run_compiled(VELK_EXE, kMaxCycles);
  bulk_switch(true);
  const GuestRun interpreted = harness_run_reference(VELK_DIGEST_TOOL, VELK_EXE);
  ASSERT_TRUE(interpreted.error.empty()) << interpreted.error;
  const GuestRun compiled = harness_run_compiled(VELK_EXE, kMaxCycles);
  EXPECT_EQ(harness_compare(plain, interpreted), "") << "interpreted with bulk rounds";
  EXPECT_EQ(harness_compare(plain, compiled), "") << "compiled with bulk rounds";
  EXPECT_EQ(harness_compare(plain, compiled_plain), "") << "compiled, rounds one by one";
  EXPECT_EQ(plain.tty.find("FAIL"), std::string::npos) << plain.tty;
}

}  // namespace
