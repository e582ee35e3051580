// The selection model and the rules between features: version order and
// constraints, the setters with their messages, requires_feature rules
// switching features on and off, ordered_integer rules, requirements
// between packages, and resource paths.
#include <gtest/gtest.h>

#include <filesystem>

#include "mods/mod_packages.h"
#include "mods/mod_text.h"
#include "tests/mods_plan/plan_test_util.h"

namespace fs = std::filesystem;
using namespace VelkarionV4;
using plan_test::feature;
using plan_test::write_package;

namespace {

// The range is fixed at 0 to 100, wide enough for lo to go far above hi and still be a valid value
// by itself.
std::string int_option(const std::string& feature, const std::string& id, int def) {
  return "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
         " label\"\ntype = \"integer\"\ndefault = " + std::to_string(def) + "\nmin = 0\nmax = 100\n";
}
// The default is "slow", so a rule that demands "fast" is not met until something changes the
// value.
std::string choice_option(const std::string& feature, const std::string& id) {
  return "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
         " label\"\ntype = \"choice\"\ndefault = \"slow\"\nchoice = [{ value = \"slow\", label = \"S\" }, { value = "
         "\"fast\", label = \"F\" }]\n";
}
// Without opt the rule asks only that the other feature be on. With opt it also demands a
// particular value of that feature's option.
std::string requires_rule(const std::string& f, const std::string& needs, const std::string& opt = "",
                          const std::string& value = "") {
  std::string t = "[[constraint]]\nfeature = \"" + f + "\"\nkind = \"requires_feature\"\nrequires_feature = \"" +
                  needs + "\"\n";
  // The two keys belong to the constraint table opened just above, so they must be appended before
  // any other table header.
  if (!opt.empty()) t += "requires_option = \"" + opt + "\"\nrequires_value = \"" + value + "\"\n";
  return t;
}

TEST(Selection, VersionOrderAndConstraints) {
  struct Case {
    const char* version;
    const char* constraint;
    bool ok;
  };
  // The caret pins only the major number: 0.9.0 satisfies ^0.1.0, where many package managers
  // would stop below 0.2.0. A plain version demands equality, so 1.2.30 does not pass for 1.2.3.
  // An empty constraint and "*" accept anything, even an empty version, while a caret before
  // something unreadable accepts nothing.
  const Case cases[] = {
      {"1.9.3", "^1.2.0", true},    {"2.0.0", "^1.2.0", false},  {"0.9.0", "^0.1.0", true},
      {"1.0.0", "^abc", false},     {"1.2.3", "1.2.3", true},    {"1.2.30", "1.2.3", false},
      {"", "", true},               {"", "*", true},             {"1.0.0", ">=1.0.0", true},
      {"1.0.0", ">1.0.0", false},   {"1.0.0", "<=1.0.0", true},  {"1.0.0", "<1.0.1", true},
      {"1.0.0-rc1", "<1.0.0", true}, {"1.0.0", ">= 1.0.0", true},  // text order: "1" > " "
  };
  for (const Case& c : cases) EXPECT_EQ(version_satisfies(c.version, c.constraint), c.ok) << c.version << c.constraint;
  EXPECT_LT(compare_semver("1.0.0-rc1", "1.0.0"), 0);
  // Pre-release parts are compared as text and not as numbers: '1' sorts before '2', so alpha.10
  // comes before alpha.2.
  EXPECT_LT(compare_semver("1.0.0-alpha.10", "1.0.0-alpha.2"), 0);
  EXPECT_LT(compare_semver("1.10", "1.9"), 0) << "neither is a version: text order";
  // With all three parts present the numbers count, so 10 is above 9, the reverse of the line
  // above.
  EXPECT_GT(compare_semver("1.10.0", "1.9.0"), 0);
  // Leading zeros are tolerated in a version, unlike in an integer option value, where "07" is
  // refused.
  EXPECT_EQ(compare_semver("01.2.3", "1.2.3"), 0);
  // A build suffix makes the whole text invalid as a version.
  EXPECT_FALSE(parse_semver("1.2.3+build").valid);
}

// GoogleTest builds a new fixture object for each test, so selections and files changed by one
// test never reach another.
class SelectionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // "old" declares its option without a feature, which makes it the legacy kind that is enabled
    // as a whole. "feat" holds a ring, a and b requiring each other, with c hanging on b. Its
    // "range" feature is on by default with lo 1 and hi 2, a pair that satisfies the order rule.
    const fs::path root = dir.path();
    // Legacy package with one option.
    write_package(root, "installed", "old", "1.0.0",
                  "[[option]]\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"integer\"\ndefault = 1\nmin = 0\nmax = "
                  "4\n");
    // Feature-style package: a requires b (mode = fast), b requires a,
    // c requires b; lo <= hi on feature "range".
    write_package(root, "installed", "feat", "1.0.0",
                  feature("a") + feature("b") + feature("c") + feature("range", true) + choice_option("b", "mode") +
                      int_option("range", "lo", 1) + int_option("range", "hi", 2) + requires_rule("a", "b", "mode", "fast") +
                      requires_rule("b", "a") + requires_rule("c", "b") +
                      "[[constraint]]\nfeature = \"range\"\nkind = \"ordered_integer\"\ndirection = "
                      "\"nondecreasing\"\noptions = [\"lo\", \"hi\"]\n");
    // The two versions give main different defaults, so a test can tell which one answered. As
    // text "1.10.0" sorts before "1.9.0", so picking the newest also requires a numeric
    // comparison.
    write_package(root, "installed", "multi", "1.9.0", feature("main"));
    write_package(root, "installed", "multi", "1.10.0", feature("main", true));
    // The scan comes after every write_package call, so the catalogue contains all the packages.
    m = plan_test::scanned(root);
  }
  // Declared before m, so the folder is destroyed after the manager that refers to it.
  disc_builder::TempDir dir;
  // Starts with an empty root only because the member needs a value; SetUp replaces it with the
  // scanned manager.
  ModPackageManager m{""};
};

