// The catalogue scan over real folders: both trees and their precedence,
// refused manifests, skipped entries, listing failures, the migration of
// the older layout and the developer-channel filter.
#include <gtest/gtest.h>

#include <filesystem>

#include "mods/mod_packages.h"
#include "tests/mods_plan/plan_test_util.h"

namespace fs = std::filesystem;
using namespace VelkarionV4;
using plan_test::feature;
using plan_test::write_package;

namespace {

// A root that is missing and one that exists but holds nothing take the same path: the scan
// succeeds and finds no packages, so a first start without a mods folder is not an error.
TEST(Catalogue, AbsentOrEmptyRootGivesAnEmptyCatalogue) {
  disc_builder::TempDir dir;
  for (const fs::path& root : {dir / "missing", dir.path()}) {
    ModPackageManager m(root);
    // Seeded before the scan, so the last check shows that scan drops the messages of an earlier
    // run instead of adding to them.
    m.ignored_manifests.push_back("stale");
    std::string error;
    EXPECT_TRUE(m.scan(&error)) << error;
    EXPECT_TRUE(m.packages.empty());
    EXPECT_TRUE(m.ignored_manifests.empty());
  }
}

// One scan meets the good and the odd entries together, so the counts below also show that a
// refused or skipped entry does not stop the walk.
TEST(Catalogue, TreesEdgeCasesAndMessages) {
  disc_builder::TempDir dir;
  const fs::path root = dir.path();
  // The same id and version lies in both trees. The scan must keep one entry for it, and the
  // installed copy has to replace the bundled one.
  write_package(root, "bundled", "both", "1.0.0", feature("main"));
  write_package(root, "installed", "both", "1.0.0", feature("main"));
  write_package(root, "bundled", "shipped", "2.0.0", feature("main"));
  // Two versions whose string order and version order disagree: as text "1.10.0" sorts before
  // "1.9.0" because '1' is less than '9', while as a version 1.10.0 is the newer.
  write_package(root, "installed", "multi", "1.9.0", feature("main"));
  write_package(root, "installed", "multi", "1.10.0", feature("main"));
  // Letter case differs from the folder: refused.
  fs::create_directories(root / "installed" / "Case" / "1.0.0");
  disc_builder::write_text(root / "installed" / "Case" / "1.0.0" / "manifest.toml",
                           plan_test::manifest("case", "1.0.0", feature("main")));
  // A dot folder is walked like any other id folder.
  fs::create_directories(root / "installed" / ".hidden" / "1.0.0");
  disc_builder::write_text(root / "installed" / ".hidden" / "1.0.0" / "manifest.toml",
                           plan_test::manifest("other", "1.0.0", feature("main")));
  // Broken manifest: one message, the scan goes on.
  fs::create_directories(root / "installed" / "broken" / "1.0.0");
  disc_builder::write_text(root / "installed" / "broken" / "1.0.0" / "manifest.toml", "format_version = [");
  // Skipped silently: a version folder without a manifest, stray files.
  fs::create_directories(root / "installed" / "empty" / "1.0.0");
  disc_builder::write_text(root / "installed" / "stray.txt", "x");
  disc_builder::write_text(root / "installed" / "multi" / "notes.txt", "x");

  ModPackageManager m = plan_test::scanned(root);
  // The three ids are both, shipped and multi. The size is asserted before the lookups because
  // operator[] adds an empty entry for a key that is absent.
  ASSERT_EQ(m.packages.size(), 3u);
  EXPECT_EQ(m.packages["both"]["1.0.0"].origin, ModPackageOrigin::installed);
  EXPECT_EQ(m.packages["shipped"]["2.0.0"].origin, ModPackageOrigin::bundled);
  EXPECT_EQ(m.packages["both"]["1.0.0"].directory, root / "installed" / "both" / "1.0.0");
  ASSERT_EQ(m.packages["multi"].size(), 2u);
  EXPECT_EQ(m.packages["multi"].begin()->first, "1.10.0") << "string order";
  EXPECT_EQ(find_selected(m.packages, "multi", {})->version, "1.10.0") << "newest by version order";

  ASSERT_EQ(m.ignored_manifests.size(), 3u);
  // Folders are listed in no fixed order, so a sorted copy is compared. By byte value '.' comes
  // before 'C' and 'C' before 'b', which puts .hidden first, Case second and broken last.
  std::vector<std::string> sorted = m.ignored_manifests;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted[0], (root / "installed" / ".hidden" / "1.0.0" / "manifest.toml").string() +
                           ": package path does not match manifest id/version");
  EXPECT_EQ(sorted[1], (root / "installed" / "Case" / "1.0.0" / "manifest.toml").string() +
                           ": package path does not match manifest id/version");
  // rfind with position 0 is a starts-with test. The path prefix is fixed here, and the parser's
  // own wording after it is left open.
  EXPECT_EQ(sorted[2].rfind((root / "installed" / "broken" / "1.0.0" / "manifest.toml").string() + ": ", 0), 0u)
      << sorted[2];
}

