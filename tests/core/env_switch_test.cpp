/*
 * Pins how an environment string becomes 0 or 1 under three readings, and how a switch object
 * keeps its first result. The table test calls the conversion directly, while the other two go
 * through real variables, where a change shows only after psx_env_reset_for_tests.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/psx_env.h"

namespace {

struct ReadingCase {
  const char* value;  // null = unset
  int on_unless_zero;
  int flag;
  int one;
};

// The three readings side by side, over every kind of value that tells them apart.
TEST(EnvSwitch, ReadingsTable) {
  // The first character decides each row: "10" reads as one and "0x1" as zero, while " 1" fails
  // the one reading because of its space. The first two readings differ only for unset and empty.
  const ReadingCase cases[] = {
      {nullptr, 1, 0, 0}, {"", 1, 0, 0},    {"0", 0, 0, 0},   {"00", 0, 0, 0},
      {"1", 1, 1, 1},     {"10", 1, 1, 1},  {"2", 1, 1, 0},   {"yes", 1, 1, 0},
      {"off", 1, 1, 0},   {" 1", 1, 1, 0},  {"0x1", 0, 0, 0}, {"true", 1, 1, 0},
  };
  for (const ReadingCase& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    EXPECT_EQ(psx_env_reading_apply(PSX_ENV_ON_UNLESS_ZERO, c.value), c.on_unless_zero);
    EXPECT_EQ(psx_env_reading_apply(PSX_ENV_FLAG, c.value), c.flag);
    EXPECT_EQ(psx_env_reading_apply(PSX_ENV_ONE, c.value), c.one);
  }
}

TEST(EnvSwitch, CachedOnFirstUseUntilTestReset) {
  static PsxEnvSwitch s_sw = {"VELK_TEST_SWITCH", PSX_ENV_FLAG};
  ::setenv("VELK_TEST_SWITCH", "1", 1);
  EXPECT_EQ(psx_env_switch(&s_sw), 1);
  ::setenv("VELK_TEST_SWITCH", "0", 1);
  EXPECT_EQ(psx_env_switch(&s_sw), 1) << "the first reading is kept";
  psx_env_reset_for_tests();
  // -1 marks a switch as unread, so the next call looks at the environment again.
  EXPECT_EQ(s_sw.cached, -1);
  EXPECT_EQ(psx_env_switch(&s_sw), 0);
  ::unsetenv("VELK_TEST_SWITCH");
  psx_env_reset_for_tests();
  EXPECT_EQ(psx_env_switch(&s_sw), 0);
}

TEST(EnvSwitch, ResetCoversEverySwitchRead) {
  static PsxEnvSwitch a = {"VELK_TEST_A", PSX_ENV_ON_UNLESS_ZERO};
  static PsxEnvSwitch b = {"VELK_TEST_B", PSX_ENV_ONE};
  ::unsetenv("VELK_TEST_A");
  ::setenv("VELK_TEST_B", "1", 1);
  EXPECT_EQ(psx_env_switch(&a), 1);
  EXPECT_EQ(psx_env_switch(&b), 1);
  ::setenv("VELK_TEST_A", "0", 1);
  ::setenv("VELK_TEST_B", "2", 1);
  // Both variables now hold values that read as 0, so a switch the reset missed would still answer
  // 1.
  psx_env_reset_for_tests();
  EXPECT_EQ(psx_env_switch(&a), 0);
  EXPECT_EQ(psx_env_switch(&b), 0);
}

}  // namespace
