// SIGHUP (the terminal closed, the desktop session ending) ends the running
// game as SIGTERM does: in order, through its exit handlers, with the exit
// report telling the signal, and the save the game made on its card kept.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/edges/edge_run.h"
#include "tests/support/disc_builder.h"
#include "tests/support/launcher_kit.h"
#include "tests/support/process_runner.h"

namespace fs = std::filesystem;

namespace {

TEST(Hangup, EndsTheGameInOrderWithItsReportAndItsSave) {
  // The kit's English disc: its game saves on the first card at scene
  // frame 100 and says so; then the hang-up.
  disc_builder::TempDir dir;
  const fs::path exe = process_runner::place_program(dir.path(), VELKARION, VELK_BIOS_FILE);
  disc_builder::TreeSpec spec;
  spec.files = launcher_kit::release_files("SCES-04471");
  const fs::path cue = launcher_kit::write_image(dir.path(), "SCES-04471", disc_builder::build_tree_iso(spec),
                                                 launcher_kit::Format::BinCue);
  process_runner::Options o;
  o.cwd = dir.path().string();
  process_runner::clear_start_env(o, {"PSX_HOLD_PADS", "PSX_LOAD_SLOT"});
  std::thread sender;
  bool ended = false;
  o.on_error_output = [&](int pid, const std::string& err) {
    if (err.find("tty: kit game: card saved and loaded at frame 100\n") == std::string::npos) return false;
    sender = std::thread([&, pid] {
      kill(pid, SIGHUP);
      ended = edge_run::ends_within(pid);
    });
    return true;
  };
  const auto r = process_runner::run(
      {exe.string(), "--headless", "--memcard-dir", dir.path().string(), "--disc", cue.string()}, o);
  if (sender.joinable()) sender.join();
  ASSERT_NE(r.err.find("card saved and loaded"), std::string::npos) << r.err;
  EXPECT_TRUE(ended);
  EXPECT_EQ(r.signal, 0) << "ended by the signal's default action";
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(edge_run::report_member(dir.path(), "reason"), "atexit");
  EXPECT_EQ(edge_run::report_member(dir.path(), "exit_origin"), "signal_sighup");
  EXPECT_EQ(edge_run::freeze_dumps(dir.path()), 0);
  const std::vector<uint8_t> card = disc_builder::read_file(dir / "card1.mcd");
  ASSERT_EQ(card.size(), 128u * 1024u);
  const std::string text(card.begin(), card.end());
  EXPECT_NE(text.find("KITGAME"), std::string::npos);
  EXPECT_NE(text.find("KITSAVE1en"), std::string::npos);
}

}  // namespace