TEST(Catalogue, AListingErrorFailsTheScanAfterTheShippedTree) {
  disc_builder::TempDir dir;
  write_package(dir.path(), "bundled", "a", "1.0.0", feature("main"));
  // A plain file where the installed tree belongs makes the listing itself fail, unlike a missing
  // folder, which counts as empty.
  disc_builder::write_text(dir / "installed", "not a folder");
  ModPackageManager m(dir.path());
  std::string error;
  EXPECT_FALSE(m.scan(&error));
  EXPECT_EQ(error.rfind("cannot scan packages: ", 0), 0u) << error;
  EXPECT_EQ(m.packages.count("a"), 1u) << "the shipped tree's entries stay";
}

TEST(Catalogue, LegacyLayoutMigratesIntoTheInstalledTree) {
  disc_builder::TempDir dir;
  const fs::path root = dir.path();
  write_package(root, "packages", "moved", "1.0.0", feature("main"));
  // The extra line makes the two dup manifests differ, so the bundled copy has to win by id and
  // version and not because the contents are equal.
  write_package(root, "packages", "dup", "1.0.0", feature("main", false, "# legacy copy"));
  write_package(root, "bundled", "dup", "1.0.0", feature("main"));
  // A stray file in the old layout must neither be reported nor keep the old folder from being
  // removed.
  disc_builder::write_text(root / "packages" / "stray.txt", "x");
  ModPackageManager m = plan_test::scanned(root);
  EXPECT_TRUE(m.ignored_manifests.empty());
  EXPECT_FALSE(fs::exists(root / "packages"));
  EXPECT_TRUE(fs::exists(root / "installed" / "moved" / "1.0.0" / "manifest.toml"));
  EXPECT_FALSE(fs::exists(root / "installed" / "dup")) << "a shipped copy wins; nothing is copied";
  EXPECT_EQ(m.packages["moved"]["1.0.0"].origin, ModPackageOrigin::installed);
  EXPECT_EQ(m.packages["dup"]["1.0.0"].origin, ModPackageOrigin::bundled);
}

TEST(Catalogue, AFailedMigrationLeavesTheOldFolderAndSaysSo) {
  disc_builder::TempDir dir;
  const fs::path root = dir.path();
  write_package(root, "packages", "moved", "1.0.0", feature("main"));
  // The same obstacle stops two steps: the package cannot be moved into the installed tree, and
  // the scan cannot list that tree afterwards. The migration adds its message to
  // ignored_manifests, while the listing error makes scan return false.
  disc_builder::write_text(root / "installed", "blocks the installed tree");
  ModPackageManager m(root);
  std::string error;
  EXPECT_FALSE(m.scan(&error)) << "the installed tree cannot be listed either";
  ASSERT_EQ(m.ignored_manifests.size(), 1u);
  EXPECT_EQ(m.ignored_manifests[0], (root / "packages").string() + ": could not migrate 1 package version(s) to " +
                                        (root / "installed").string() + "; the old catalog was left in place");
  EXPECT_TRUE(fs::exists(root / "packages" / "moved" / "1.0.0" / "manifest.toml"));
}

TEST(Catalogue, DeveloperFeaturesAreStrippedWhenNotAllowed) {
  disc_builder::TempDir dir;
  const fs::path root = dir.path();
  const std::string dev = feature("dev", true, "channel = \"developer\"");
  // One option belongs to the developer feature and one to the main feature. Stripping a feature
  // must take its options along, or x would be left pointing at a feature that is gone.
  const std::string opt =
      "[[option]]\nfeature = \"dev\"\nid = \"x\"\nlabel = \"X\"\ntype = \"boolean\"\ndefault = \"false\"\n"
      "[[option]]\nfeature = \"main\"\nid = \"y\"\nlabel = \"Y\"\ntype = \"boolean\"\ndefault = \"false\"\n";
  write_package(root, "installed", "mixed", "1.0.0", feature("main") + dev + opt);
  write_package(root, "installed", "devonly", "1.0.0", dev);
  ModPackageManager m(root);
  // The flag has to be set before scan, because the filter works on the catalogue while it is
  // being built.
  m.allow_developer_features = false;
  ASSERT_TRUE(m.scan(nullptr));
  // Once its one feature is stripped nothing is left of devonly, so the whole package disappears,
  // and without a message, since a filtered package is not a broken one.
  EXPECT_EQ(m.packages.count("devonly"), 0u);
  EXPECT_TRUE(m.ignored_manifests.empty());
  const ModPackage& p = m.packages["mixed"]["1.0.0"];
  ASSERT_EQ(p.features.size(), 1u);
  EXPECT_EQ(p.features[0].id, "main");
  ASSERT_EQ(p.options.size(), 1u);
  EXPECT_EQ(p.options[0].id, "y");
  // Allowed (the default): everything stays.
  ModPackageManager all = plan_test::scanned(root);
  EXPECT_EQ(all.packages["mixed"]["1.0.0"].features.size(), 2u);
  EXPECT_EQ(all.packages.count("devonly"), 1u);
}

}  // namespace
