// "state.toml": the reader's table of accepted and refused files, the
// writer's exact bytes, round trips of awkward ids and texts, and failed
// loads and saves that leave the file as it was.
#include <gtest/gtest.h>

#include <filesystem>

#include "mods/mod_packages.h"
#include "tests/mods_plan/plan_test_util.h"

namespace fs = std::filesystem;
using namespace VelkarionV4;
using plan_test::feature;
using plan_test::write_package;

namespace {

// Returns the raw content, line ends and control characters included, so the comparisons in this
// file are byte for byte.
std::string read_text(const fs::path& p) {
  const disc_builder::Bytes b = disc_builder::read_file(p);
  return std::string(b.begin(), b.end());
}

TEST(StateFile, LoadTable) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: loads
  };
  // All 97 characters are permitted ones, so only the length can be the reason for the refusal.
  const std::string long_id(97, 'a');
  // Versions 1 and 2 load, and their neighbours 0 and 3 are refused. In a version 1 file the
  // feature table is skipped, not rejected. A package table needs nothing but its id. Option
  // values may be strings, booleans or integers, but a float counts as not scalar here. Ids of
  // packages, features, resources and sources are all refused when they contain an upper-case
  // letter.
  const Case cases[] = {
      {"version only", "format_version = 2\n", ""},
      {"launcher form", "format_version = 2\n[[package]]\nid = \"a\"\n[[package]]\nid = \"b\"\n", ""},
      {"version 1 skips features",
       "format_version = 1\n[[package]]\nid = \"a\"\n[[feature]]\npackage_id = \"z\"\nid = \"f\"\nenabled = true\n", ""},
      {"version 3", "format_version = 3\n", "unsupported state format_version"},
      {"version 0", "format_version = 0\n", "unsupported state format_version"},
      {"bad source key", "format_version = 2\n[sources]\nBad = \"/x\"\n", "invalid shared source binding"},
      {"source not a string", "format_version = 2\n[sources]\ndisc = 3\n", "invalid shared source binding"},
      {"long id", "format_version = 2\n[[package]]\nid = \"" + long_id + "\"\n", "invalid state package id"},
      {"dot id", "format_version = 2\n[[package]]\nid = \".a\"\n", "invalid state package id"},
      {"upper id", "format_version = 2\n[[package]]\nid = \"aB\"\n", "invalid state package id"},
      {"float value", "format_version = 2\n[[package]]\nid = \"a\"\nvalues = { x = 1.5 }\n",
       "state option values must be scalar"},
      {"feature identity", "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"F\"\nenabled = true\n",
       "invalid state feature identity"},
      {"feature value array",
       "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\nvalues = { x = [1] }\n",
       "state feature option values must be scalar"},
      {"resource id",
       "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\nresources = { X = \"/p\" }\n",
       "invalid state feature resource id"},
      {"resource path type",
       "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\nresources = { x = 1 }\n",
       "state feature resource paths must be strings"},
  };
  for (const Case& c : cases) {
    disc_builder::TempDir dir;
    disc_builder::write_text(dir / "state.toml", c.text);
    // No scan is made, so loading the state does not depend on which packages are installed.
    ModPackageManager m(dir.path());
    std::string error;
    EXPECT_EQ(m.load_state(&error), c.error.empty()) << c.name << ": " << error;
    if (!c.error.empty()) {
      // Every message starts with the full path of the file, so it can be shown without further
      // context.
      EXPECT_EQ(error, (dir / "state.toml").string() + ": " + c.error) << c.name;
    }
    EXPECT_EQ(read_text(dir / "state.toml"), c.text) << "a load never rewrites the file";
  }
  // The TOML library's own messages: a missing key, a syntax error.
  for (const char* text : {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\n", "format_version = [\n"}) {
    // The first text lacks the feature's enabled key, which has no default. The wording after the
    // path belongs to the TOML library, so only the prefix is compared: rfind from position 0
    // finds a match at the very start or none.
    disc_builder::TempDir dir;
    disc_builder::write_text(dir / "state.toml", text);
    ModPackageManager m(dir.path());
    std::string error;
    EXPECT_FALSE(m.load_state(&error)) << text;
    EXPECT_EQ(error.rfind((dir / "state.toml").string() + ": ", 0), 0u) << error;
  }
}

TEST(StateFile, LoadedValues) {
  disc_builder::TempDir dir;
  disc_builder::write_text(dir / "state.toml",
                           "format_version = 2\n"
                           "[sources]\ndisc = \"/discs/a.cue\"\n"
                           "[[package]]\nid = \"a\"\nenabled = true\nversion = \"1.0.0\"\nvalues = { t = true, n = 7, "
                           "m = -3, s = \"x\" }\n"
                           "[[package]]\nid = \"a\"\nversion = \"2.0.0\"\n"
                           "[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = false\n"
                           "[[feature]]\npackage_id = \"nosel\"\nid = \"g\"\nenabled = true\nresources = { r = \"/p\" "
                           "}\n");
  ModPackageManager m(dir.path());
  // Loading replaces the selections and does not merge into them, so this entry has to be gone
  // afterwards.
  m.selections["stale"] = {};
  std::string error;
  ASSERT_TRUE(m.load_state(&error)) << error;
  EXPECT_EQ(m.source_bindings.at("disc"), "/discs/a.cue");
  // The two are "a" and "nosel". The latter has no package table; its feature table alone creates
  // the entry.
  ASSERT_EQ(m.selections.size(), 2u);
  const ModSelection& a = m.selections.at("a");
  EXPECT_EQ(a.version, "2.0.0") << "the second [[package]] wins whole";
  // The second table does not mention enabled or values, so both fall back to their defaults.
  // Nothing survives from the first table with the same id.
  EXPECT_FALSE(a.enabled);
  EXPECT_TRUE(a.values.empty());
  // The file says enabled = false, and that counts as an explicit choice just as true would.
  EXPECT_TRUE(a.features.at("f").enabled_set);
  EXPECT_EQ(m.selections.at("nosel").features.at("g").resources.at("r"), "/p");
  // Without a file: empty, true.
  fs::remove(dir / "state.toml");
  // A missing file is the normal first start and no error. Both maps are emptied, so nothing from
  // the earlier load remains.
  EXPECT_TRUE(m.load_state(&error));
  EXPECT_TRUE(m.selections.empty() && m.source_bindings.empty());
}

TEST(StateFile, SaveWritesExactBytesThatReadBack) {
  disc_builder::TempDir dir;
  const fs::path root = dir.path();
  ModPackageManager empty(root);
  // Even with nothing to store a file is written, holding only the version line that the reader
  // checks.
  ASSERT_TRUE(empty.save_state(nullptr));
  EXPECT_EQ(read_text(root / "state.toml"), "format_version = 2\n");

  write_package(root, "installed", "old", "1.0.0",
                "[[option]]\nid = \"speed\"\nlabel = \"S\"\ntype = \"integer\"\ndefault = 1\nmin = 0\nmax = 4\n");
  write_package(root, "installed", "feat", "1.0.0", feature("main", true) + feature("off"));
  ModPackageManager m = plan_test::scanned(root);
  // The path contains quotes and a backslash, both of which must be escaped to survive the round
  // trip.
  m.source_bindings["disc.src"] = "/discs/\"a\"\\b.cue";
  m.selections["old"].enabled = true;
  m.selections["old"].values["speed"] = "3";
  m.selections["feat"].version = "1.0.0";
  m.selections["feat"].features["main"].values["opt.with.dots"] = "line\nfeed\x01";
  m.selections["feat"].features["main"].resources["res.dotted"] = "/p/q";
  m.selections["feat"].features["off"].enabled = true;  // not set: the manifest default (false) is written
  m.selections["gone"].enabled = true;                  // not in the catalogue: only its id
  std::string error;
  ASSERT_TRUE(m.save_state(&error)) << error;
  // Packages come first, in id order, and then the features. "feat" has no enabled line because
  // its state lives in its features. main was never set explicitly, yet its manifest default,
  // true, is written out. A [package.values] table belongs to the last [[package]] above it, so
  // the order of the blocks carries meaning.
  EXPECT_EQ(read_text(root / "state.toml"),
            "format_version = 2\n"
            "\n[sources]\n\"disc.src\" = \"/discs/\\\"a\\\"\\\\b.cue\"\n"
            "\n[[package]]\nid = \"feat\"\nversion = \"1.0.0\"\n"
            "\n[[package]]\nid = \"gone\"\n"
            "\n[[package]]\nid = \"old\"\nenabled = true\n[package.values]\n\"speed\" = \"3\"\n"
            "\n[[feature]]\npackage_id = \"feat\"\nid = \"main\"\nenabled = true\n"
            "[feature.values]\n\"opt.with.dots\" = \"line\\nfeed\\u0001\"\n"
            "[feature.resources]\n\"res.dotted\" = \"/p/q\"\n"
            "\n[[feature]]\npackage_id = \"feat\"\nid = \"off\"\nenabled = false\n");
  // The text goes to a temporary file that is then renamed over the real one, so no leftover
  // remains after success.
  EXPECT_FALSE(fs::exists(root / "state.toml.tmp"));

  ModPackageManager back(root);
  ASSERT_TRUE(back.load_state(&error)) << error;
  EXPECT_EQ(back.source_bindings.at("disc.src"), "/discs/\"a\"\\b.cue");
  EXPECT_EQ(back.selections.at("feat").features.at("main").values.at("opt.with.dots"), "line\nfeed\x01");
  EXPECT_EQ(back.selections.at("feat").features.at("main").resources.at("res.dotted"), "/p/q");
  // A round trip is not neutral here: off was saved with its manifest default, and after loading
  // that default counts as an explicit choice.
  EXPECT_TRUE(back.selections.at("feat").features.at("off").enabled_set);
  EXPECT_FALSE(back.selections.at("feat").features.at("off").enabled);
  EXPECT_FALSE(back.selections.at("gone").enabled) << "a package outside the catalogue keeps only its id";
  EXPECT_EQ(back.selections.at("old").values.at("speed"), "3");
}

TEST(StateFile, FailedSavesLeaveTheFileAlone) {
  disc_builder::TempDir dir;
  const fs::path root = dir.path();
  const std::string old = "format_version = 2\n\n[[package]]\nid = \"keep\"\n";
  disc_builder::write_text(root / "state.toml", old);
  ModPackageManager m(root);
  m.selections["new"] = {};
  // The temporary name is taken by a folder: nothing can be written.
  fs::create_directories(root / "state.toml.tmp" / "x");
  // With a folder in the way the write fails before the real file is touched, so the old text is
  // still complete.
  std::string error;
  EXPECT_FALSE(m.save_state(&error));
  EXPECT_EQ(error, "cannot write " + (root / "state.toml.tmp").string());
  EXPECT_EQ(read_text(root / "state.toml"), old);
  fs::remove_all(root / "state.toml.tmp");
  // The final name cannot be replaced: one rename, and what stood there stays.
  fs::remove(root / "state.toml");
  // The folder is not empty, so renaming a file onto it fails. Only the fixed start of the message
  // is compared, as the rest comes from the system.
  fs::create_directories(root / "state.toml" / "keep");
  EXPECT_FALSE(m.save_state(&error));
  EXPECT_EQ(error.rfind("cannot publish state: ", 0), 0u) << error;
  EXPECT_TRUE(fs::exists(root / "state.toml" / "keep"));
  // A failed publish leaves the temporary file behind with the new state in it. The next step
  // relies on that file being there.
  EXPECT_TRUE(fs::exists(root / "state.toml.tmp"));
  // A mods root that cannot be made.
  ModPackageManager blocked(root / "state.toml.tmp" / "sub");
  // The root would lie below state.toml.tmp, now a regular file, so its folder cannot be created.
  EXPECT_FALSE(blocked.save_state(&error));
  EXPECT_EQ(error.rfind("cannot create mods directory: ", 0), 0u) << error;
}

TEST(StateFile, QuoteToml) {
  // A tab is copied as it is, since TOML allows it inside a basic string, while line feed and
  // carriage return get their short escapes.
  EXPECT_EQ(quote_toml("a\"b\\c\nd\te\r"), "\"a\\\"b\\\\c\\nd\te\\r\"");
  EXPECT_EQ(quote_toml(std::string("\x01\x1f\x7f", 3)), "\"\\u0001\\u001F\\u007F\"");
  // Empty text still produces the pair of quotes, so the key written before it always has a value.
  EXPECT_EQ(quote_toml(""), "\"\"");
}

}  // namespace
