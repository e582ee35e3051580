// Persistent game options across runs of the program: a game
// (tests/guest/options_game.c) finds at its start the option value that
// the run before it left, and a game_options.toml whose range is wider than
// its option's field is refused with its reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>

#include "config/game_options_toml.h"
#include "tests/startup/game_folder.h"
#include "tests/support/disc_builder.h"
#include "tests/support/process_runner.h"

namespace fs = std::filesystem;
using disc_builder::TempDir;

namespace {

// The option's field in guest RAM (see options_game.c).
constexpr const char* kOptionToml = "[[option]]\nname = \"level\"\naddr = \"0x800F0000\"\nsize = 1\n";

// The program folder with the BIOS, a disc booting OPTIONS.EXE and a
// game.toml whose entry is the program's (so that its start is the game's
// start) and whose compiled text (none is linked) lies away from it.
struct OptionsGame : game_folder::GameFolder {
  explicit OptionsGame(const std::string& options_toml)
      : GameFolder("OPTIONS.EXE", VELK_GUEST_OPTIONS_GAME, "options", "state",
                   "[game]\nname = \"Options game\"\nid = \"OPTIONS_GAME\"\nexe = \"OPTIONS.EXE\"\n"
                   "load_address = \"0x80180000\"\ntext_size = \"0x100\"\nentry_pc = \"0x80010000\"\n"
                   "[recompiler]\nseeds = \"seeds.txt\"\n[runtime]\nbios_hle = false\n",
                   options_toml) {}
};

std::string read_text(const fs::path& p) {
  const disc_builder::Bytes b = disc_builder::read_file(p);
  return std::string(b.begin(), b.end());
}

// The level the game printed at its start; -1 when it printed none.
int printed_level(const process_runner::Result& r) {
  std::smatch m;
  return std::regex_search(r.err, m, std::regex("tty: option level ([0-9]+)\n")) ? std::stoi(m[1]) : -1;
}

TEST(GameOptionsApply, AValueSavedInOneRunIsTheGamesAtTheNextStart) {
  OptionsGame game(kOptionToml);
  const fs::path file = game.state / "OPTIONS_GAME.options";
  const process_runner::Result first = game.run();
  EXPECT_EQ(first.exit_code, 0) << first.err << first.out;
  const int level = printed_level(first);
  ASSERT_GE(level, 0) << first.err;
  ASSERT_LT(level, 254);
  // The game raised it by one; the exit saved that.
  EXPECT_EQ(read_text(file), "# Persistent game options (issue #5). Written by the runtime on exit.\n"
                                           "format_version=1\nlevel=" + std::to_string(level + 1) + "\n");

  const process_runner::Result second = game.run();
  EXPECT_EQ(second.exit_code, 0) << second.err << second.out;
  EXPECT_EQ(printed_level(second), level + 1) << second.err;
  EXPECT_NE(read_text(file).find("level=" + std::to_string(level + 2) + "\n"), std::string::npos);

  // A value outside the option's range is not applied: the game finds its
  // own value again.
  disc_builder::write_text(game.dir / "game_options.toml", std::string(kOptionToml) + "max = 1\n");
  const process_runner::Result third = game.run();
  EXPECT_EQ(third.exit_code, 0) << third.err;
  EXPECT_EQ(printed_level(third), level) << third.err;
}

TEST(GameOptionsApply, ARangeWiderThanItsFieldIsRefused) {
  struct Case {
    int size;
    const char* range;  // "min = ..\nmax = ..\n"
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {1, "min = 0\nmax = 300\n", "game_options 'level' range 0..300 is wider than its 1-byte field (0..255)"},
      {1, "min = -1\nmax = 10\n", "game_options 'level' range -1..10 is wider than its 1-byte field (0..255)"},
      {2, "max = 65536\n", "game_options 'level' range 0..65536 is wider than its 2-byte field (0..65535)"},
      {1, "min = 0\nmax = 255\n", ""},
      {2, "min = 10\nmax = 65535\n", ""},
  };
  TempDir dir;
  const fs::path toml = dir / "game_options.toml";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    disc_builder::write_text(toml, "[[option]]\nname = \"level\"\naddr = \"0x800F0000\"\nsize = " +
                                       std::to_string(c.size) + "\n" + c.range);
    std::string error;
    try {
      const VelkarionV4::GameOptions options = VelkarionV4::load_game_options(toml);
      EXPECT_EQ(options.options.size(), 1u);
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error);
  }

  // The program says so and arms nothing: no options file at exit.
  OptionsGame game(std::string(kOptionToml) + "min = 0\nmax = 300\n");
  const process_runner::Result r = game.run();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("velkarion: game_options.toml ignored: game_options 'level' range 0..300 is wider than its "
                       "1-byte field (0..255)\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("game options persistence armed"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(game.state / "OPTIONS_GAME.options"));
}

}  // namespace
