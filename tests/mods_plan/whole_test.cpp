// One rule for a version text with a dot after its patch number: it is not
// a semantic version anywhere, neither for the manifest reader (so no such
// package is catalogued) nor for the version order and constraints.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "mods/mod_package_manager.h"
#include "mods/mod_packages.h"
#include "mods/mod_text.h"
#include "tests/mods_plan/plan_test_util.h"
#include "tests/support/disc_builder.h"

using namespace VelkarionV4;

namespace {

TEST(TrailingDot, AVersionWithATrailingDotIsNoVersion) {
  EXPECT_FALSE(parse_semver("1.2.3.").valid);
  // Not equal to 1.2.3, as it would be if the dot were ignored: the texts
  // are compared as texts.
  EXPECT_GT(compare_semver("1.2.3.", "1.2.3"), 0);
  EXPECT_LT(compare_semver("1.2.3.", "1.2.4"), 0);
  EXPECT_FALSE(version_satisfies("1.2.3.", "^1.0.0"));
  EXPECT_TRUE(version_satisfies("1.2.3", "^1.0.0"));
  EXPECT_FALSE(version_satisfies("1.2.3", "^1.0.0."));
  EXPECT_FALSE(version_satisfies("1.2.3.", "1.2.3"));
}

TEST(TrailingDot, ThePackageIsNotCatalogued) {
  disc_builder::TempDir root;
  plan_test::write_package(root.path(), "installed", "demo", "1.2.3.", plan_test::feature("f"));
  plan_test::write_package(root.path(), "installed", "demo", "1.2.4", plan_test::feature("f"));
  ModPackageManager m = plan_test::scanned(root.path());
  ASSERT_EQ(m.packages.count("demo"), 1u);
  EXPECT_EQ(m.packages.at("demo").count("1.2.3."), 0u);
  EXPECT_EQ(m.packages.at("demo").count("1.2.4"), 1u);
  const bool named = std::any_of(m.ignored_manifests.begin(), m.ignored_manifests.end(), [](const std::string& s) {
    return s.find("1.2.3.") != std::string::npos && s.find("invalid semantic version") != std::string::npos;
  });
  EXPECT_TRUE(named);
}

}  // namespace