TEST_F(SelectionFixture, SettersRefuseWithTheirMessages) {
  struct Case {
    const char* name;
    // The table's generic lambdas are bound to these exact parameter types when they are stored
    // here.
    std::function<bool(ModPackageManager&, std::string*)> call;
    const char* message;
  };
  // Each call breaks one rule. The value 5 is above speed's maximum of 4. "07" is refused although
  // it reads as 7, so the text form matters as well as the number. In "order broken", 5 is valid
  // for lo alone but exceeds hi's default of 2. "legacy" is no feature name that callers may use
  // on a package without features.
  const Case cases[] = {
      {"enable unknown", [](auto& m, auto* e) { return m.set_enabled("nope", true, e); }, "package is not installed"},
      {"enable feature-style", [](auto& m, auto* e) { return m.set_enabled("feat", true, e); },
       "feature-style packages must be enabled per feature"},
      {"select missing", [](auto& m, auto* e) { return m.select_version("multi", "2.0.0", e); },
       "package version is not installed"},
      {"option of feature-style", [](auto& m, auto* e) { return m.set_option("feat", "lo", "1", e); },
       "feature-style package options must name a feature"},
      {"unknown legacy option", [](auto& m, auto* e) { return m.set_option("old", "nope", "1", e); },
       "unknown package option"},
      {"bad legacy value", [](auto& m, auto* e) { return m.set_option("old", "speed", "5", e); },
       "invalid option value"},
      {"unknown feature", [](auto& m, auto* e) { return m.set_feature_enabled("feat", "zz", true, e); },
       "unknown package feature"},
      {"legacy feature", [](auto& m, auto* e) { return m.set_feature_enabled("old", "legacy", true, e); },
       "unknown package feature"},
      {"unknown feature option", [](auto& m, auto* e) { return m.set_feature_option("feat", "a", "lo", "1", e); },
       "unknown feature option"},
      {"bad feature value", [](auto& m, auto* e) { return m.set_feature_option("feat", "range", "lo", "07", e); },
       "invalid feature option value"},
      {"order broken", [](auto& m, auto* e) { return m.set_feature_option("feat", "range", "lo", "5", e); },
       "feat/range: lo label must be less than or equal to hi label"},
      {"unknown resource", [](auto& m, auto* e) { return m.set_feature_resource_path("feat", "a", "r", "/", e); },
       "unknown feature resource"},
  };
  for (const Case& c : cases) {
    // All cases share one manager, so the selections are copied before each call to show what that
    // call changed.
    const auto before = m.selections;
    std::string error;
    EXPECT_FALSE(c.call(m, &error)) << c.name;
    EXPECT_EQ(error, c.message) << c.name;
    if (before.count("feat") == 0) m.selections.erase("feat");  // the refused setters' empty entry
    EXPECT_EQ(m.selections.size(), before.size()) << c.name;
  }
  // A refused constraint leaves an empty entry behind.
  EXPECT_FALSE(m.set_feature_option("feat", "range", "lo", "5", nullptr));
  // The count is checked first because operator[] on the next line would create the entry itself
  // and hide its absence.
  ASSERT_EQ(m.selections.count("feat"), 1u);
  EXPECT_TRUE(m.selections["feat"].features.empty());
  EXPECT_TRUE(m.set_option("old", "speed", "3", nullptr));
  EXPECT_TRUE(m.set_enabled("old", true, nullptr));
  // Values are stored as text, also for integer options.
  EXPECT_EQ(m.selections["old"].values["speed"], "3");
}

