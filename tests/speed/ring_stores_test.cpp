// The stores of the ring loops' warm stays are counted as they are made
// (the warm copies count them in a local and add it to the guest store
// count on every way out): the compiled run counts as many guest stores as
// the interpreted one.
#include <gtest/gtest.h>

#include "tests/recomp/harness.h"

namespace {

constexpr uint64_t kMaxCycles = 4000000000ull;

TEST(RingLoops, WarmStaysCountEveryStore) {
  const GuestRun interpreted = harness_run_reference(VELK_DIGEST_TOOL, VELK_EXE);
  const GuestRun compiled = harness_run_compiled(VELK_EXE, kMaxCycles);
  ASSERT_TRUE(interpreted.error.empty()) << interpreted.error;
  ASSERT_TRUE(compiled.error.empty()) << compiled.error;
  EXPECT_GT(compiled.stores, 0u);
  EXPECT_EQ(compiled.stores, interpreted.stores);
  EXPECT_EQ(compiled.tty, interpreted.tty);
}

}  // namespace
