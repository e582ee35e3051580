// The frame-generation notes of projections made right after the guest
// wrote its return-address register in the same block name that register's
// new value as their call site, in the compiled run. The guest prints
// "site <hex>" before the screen words ("sxy <hex>") projected there.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "core/gte.h"
#include "tests/recomp/harness.h"

TEST(GteSites, ProjectionsNameTheReturnAddressWrittenJustBeforeThem) {
  ASSERT_NE(gte_fg_source_set(1), 0);
  const GuestRun run = harness_run_compiled(VELK_EXE, 4000000000ull);
  EXPECT_EQ(run.exit_code, 0) << run.error << run.tty;
  std::istringstream lines(run.tty);
  std::string key, hex;
  uint32_t site = 0;
  int looked = 0;
  while (lines >> key >> hex) {
    const uint32_t v = uint32_t(std::stoul(hex, nullptr, 16));
    if (key == "site") {
      site = v;
      continue;
    }
    ASSERT_EQ(key, "sxy") << run.tty;
    SCOPED_TRACE(testing::Message() << "screen word " << hex);
    GteFgSource out[2];
    ASSERT_GE(gte_fg_source_lookup(v, out), 1);
    EXPECT_EQ(out[0].site, site);
    ++looked;
  }
  EXPECT_EQ(looked, 4) << run.tty;
  gte_fg_source_set(0);
}
