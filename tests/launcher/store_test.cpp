// The launcher settings store, write_atomic and trim; the records and the
// back stack.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>

#include "launcher/kr_launcher.h"
#include "tests/support/disc_builder.h"

namespace {

using disc_builder::TempDir;
namespace fs = std::filesystem;

std::string slurp(const fs::path& p) { return kr::read_text(p); }

// One launcher.ini and the value that a single key must have once it is loaded. With a null file
// the path is set but nothing exists there.
struct StoreCase {
  const char* file;       // contents of launcher.ini (nullptr: no file)
  const char* key;
  const char* value;      // expected get()
};

TEST(LauncherStore, ReadsLinesOverTheDefaults) {
  // A line splits at its first equals sign, so "name = a = b" gives the key "name" and the value
  // "a = b". Both halves lose surrounding spaces, tabs and a carriage return. Lines without an
  // equals sign are dropped, which is how the header line passes; a leading # has no meaning of
  // its own, so "#x = 1" sets the key "#x". The last duplicate wins, an empty key is kept, and
  // keys are case-sensitive, so "Rewind" leaves "rewind" at its default.
  const StoreCase cases[] = {
      {nullptr, "share_events", "ask"},
      {nullptr, "language", ""},
      {nullptr, "hd_auto", ""},
      {nullptr, "rewind", "true"},
      {"  rewind=false \r\n", "rewind", "false"},
      {"name = a = b\n", "name", "a = b"},
      {"no equals sign here\nnone either", "rewind", "true"},
      {"# Korvalen launcher settings (written by the game's launcher)\nvsync = off\n", "vsync", "off"},
      {"#x = 1\n", "#x", "1"},
      {"vsync = off\nvsync = adaptive\n", "vsync", "adaptive"},
      {"\tlanguage\t=\tfr\t\n", "language", "fr"},
      {"=orphan\n", "", "orphan"},
      {"slot_name.3 = Boss", "slot_name.3", "Boss"},
      {"Rewind = false\n", "rewind", "true"},
  };
  for (const StoreCase& c : cases) {
    TempDir dir;
    kr::Store s;
    s.path = dir / "launcher.ini";
    if (c.file) disc_builder::write_text(s.path, c.file);
    s.load();
    EXPECT_EQ(s.get(c.key), c.value) << (c.file ? c.file : "(no file)");
    // The 38 table keys are present whatever the file held; other keys come on top, hence "at
    // least".
    EXPECT_EQ(s.values.size() >= 38, true);
  }
  // With no path set, load() still fills in the defaults, and a key that does not exist reads as
  // false.
  kr::Store s;
  s.load();
  EXPECT_TRUE(s.b("rewind"));
  EXPECT_FALSE(s.b("scanlines"));
  EXPECT_FALSE(s.b("absent"));
}

TEST(LauncherStore, LoadResetsTableKeysButKeepsOthers) {
  TempDir dir;
  kr::Store s;
  s.path = dir / "launcher.ini";
  s.values["vsync"] = "off";
  s.values["volume"] = "80";
  // No file exists, so "on" comes from the table alone; volume survives because load() does not
  // clear the map first.
  s.load();
  EXPECT_EQ(s.get("vsync"), "on");
  EXPECT_EQ(s.get("volume"), "80");
}

TEST(LauncherStore, SaveWritesTheExactFile) {
  TempDir dir;
  kr::Store s;
  s.path = dir / "launcher.ini";
  disc_builder::write_text(s.path, "zz_custom = kept\nlanguage = de\n");
  s.load();
  s.save();
  std::string want = "# Korvalen launcher settings (written by the game's launcher)\n";
  // The map puts the expected lines in key order, the order save() must write. The file's own
  // values go in last, over the defaults.
  std::map<std::string, std::string> all;
  for (const kr::Setting& row : kr::kSettings) all[row.key] = row.def;
  all["zz_custom"] = "kept";
  all["language"] = "de";
  for (const auto& [k, v] : all) want += k + " = " + v + "\n";
  EXPECT_EQ(slurp(s.path), want);
  const std::string text = slurp(s.path);
  // The header line is skipped; the next line is 12 + 3 + 5 characters and a newline, 21 in all.
  EXPECT_EQ(text.substr(text.find('\n') + 1, 21), "antialiasing = false\n");
  EXPECT_FALSE(fs::exists(dir / "launcher.ini.tmp"));
  // Read back, the file gives the same map.
  kr::Store again;
  again.path = s.path;
  again.load();
  EXPECT_EQ(again.values, s.values);
}

TEST(LauncherStore, SettingsTableHasItsRows) {
  EXPECT_STREQ(kr::kSettings[0].key, "internal_resolution");
  EXPECT_STREQ(kr::kSettings[37].key, "install_id");
  EXPECT_STREQ(kr::kSettings[9].type, "f");
  // The set counts distinct keys, so a repeated key cannot pass as a new row.
  std::set<std::string> keys;
  for (const kr::Setting& row : kr::kSettings) keys.insert(row.key);
  EXPECT_EQ(keys.size(), 38u);
}

TEST(LauncherStore, WriteAtomicCreatesMissingFolders) {
  TempDir dir;
  const fs::path p = dir / "a" / "b" / "launcher.ini";
  kr::write_atomic(p, "x = 1\n");
  EXPECT_EQ(slurp(p), "x = 1\n");
  // The second write meets an existing file and must replace its content, not append to it.
  kr::write_atomic(p, "x = 2\n");
  EXPECT_EQ(slurp(p), "x = 2\n");
  EXPECT_FALSE(fs::exists(p.string() + ".tmp"));
}

TEST(LauncherStore, WriteAtomicIntoAReadOnlyFolderChangesNothing) {
  TempDir dir;
  fs::path ro = dir / "ro";
  fs::create_directory(ro);
  disc_builder::write_text(ro / "launcher.ini", "old\n");
  ::chmod(ro.c_str(), 0555);
  // Root writes through permission bits; sysfs refuses new files to anyone.
  const bool root = ::geteuid() == 0;
  const fs::path target = root ? fs::path("/sys/kernel/launcher.ini") : ro / "launcher.ini";
  // The call reports nothing that is checked here, so failure shows only in the old content and
  // the absent temporary file.
  kr::write_atomic(target, "new\n");
  if (root) {
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(target.string() + ".tmp"));
  } else {
    EXPECT_EQ(slurp(target), "old\n");
    EXPECT_FALSE(fs::exists(target.string() + ".tmp"));
  }
  // A folder that is a file: nothing is written, nothing left behind.
  disc_builder::write_text(dir / "file", "f");
  kr::write_atomic(dir / "file" / "launcher.ini", "x\n");
  EXPECT_EQ(slurp(dir / "file"), "f");
  ::chmod(ro.c_str(), 0755);
}

