// The game's own mods end to end on a guest program that lays out the
// game's memory map and waits for VBlanks: a package listing the plugins
// is installed, committed and activated, and the program's output and the
// event log show their work. Without the package the output is unchanged.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "tests/guest/runner/guest_runner.h"
#include "tests/mods_plan/plan_test_util.h"
#include "tests/support/disc_builder.h"

namespace fs = std::filesystem;
using namespace VelkarionV4;

namespace {

constexpr const char* kExe = VELK_GAME_TARGET_EXE;
constexpr const char* kStock = "S 00000033\nL 00000001\nN 00000000\nT 00000032\n";

uint32_t entry() {
  const disc_builder::Bytes exe = disc_builder::read_file(kExe);
  return uint32_t(exe[0x10]) | uint32_t(exe[0x11]) << 8 | uint32_t(exe[0x12]) << 16 | uint32_t(exe[0x13]) << 24;
}

// A choice option of feature "main" whose default is value.
std::string option(const std::string& id, const std::string& value) {
  return "[[option]]\nfeature = \"main\"\nid = \"" + id + "\"\nlabel = \"" + id +
         "\"\ntype = \"choice\"\ndefault = \"" + value + "\"\nchoice = [{ value = \"" + value +
         "\", label = \"v\" }]\n";
}

// Runs the program in a temporary working folder; with plugins, under a
// committed plan of one package that lists them.
class GameEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    fs::current_path(dir.path());
  }
  void TearDown() override { fs::current_path(old_); }

  void commit(const std::vector<std::string>& plugins, const std::string& options = "") {
    std::string body = plan_test::feature("main", true);
    for (const std::string& p : plugins) body += "[[plugin]]\nfeature = \"main\"\nid = \"" + p + "\"\n";
    body += options;
    plan_test::write_package(dir / "mods", "installed", "korvalen-test", "1.0.0", body);
    std::string error;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_runtime_initialize((dir / "mods").string(), "SCES-04471", entry(), kExe, &error)) << error;
    ASSERT_TRUE(mod_runtime_commit(nullptr, &error, true)) << error;
    mod_runtime_activate_plugins();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(runtime_mods().plan.plugins.size(), plugins.size());
  }
  std::string run() {
    const guest_runner::Result r = guest_runner::run_file(kExe, ~0ull, false);
    EXPECT_EQ(r.exit_code, 0) << r.error;
    return r.output;
  }
  disc_builder::TempDir dir;
  fs::path old_;
};

std::string masked_log(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return std::regex_replace(s.str(), std::regex("\"t\":[0-9]+,"), "\"t\":0,");
}

}  // namespace

TEST_F(GameEndToEnd, WithoutPluginsTheProgramRunsUnchanged) {
  EXPECT_EQ(run(), kStock);
  EXPECT_FALSE(fs::exists(dir / "korvalen_events.jsonl"));
}

TEST_F(GameEndToEnd, ShortcutsLevelSelectNtscSpeedAndTheEventLog) {
  commit({"korvalen.skip-intro", "korvalen.skip-memcard", "korvalen.level-select", "korvalen.ntsc-speed",
          "korvalen.events"},
         option("level", "5"));
  EXPECT_EQ(run(), "S 000000E6\nL 00000005\nN 00000000\nT 0000003C\n");
  std::ifstream golden(VELK_GAME_EVENTS_GOLDEN);
  std::stringstream want;
  want << golden.rdbuf();
  EXPECT_EQ(masked_log(dir / "korvalen_events.jsonl"), want.str());
}

TEST_F(GameEndToEnd, SkipIntroAloneStopsAtTheMemoryCardScreen) {
  commit({"korvalen.skip-intro"});
  EXPECT_EQ(run(), "S 000000E7\nL 00000001\nN 00000000\nT 00000032\n");
}

TEST_F(GameEndToEnd, DirectStartWritesLevelAndLives) {
  commit({"korvalen.skip-intro", "korvalen.direct-start"}, option("level", "3"));
  EXPECT_EQ(run(), "S 00000029\nL 00000002\nN 00000003\nT 00000032\n");
}
