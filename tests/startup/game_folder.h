// Test support: a program folder for runs of the program with a game
// description: the program with its BIOS, a disc whose SYSTEM.CNF boots one
// program from its root, game.toml, game_options.toml when there are
// options, and a memory-card folder; each run headless on that
// description. The including target defines VELKARION and VELK_BIOS_FILE
// and links velk_disc_builder and velk_process_runner.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/disc_builder.h"
#include "tests/support/process_runner.h"

namespace game_folder {

struct GameFolder {
  disc_builder::TempDir dir;
  std::filesystem::path exe, state, cue;

  // boot: the boot program's name on the disc, its bytes read from
  // boot_file; disc: the image's name; state_dir: the card folder, below
  // the program folder.
  GameFolder(const std::string& boot, const std::filesystem::path& boot_file, const std::string& disc,
             const std::filesystem::path& state_dir, const std::string& game_toml, const std::string& options) {
    exe = process_runner::place_program(dir.path(), VELKARION, VELK_BIOS_FILE);
    state = dir / state_dir;
    std::filesystem::create_directories(state);
    disc_builder::IsoSpec spec;
    spec.subdir.clear();
    const std::string cnf = "BOOT = cdrom:\\" + boot + ";1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n";
    spec.root_files.push_back({"SYSTEM.CNF", disc_builder::Bytes(cnf.begin(), cnf.end())});
    spec.root_files.push_back({boot, disc_builder::read_file(boot_file)});
    cue = disc_builder::write_bin_cue(dir.path(), disc, disc_builder::to_raw_mode2(disc_builder::build_iso(spec)), {})
              .cue;
    disc_builder::write_text(dir / "game.toml", game_toml);
    if (!options.empty()) disc_builder::write_text(dir / "game_options.toml", options);
  }

  process_runner::Result run() const {
    process_runner::Options o;
    o.cwd = dir.path().string();
    process_runner::clear_start_env(o, {"PSX_LOAD_SLOT"});
    return process_runner::run({exe.string(), "--headless", "--game", (dir / "game.toml").string(), "--memcard-dir",
                                state.string(), "--disc", cue.string()},
                               o);
  }
};

}  // namespace game_folder