TEST(LauncherStore, ReadTextStopsAtItsLimit) {
  TempDir dir;
  disc_builder::write_text(dir / "f", std::string(200000, 'x'));
  EXPECT_EQ(kr::read_text(dir / "f").size(), 200000u);
  EXPECT_EQ(kr::read_text(dir / "f", 70000).size(), 70000u);
  // A limit of 0 means no bytes, not "unlimited". A missing file and a folder both read as empty
  // text.
  EXPECT_EQ(kr::read_text(dir / "f", 0).size(), 0u);
  EXPECT_EQ(kr::read_text(dir / "missing"), "");
  EXPECT_EQ(kr::read_text(dir.path()), "");
}

TEST(LauncherStore, Trim) {
  EXPECT_EQ(kr::trim(" \t\r\nab c\n\r\t "), "ab c");
  EXPECT_EQ(kr::trim(" \t\r\n"), "");
  EXPECT_EQ(kr::trim(""), "");
  // Only space, tab, carriage return and newline are trimmed; a vertical tab stays.
  EXPECT_EQ(kr::trim("\vx\v"), "\vx\v");
}

// Records the last key it receives, so the test can see which key the inherited swipe() and
// long_press() pass on to key().
struct Dummy : kr::Screen {
  int keys = 0;
  kr::Key last = kr::Key::None;
  void render(kr::App&) override {}
  void key(kr::App&, kr::Key k) override {
    ++keys;
    last = k;
  }
};

TEST(LauncherRecords, DefaultsAndBackStack) {
  kr::App app;
  EXPECT_EQ(app.release, "SCES-04471");
  EXPECT_EQ(app.stage_w, 320.0f);
  EXPECT_EQ(app.stage_x, 0.0f);
  EXPECT_EQ(app.screen, nullptr);
  EXPECT_TRUE(app.home.empty());
  Dummy menu, options;
  // Going back with an empty stack leaves the current screen alone, here null and further down the
  // menu. The first go() pushes nothing, as there is no screen to return to; the second pushes the
  // menu.
  app.back();
  EXPECT_EQ(app.screen, nullptr);
  app.go(&menu);
  EXPECT_TRUE(app.stack.empty());
  app.go(&options);
  ASSERT_EQ(app.stack.size(), 1u);
  app.back();
  EXPECT_EQ(app.screen, &menu);
  EXPECT_TRUE(app.stack.empty());
  app.back();
  EXPECT_EQ(app.screen, &menu);
  EXPECT_EQ(int(kr::Key::Delete), 7);
  menu.swipe(app, 1);
  EXPECT_EQ(menu.last, kr::Key::Right);
  menu.swipe(app, 0);
  EXPECT_EQ(menu.last, kr::Key::Left);
  menu.long_press(app);
  EXPECT_EQ(menu.last, kr::Key::Delete);
}

}  // namespace