TEST_F(SelectionFixture, RequirementsSwitchFeaturesOnAndOff) {
  EXPECT_FALSE(m.feature_enabled("feat", "a"));
  EXPECT_TRUE(m.feature_enabled("feat", "range")) << "manifest default";
  // "slow" is also the manifest default, but here it is stored as the player's own value, so that
  // the rule has something to overwrite later.
  ASSERT_TRUE(m.set_feature_option("feat", "b", "mode", "slow", nullptr));
  EXPECT_FALSE(m.feature_enabled("feat", "b")) << "a value leaves the feature at its default";
  ASSERT_TRUE(m.set_feature_enabled("feat", "a", true, nullptr));
  // a needs b with mode fast; b needs a back (the cycle stops).
  const ModFeatureSelection& b = m.selections["feat"].features["b"];
  // enabled_set marks the state as an explicit choice that takes the place of the manifest
  // default. Features switched on by a rule get it just like those the player switches on.
  EXPECT_TRUE(b.enabled && b.enabled_set);
  EXPECT_EQ(b.values.at("mode"), "fast") << "the required value replaces the player's";
  EXPECT_TRUE(m.feature_enabled("feat", "a"));
  // c needs b: on as well. Then b's mode goes slow: a (needing fast)
  // drops, b (needing a) drops with it, and c (needing b) last.
  ASSERT_TRUE(m.set_feature_enabled("feat", "c", true, nullptr));
  // The setter does not refuse a value that breaks another feature's rule. It accepts the change
  // and switches off what depended on the old value, repeating until no further feature falls.
  ASSERT_TRUE(m.set_feature_option("feat", "b", "mode", "slow", nullptr));
  EXPECT_FALSE(m.feature_enabled("feat", "a"));
  EXPECT_FALSE(m.feature_enabled("feat", "b"));
  EXPECT_FALSE(m.feature_enabled("feat", "c"));
  // The dropped feature is recorded as explicitly off, so its state no longer comes from the
  // manifest.
  EXPECT_TRUE(m.selections["feat"].features["a"].enabled_set);
  // A rule whose feature is off never fails.
  ASSERT_TRUE(m.set_feature_enabled("feat", "range", false, nullptr));
  // lo becomes 50 while hi is still 2. That is accepted only because the range feature was
  // switched off first.
  EXPECT_TRUE(m.set_feature_option("feat", "range", "lo", "50", nullptr));
  std::string error;
  // Switching the feature on brings the rule back into force, so the error appears here and not
  // when the value was stored.
  EXPECT_FALSE(m.set_feature_enabled("feat", "range", true, &error));
  EXPECT_EQ(error, "feat/range: lo label must be less than or equal to hi label");
  EXPECT_FALSE(m.feature_enabled("feat", "range")) << "refused whole";
}

