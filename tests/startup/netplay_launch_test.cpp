// A netplay launch of the program: start-up runs the netplay mod commit in
// place of the offline one, so a selected package that writes the main
// executable is cleared for the session (its own-view part is empty), the
// player's "state.toml" stays as it was, and the launch ends at the netplay
// start, which fails in this build.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/disc_builder.h"
#include "tests/support/process_runner.h"

namespace fs = std::filesystem;
using disc_builder::TempDir;

namespace {

std::string bytes_of(const fs::path& p) {
  const disc_builder::Bytes b = disc_builder::read_file(p);
  return std::string(b.begin(), b.end());
}

// A program folder: the program (a link to the built one), the BIOS, a
// disc booting ALU.EXE, ALU.EXE itself and a game.toml whose entry is
// ALU.EXE's and whose compiled text (none is linked) lies elsewhere.
struct Program {
  TempDir dir;
  fs::path exe, cue;

  explicit Program(const char* built) {
    exe = process_runner::place_program(dir.path(), built, VELK_BIOS_FILE);
    disc_builder::write_file(dir / "ALU.EXE", disc_builder::read_file(VELK_GUEST_ALU));
    disc_builder::IsoSpec spec;
    spec.subdir.clear();
    const std::string cnf = "BOOT = cdrom:\\ALU.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n";
    spec.root_files.push_back({"SYSTEM.CNF", disc_builder::Bytes(cnf.begin(), cnf.end())});
    spec.root_files.push_back({"ALU.EXE", disc_builder::read_file(VELK_GUEST_ALU)});
    cue = disc_builder::write_bin_cue(dir.path(), "alu", disc_builder::to_raw_mode2(disc_builder::build_iso(spec)), {})
              .cue;
    disc_builder::write_text(dir / "game.toml",
                             "[game]\nname = \"Netplay game\"\nid = \"NETGAME\"\nexe = \"ALU.EXE\"\n"
                             "load_address = \"0x80180000\"\ntext_size = \"0x100\"\nentry_pc = \"0x80010000\"\n"
                             "[recompiler]\nseeds = \"seeds.txt\"\n[runtime]\nbios_hle = false\n");
  }

  process_runner::Result run(bool netplay) const {
    process_runner::Options o;
    o.cwd = dir.path().string();
    process_runner::clear_start_env(o, {"PSX_LOAD_SLOT"});
    std::vector<std::string> args = {exe.string(), "--headless", "--game", (dir / "game.toml").string(),
                                     "--memcard-dir", dir.path().string(), "--disc", cue.string()};
    if (netplay) args.insert(args.begin() + 2, "--netplay");
    return process_runner::run(args, o);
  }
};

TEST(NetplayLaunch, ASelectedPackageIsClearedAndTheStateFileKept) {
  const Program prog(VELKARION);
  const TempDir& dir = prog.dir;
  // One installed package whose only feature writes the main executable
  // (ALU.EXE's first instruction, as it is), selected by the player. The
  // game's entry is ALU.EXE's, where the plan is applied.
  const disc_builder::Bytes alu = disc_builder::read_file(VELK_GUEST_ALU);
  char first[9];
  std::snprintf(first, sizeof first, "%02x%02x%02x%02x", alu[0x800], alu[0x801], alu[0x802], alu[0x803]);
  const fs::path package = dir / "mods" / "installed" / "np" / "1.0.0";
  fs::create_directories(package);
  disc_builder::write_text(package / "manifest.toml",
                           "format_version = 9\nid = \"np\"\nversion = \"1.0.0\"\nname = \"np name\"\n\n"
                           "[[target]]\ngame_id = \"*\"\n\n"
                           "[[feature]]\nid = \"main\"\nname = \"main name\"\ndefault_enabled = true\n\n"
                           "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80010000\n"
                           "expected = \"" + std::string(first) + "\"\nreplace = \"" + std::string(first) + "\"\n");
  const fs::path state = dir / "mods" / "state.toml";
  disc_builder::write_text(state, "format_version = 2\n[[package]]\nid = \"np\"\nenabled = true\nversion = \"1.0.0\"\n");
  const std::string state_before = bytes_of(state);

  const auto r = prog.run(true);
  EXPECT_EQ(r.exit_code, 1) << r.err << r.out;
  EXPECT_NE(r.out.find("velkarion: mods cleared for netplay (vanilla session)\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("velkarion: applied mod plan"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("velkarion: netplay start failed"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("cannot launch with selected mods"), std::string::npos) << r.err;
  EXPECT_EQ(bytes_of(state), state_before);
  // Offline the same selection is the plan the run applies.
  const auto offline = prog.run(false);
  EXPECT_NE(offline.out.find("velkarion: applied mod plan"), std::string::npos) << offline.out << offline.err;
}

TEST(NetplayLaunch, ATitleProfileForcesTheBootSkipAndSetsItsAspect) {
  const Program prog(VELKARION_NETPLAY_PROFILE);
  // Offline the profile does nothing: the real intro, the 4:3 picture.
  const auto offline = prog.run(false);
  EXPECT_EQ(offline.exit_code, 0) << offline.err << offline.out;
  EXPECT_NE(offline.out.find("bios_boot=LLE (real intro)"), std::string::npos) << offline.out;
  EXPECT_EQ(offline.out.find("mod selected fixed display aspect"), std::string::npos) << offline.out;
  // In netplay the profile's plan runs, its lowest allowed aspect (16:9,
  // 4:3 is not allowed) becomes the display aspect, and the boot skips the
  // shell without kernel-call emulation. (Without the game's compiled code
  // the skipped boot then stops at the game's entry.)
  const auto r = prog.run(true);
  EXPECT_NE(r.out.find("velkarion: title netplay profile test-profile-1 (test.netplay_sim)\n"), std::string::npos)
      << r.out << r.err;
  EXPECT_NE(r.out.find("velkarion: mod selected fixed display aspect 16:9\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("bios_backend=LLE (recompiled BIOS)  bios_boot=HLE (shell skipped)"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.err.find("netplay start failed"), std::string::npos) << r.err;
}

}  // namespace
