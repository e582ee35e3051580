// A game that ends with an error: the launcher relays the game's standard
// error and shows the reason the game gave under the error text (a fake game
// script standing in for the program).
#include <sstream>

#include "tests/launcher_ui/ui_fixture.h"

namespace {

using ui_test::Ui;
namespace fs = std::filesystem;

class FailedRun : public Ui {
 protected:
  void SetUp() override {
    Ui::SetUp();
    kit_art();
    ASSERT_FALSE(app.disc.empty());
    unsetenv("PSX_LOAD_SLOT");
  }
  // The release's program: a script that writes err to its standard error
  // and exits with code.
  void game(const std::string& script_body, int code) {
    const fs::path exe = home / "Korvalen_Recompiled";
    disc_builder::write_text(exe, "#!/bin/sh\n" + script_body + "exit " + std::to_string(code) + "\n");
    fs::permissions(exe, fs::perms::owner_all);
    app.exe = exe;
  }
  // Plays and returns what the launcher wrote to its own standard error.
  std::string play() {
    app.msg.clear();
    testing::internal::CaptureStderr();
    app.play(-1);
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(FailedRun, TheLastRuntimeLineIsShownUnderTheError) {
  game("echo 'velkarion: main() entered' >&2\n"
       "echo 'boot_state: reject - magic' >&2\n"
       "echo 'velkarion: failed to load --game /games/game.toml: [game] name is missing' >&2\n"
       "echo 'on standard output'\n",
       1);
  const std::string relayed = play();
  EXPECT_EQ(app.msg, "GAME ENDED WITH ERROR 1\nvelkarion: failed to load --game /games/game.toml: [game] name is missing");
  EXPECT_NE(relayed.find("velkarion: main() entered\nboot_state: reject - magic\n"), std::string::npos) << relayed;
  EXPECT_EQ(relayed.find("on standard output"), std::string::npos);
}

TEST_F(FailedRun, AMessageBoxGivesItsTitle) {
  // A box is printed as its title, ": " and its text, which may run over
  // several lines.
  game("echo 'velkarion: main() entered' >&2\n"
       "printf 'Bundled BIOS Missing: Expected next to the executable: bios/openbios.bin\\n\\nReinstall.\\n' >&2\n",
       1);
  play();
  EXPECT_EQ(app.msg, "GAME ENDED WITH ERROR 1\nBundled BIOS Missing");
}

TEST_F(FailedRun, WithoutAReasonOnlyTheStatusAndASuccessShowsNothing) {
  game("echo 'no prefix here' >&2\n", 2);
  play();
  EXPECT_EQ(app.msg, "GAME ENDED WITH ERROR 2");
  game("echo 'velkarion: execution completed' >&2\n", 0);
  play();
  EXPECT_EQ(app.msg, "");
}

TEST_F(FailedRun, AGameThatWritesMuchMoreThanAPipeHoldsRunsToItsEnd) {
  // 400 KiB, far beyond a pipe's buffer: the launcher keeps draining it.
  game("i=0\nwhile [ $i -lt 400 ]; do head -c 1024 /dev/zero | tr '\\0' 'x' >&2; i=$((i+1)); done\n"
       "echo >&2\necho 'velkarion: fatal: stopped' >&2\n",
       1);
  const std::string relayed = play();
  EXPECT_EQ(app.msg, "GAME ENDED WITH ERROR 1\nvelkarion: fatal: stopped");
  EXPECT_GE(relayed.size(), 400u * 1024u);
}

}  // namespace