TEST_F(SelectionFixture, QueriesOnTheNewestVersionAndDormantSelections) {
  // Without a stored selection the highest installed version answers, and 1.10.0 counts as higher
  // than 1.9.0.
  EXPECT_EQ(m.selected_package("multi")->version, "1.10.0");
  EXPECT_TRUE(m.feature_enabled("multi", "main"));
  ASSERT_TRUE(m.select_version("multi", "1.9.0", nullptr));
  // Nothing was stored for the feature itself, so its state follows the default of the version now
  // selected.
  EXPECT_FALSE(m.feature_enabled("multi", "main"));
  // The id has no installed package. Its selection is kept and listed as dormant instead of being
  // discarded.
  m.selections["gone"] = {};
  EXPECT_EQ(m.dormant_selections(), std::vector<std::string>{"gone"});
  // With no stored value the manifest's default is returned. An unknown package gives an empty
  // string and no error.
  EXPECT_EQ(m.feature_option_value("feat", "b", "mode"), "slow");
  EXPECT_EQ(m.feature_option_value("nope", "b", "mode"), "");
  ModResolution plan;
  plan.selections["feat"].features["b"].values["mode"] = "fast";
  // This overload reads the selections held in the plan. The manager stores nothing for b, so
  // "fast" can only have come from the plan.
  EXPECT_EQ(m.feature_option_value(plan, "feat", "b", "mode"), "fast");
}

TEST(Selection, RequirementsBetweenPackagesChainAndReportOnce) {
  disc_builder::TempDir dir;
  const fs::path root = dir.path();
  // z/x requires m/y; m/y requires a/w; a/w is missing on purpose in one case.
  write_package(root, "installed", "z", "1.0.0",
                feature("x", true) +
                    "[[requirement]]\nfeature = \"x\"\npackage = \"m\"\nversion = \"^1.0.0\"\nrequires_feature = \"y\"\n"
                    "[[requirement]]\nfeature = \"x\"\npackage = \"ghost\"\nrequires_feature = \"q\"\n"
                    "[[requirement]]\nfeature = \"x\"\npackage = \"m\"\nversion = \"^2.0.0\"\nrequires_feature = \"y2\"\n");
  // y and y2 are off by default, so they can only come on because z asks for them.
  write_package(root, "installed", "m", "1.0.0",
                feature("y") + feature("y2") +
                    "[[requirement]]\nfeature = \"y\"\npackage = \"a\"\nrequires_feature = \"w\"\n");
  // "other" is on by its own default. It is there to be told apart from w, which is on only
  // because m/y requires it.
  write_package(root, "installed", "a", "1.0.0", feature("w") + feature("other", true));
  ModPackageManager m = plan_test::scanned(root);
  std::vector<ModResolution::ImplicitFeature> implicit;
  std::vector<ModResolution::Diagnostic> diagnostics;
  std::vector<std::string> errors;
  const auto eff = m.effective_selections(&implicit, &diagnostics, &errors);
  // The chain takes more than one step: z/x brings in m/y, and only then does m/y's own
  // requirement bring in a/w. y2 is not switched on, because m 1.0.0 does not satisfy ^2.0.0.
  ASSERT_EQ(implicit.size(), 2u);
  EXPECT_EQ(implicit[0].package_id, "m");
  EXPECT_EQ(implicit[0].feature_id, "y");
  EXPECT_EQ(implicit[0].required_by_package_id, "z");
  EXPECT_EQ(implicit[1].package_id, "a");
  // The direct requirer is recorded, so w is attributed to m and not to z, where the chain began.
  EXPECT_EQ(implicit[1].required_by_package_id, "m");
  EXPECT_TRUE(eff.at("a").features.at("w").enabled);
  ASSERT_EQ(errors.size(), 2u) << "each unmet requirement once, however many passes";
  EXPECT_EQ(errors[0], "z/x requires ghost/q, but package ghost is not in this build's mod catalog");
  EXPECT_EQ(errors[1], "z/x requires m/y2, but m 1.0.0 does not satisfy ^2.0.0");
  // There is one diagnostic for each error, and its resource names the missing package and
  // feature.
  ASSERT_EQ(diagnostics.size(), 2u);
  EXPECT_EQ(diagnostics[0].resource, "requirement:ghost/q");
  EXPECT_TRUE(m.selections.empty()) << "the manager is not changed";
  // This query answers without an earlier call having stored anything. It is true only for
  // features switched on by a requirement, so "other", on by default, gives false.
  EXPECT_TRUE(m.feature_implicitly_enabled("a", "w"));
  EXPECT_FALSE(m.feature_implicitly_enabled("a", "other"));
}

