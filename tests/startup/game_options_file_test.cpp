// The persistent game-options file as start-up arms it: its name is made
// from the game id inside the state folder, it is armed only for a game that
// lists options, and an option without a range accepts only what its width
// holds. In process and in the program booting a disc with a game.toml.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/game_options.h"
#include "config/game_options_toml.h"
#include "host/game_option_args.h"
#include "tests/startup/game_folder.h"
#include "tests/support/disc_builder.h"
#include "tests/support/process_runner.h"

namespace fs = std::filesystem;
using disc_builder::TempDir;

namespace {

TEST(GameOptionsFile, TheNameStaysInsideTheStateFolder) {
  const std::string long_id(300, 'k');
  const struct {
    std::string id;
    std::string name;
  } cases[] = {
      {"../x", ".._x.options"},
      {"SCES/04471", "SCES_04471.options"},
      {"..", "...options"},
      {std::string("KOR\0VALEN", 9), "KOR_VALEN.options"},
      {long_id, std::string(247, 'k') + ".options"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string name = VelkarionV4::game_options_file_name(c.id);
    EXPECT_EQ(name, c.name);
    EXPECT_LE(name.size(), 255u);
    const fs::path p = dir / name;
    EXPECT_EQ(p.parent_path(), dir.path()) << name;
    // The name is one that the file system takes.
    disc_builder::write_text(p, "x");
    EXPECT_TRUE(fs::is_regular_file(p)) << name;
  }
}

TEST(GameOptionsFile, AnOptionWithoutARangeTakesWhatItsWidthHolds) {
  TempDir dir;
  const fs::path toml = dir / "game_options.toml";
  disc_builder::write_text(toml,
                           "[[option]]\nname = \"speed\"\naddr = \"0x80012340\"\nsize = 1\n"
                           "[[option]]\nname = \"volume\"\naddr = \"0x80012344\"\nsize = 2\n"
                           "[[option]]\nname = \"hud\"\naddr = \"0x80012348\"\nsize = 1\n");
  const GameOptionArgs args = game_option_args(VelkarionV4::load_game_options(toml));
  const fs::path file = dir / "game.options";
  // 300 does not fit one byte, -1 fits no field; 65535 fits two bytes.
  disc_builder::write_text(file, "format_version=1\nspeed=300\nvolume=65535\nhud=-1\n");
  game_options_configure(file.c_str(), args.addrs.data(), args.sizes.data(), args.names.data(), args.mins.data(),
                         args.maxs.data(), args.count);
  char json[3072];
  game_options_debug_json(json, sizeof json);
  const std::string j = json;
  EXPECT_NE(j.find("\"matched\":1,\"rejected\":2"), std::string::npos) << j;
  EXPECT_NE(j.find("{\"name\":\"speed\",\"addr\":\"0x80012340\",\"size\":1,\"min\":0,\"max\":255,\"loaded\":0,\"valid\":0"),
            std::string::npos)
      << j;
  EXPECT_NE(j.find("\"name\":\"volume\",\"addr\":\"0x80012344\",\"size\":2,\"min\":0,\"max\":65535,\"loaded\":65535,"
                   "\"valid\":1"),
            std::string::npos)
      << j;
  game_options_configure(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
}

// A program folder with the BIOS, a disc that boots ALU.EXE and a
// game.toml with the id given, whose compiled text (none is linked) lies
// away from ALU.EXE, so the BIOS loads and runs it; game_options.toml is
// written when options is not empty.
struct Program : game_folder::GameFolder {
  Program(const std::string& id, const std::string& options)
      : GameFolder("ALU.EXE", VELK_GUEST_ALU, "alu", fs::path("state") / "inner",
                   "[game]\nname = \"Options game\"\nid = \"" + id +
                       "\"\nexe = \"ALU.EXE\"\nload_address = \"0x80180000\"\n"
                       "text_size = \"0x100\"\nentry_pc = \"0x80180000\"\n"
                       "[recompiler]\nseeds = \"seeds.txt\"\n[runtime]\nbios_hle = false\n",
                   options) {}

  // The ".options" files anywhere in the program folder.
  std::vector<fs::path> options_files() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      if (e.path().extension() == ".options") out.push_back(e.path());
    }
    return out;
  }
};

TEST(GameOptionsFile, AGameWithoutOptionsArmsNothing) {
  const Program prog("SCES_04471", "");
  const auto r = prog.run();
  EXPECT_EQ(r.exit_code, 0) << r.err << r.out;
  EXPECT_EQ(r.out.find("game options persistence armed"), std::string::npos) << r.out;
  EXPECT_TRUE(prog.options_files().empty());
}

TEST(GameOptionsFile, AnIdThatClimbsKeepsTheFileInTheStateFolder) {
  // The option lies on ALU.EXE's first instruction, which the boot loads,
  // so the exit writes the file.
  const Program prog("../x", "[[option]]\nname = \"code\"\naddr = \"0x80010000\"\nsize = 2\n");
  const auto r = prog.run();
  EXPECT_EQ(r.exit_code, 0) << r.err << r.out;
  const fs::path expected = prog.state / ".._x.options";
  EXPECT_NE(r.out.find("velkarion: game options persistence armed (1 field(s)) -> " + expected.string() + "\n"),
            std::string::npos)
      << r.out;
  ASSERT_EQ(prog.options_files(), std::vector<fs::path>{expected});
  const disc_builder::Bytes saved = disc_builder::read_file(expected);
  EXPECT_NE(std::string(saved.begin(), saved.end()).find("format_version=1\ncode="), std::string::npos);
}

}  // namespace
