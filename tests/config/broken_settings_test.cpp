// Broken settings files moved aside: every different breakage is kept once,
// an identical one is never copied again, and with every older slot taken
// the file stays where it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/broken_settings.h"
#include "tests/config/config_test_util.h"

namespace fs = std::filesystem;

namespace {

struct Step {
  std::string content;    // the broken settings.toml of this start
  std::string moved_to;   // suffix of the name its content is kept under, "" when it stayed
  bool full;
  std::vector<std::pair<std::string, std::string>> kept;  // suffix and content of every kept copy afterwards
};

void run_steps(const std::vector<Step>& steps) {
  velk_test::TempDir dir;
  const fs::path file = dir.path() / "settings.toml";
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE("start " + std::to_string(i + 1));
    dir.write("settings.toml", s.content);
    fs::path where;
    bool full = true;
    const bool moved = VelkarionV4::move_broken_settings(file, &where, &full);
    EXPECT_EQ(moved, !s.moved_to.empty());
    EXPECT_EQ(full, s.full);
    EXPECT_EQ(where, s.moved_to.empty() ? file : fs::path(file.string() + s.moved_to));
    EXPECT_EQ(fs::exists(file), s.moved_to.empty());
    size_t copies = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      if (e.path().filename().string().rfind("settings.toml.bad", 0) == 0) ++copies;
    }
    EXPECT_EQ(copies, s.kept.size());
    for (const auto& [suffix, content] : s.kept) {
      EXPECT_EQ(velk_test::read_file(file.string() + suffix), content) << suffix;
    }
    if (s.moved_to.empty()) fs::remove(file);
  }
}

TEST(BrokenSettings, EveryDifferentBreakageIsKeptOnce) {
  run_steps({
      {"A", ".bad", false, {{".bad", "A"}}},
      {"A", ".bad", false, {{".bad", "A"}}},
      {"B", ".bad", false, {{".bad", "B"}, {".bad.1", "A"}}},
      {"C", ".bad", false, {{".bad", "C"}, {".bad.1", "A"}, {".bad.2", "B"}}},
      // Equal to the newest: nothing added.
      {"C", ".bad", false, {{".bad", "C"}, {".bad.1", "A"}, {".bad.2", "B"}}},
      // Equal to an older one: that copy names it and the file goes.
      {"A", ".bad.1", false, {{".bad", "C"}, {".bad.1", "A"}, {".bad.2", "B"}}},
      {"D", ".bad", false, {{".bad", "D"}, {".bad.1", "A"}, {".bad.2", "B"}, {".bad.3", "C"}}},
  });
}

TEST(BrokenSettings, AGapIsFilledAndAFullSetLeavesTheFile) {
  velk_test::TempDir dir;
  const fs::path file = dir.path() / "settings.toml";
  dir.write("settings.toml.bad", "newest");
  for (int n = 1; n <= VelkarionV4::kBrokenSettingsGenerations; ++n) {
    if (n != 4) dir.write("settings.toml.bad." + std::to_string(n), "old " + std::to_string(n));
  }
  dir.write("settings.toml", "latest");
  fs::path where;
  bool full = true;
  EXPECT_TRUE(VelkarionV4::move_broken_settings(file, &where, &full));
  EXPECT_FALSE(full);
  EXPECT_EQ(velk_test::read_file(file.string() + ".bad.4"), "newest");
  EXPECT_EQ(velk_test::read_file(file.string() + ".bad"), "latest");

  // All nine taken: the next different breakage stays where it is and no
  // kept copy changes.
  dir.write("settings.toml", "one too many");
  EXPECT_FALSE(VelkarionV4::move_broken_settings(file, &where, &full));
  EXPECT_TRUE(full);
  EXPECT_EQ(where, file);
  EXPECT_EQ(velk_test::read_file(file), "one too many");
  EXPECT_EQ(velk_test::read_file(file.string() + ".bad"), "latest");
  EXPECT_EQ(velk_test::read_file(file.string() + ".bad.4"), "newest");
  EXPECT_EQ(velk_test::read_file(file.string() + ".bad.9"), "old 9");
  EXPECT_FALSE(fs::exists(file.string() + ".bad.10"));
}

}  // namespace
