// The program with a mod frame hook that quits through the host control API
// after three frames: an orderly exit with status 0, the exit origin of the
// in-game menu, and the memory cards written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/disc_builder.h"
#include "tests/support/process_runner.h"
#include "tests/support/run_report.h"
#include "tests/support/xvfb_display.h"

namespace fs = std::filesystem;

namespace {

std::string report_string(const std::string& report, const std::string& key) {
  const std::string prefix = "\"" + key + "\": \"";
  const size_t at = report.find(prefix);
  if (at == std::string::npos) return "<missing " + key + ">";
  const size_t from = at + prefix.size();
  return report.substr(from, report.find('"', from) - from);
}

TEST(QuitProgram, FrameHookQuitsThroughTheHostApiOnTheThirdFrame) {
  disc_builder::TempDir dir;
  const fs::path exe = process_runner::place_program(dir.path(), VELKARION_QUIT_HOOK, VELK_BIOS_FILE, "velkarion_quit_hook");
  process_runner::Options options;
  options.cwd = dir.path().string();
  process_runner::clear_start_env(options, {"PSX_POST_LOAD_PROBE"});
  // A hidden window on an empty drive (a headless run without a disc ends
  // at once): the BIOS waits for a disc while the host frames run.
  xvfb::XvfbDisplay display;
  ASSERT_TRUE(display.started()) << display.error();
  process_runner::on_display(options, display.name());
  const auto r =
      process_runner::run({exe.string(), "--hidden-window", "--memcard-dir", dir.path().string()}, options);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("quit hook: frame 3\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("quit hook: frame 4"), std::string::npos) << "the quit does not return";
  const std::string report = run_report::read_text(dir / "psx_last_run_report.json");
  EXPECT_EQ(report_string(report, "exit_origin"), "game_menu_quit");
  for (const char* card : {"card1.mcd", "card2.mcd"}) {
    std::error_code ec;
    EXPECT_EQ(fs::file_size(dir / card, ec), 131072u) << card;
  }
}

}  // namespace
