// A guest program compiled by tools/recompiler against the same program
// interpreted: final registers, RAM, TTY text and guest cycle count must be
// equal. A difference is a bug in one of them.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/psx_generated.h"
#include "tests/recomp/harness.h"

namespace {
constexpr uint64_t kMaxCycles = 4000000000ull;
}

TEST(CompiledProgram, EqualsTheInterpretedRun) {
  // The reference runs in a build without compiled code, so it is
  // interpreted whatever the dispatcher of this build would pick.
  const GuestRun interpreted = harness_run_reference(VELK_DIGEST_TOOL, VELK_EXE);
  ASSERT_EQ(interpreted.error.rfind("digest tool failed", 0), std::string::npos) << interpreted.error;
  const GuestRun compiled = harness_run_compiled(VELK_EXE, kMaxCycles);
  EXPECT_EQ(harness_compare(interpreted, compiled), "");
  std::printf("cycles %llu, interpreted %llu vs %llu instructions, %llu compiled calls\n",
              static_cast<unsigned long long>(compiled.cycles), static_cast<unsigned long long>(interpreted.interpreted),
              static_cast<unsigned long long>(compiled.interpreted), static_cast<unsigned long long>(compiled.compiled_calls));
  EXPECT_EQ(compiled.exit_code, 0) << compiled.error;
  EXPECT_EQ(compiled.tty.find("FAIL"), std::string::npos) << compiled.tty;
  // The compiled run really ran compiled code: the interpreter served at most
  // what the program builds at run time.
#ifndef VELK_REAL_DISPATCH
  EXPECT_GT(compiled.compiled_calls, 0u);
#endif
  EXPECT_LT(compiled.interpreted, interpreted.interpreted / 2);
  EXPECT_EQ(g_psx_cyc_bb_defer, 0) << "every compiled function left its frame";
  EXPECT_EQ(g_psx_cps_mode, 1);
}