TEST(Selection, ResourcePathsStayInsideThePackage) {
  disc_builder::TempDir dir;
  const fs::path root = dir.path();
  // The returned path is the package's own folder, where the default files are created next. The
  // manifest's relative defaults are resolved against it.
  const fs::path pkg = write_package(
      root, "installed", "r", "1.0.0",
      feature("main", true) +
          "[[resource]]\nfeature = \"main\"\nid = \"inside\"\nlabel = \"In\"\ndefault = \"data/in.bin\"\n"
          "[[resource]]\nfeature = \"main\"\nid = \"link\"\nlabel = \"Link\"\ndefault = \"data/link.bin\"\n"
          "[[resource]]\nfeature = \"main\"\nid = \"dir\"\nlabel = \"Dir\"\nformat = \"directory\"\ndefault = "
          "\"data\"\n");
  fs::create_directories(pkg / "data");
  disc_builder::write_text(pkg / "data" / "in.bin", "x");
  disc_builder::write_text(dir / "outside.bin", "x");
  // By its text the link lies inside the package, but its target is outside. The empty result
  // below shows that links are followed before the location is judged.
  fs::create_symlink(dir / "outside.bin", pkg / "data" / "link.bin");
  ModPackageManager m = plan_test::scanned(root);
  EXPECT_EQ(m.feature_resource_path("r", "main", "inside"), pkg / "data/in.bin");
  EXPECT_EQ(m.feature_resource_path("r", "main", "link"), fs::path()) << "a link out of the package";
  EXPECT_EQ(m.feature_resource_path("r", "main", "dir"), pkg / "data");
  std::string error;
  // The setter checks the disk at the moment of the call: the path must exist and be of the kind
  // the resource's format asks for.
  EXPECT_FALSE(m.set_feature_resource_path("r", "main", "inside", dir / "missing.bin", &error));
  EXPECT_EQ(error, "selected resource path is not a file");
  EXPECT_FALSE(m.set_feature_resource_path("r", "main", "dir", dir / "outside.bin", &error));
  EXPECT_EQ(error, "selected resource path is not a directory");
  EXPECT_FALSE(m.set_feature_resource_path("r", "main", "dir", "", &error));
  EXPECT_EQ(error, "resource path is empty");
  // Only manifest defaults have to stay inside the package. A path the player binds may lie
  // elsewhere.
  ASSERT_TRUE(m.set_feature_resource_path("r", "main", "inside", dir / "outside.bin", nullptr));
  EXPECT_EQ(m.feature_resource_path("r", "main", "inside"), dir / "outside.bin");
  // A bound file that went missing is returned as stored.
  m.selections["r"].features["main"].resources["inside"] = (dir / "gone.bin").string();
  // The existence check belongs to the setter. A caller of this query must be ready for a path
  // that no longer leads to a file.
  EXPECT_EQ(m.feature_resource_path("r", "main", "inside"), dir / "gone.bin");
}

}  // namespace
