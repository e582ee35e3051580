// Bad input at start-up, as a player meets it, on the program itself: a
// disc that never booted, a refused --disc, the causes of the built-in BIOS
// notice and a missing --bios, a broken game.toml, every broken settings
// file kept once, a read-only program folder, and a message box that never
// outlives the program.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/chd_writer.h"
#include "tests/support/disc_builder.h"
#include "tests/support/process_runner.h"
#include "tests/support/processes.h"
#include "tests/support/xvfb_display.h"

namespace fs = std::filesystem;
using disc_builder::TempDir;

namespace {

// The program (a link) with the boot ROM beside it in a private folder.
struct ProgramDir {
  TempDir dir;
  fs::path exe;
  explicit ProgramDir(const char* built, bool with_rom = true) {
    exe = dir / fs::path(built).filename().string();
    fs::create_symlink(built, exe);
    if (with_rom) process_runner::place_rom(dir.path(), VELK_BIOS_FILE);
  }
  const fs::path& path() const { return dir.path(); }
  fs::path operator/(const std::string& name) const { return dir / name; }
};

process_runner::Result run(const ProgramDir& prog, std::vector<std::string> args,
                           process_runner::Options options = {}) {
  args.insert(args.begin(), prog.exe.string());
  if (options.cwd.empty()) options.cwd = prog.path().string();
  process_runner::clear_start_env(options);
  options.timeout = std::chrono::milliseconds(60000);
  return process_runner::run(args, options);
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A disc whose SYSTEM.CNF boots ALU.EXE (ends with status 0).
disc_builder::Bytes alu_iso() {
  disc_builder::IsoSpec spec;
  spec.subdir.clear();
  const std::string cnf = "BOOT = cdrom:\\ALU.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n";
  spec.root_files.push_back({"SYSTEM.CNF", disc_builder::Bytes(cnf.begin(), cnf.end())});
  spec.root_files.push_back({"ALU.EXE", disc_builder::read_file(VELK_GUEST_ALU)});
  return disc_builder::build_iso(spec);
}

fs::path write_cue(const fs::path& dir, const std::string& stem, const std::string& mode) {
  const fs::path cue = dir / (stem + ".cue");
  disc_builder::write_text(cue, "FILE \"" + stem + ".bin\" BINARY\n  TRACK 01 " + mode + "\n    INDEX 01 00:00:00\n");
  return cue;
}

const char kNotBooted[] = "velkarion: the disc did not boot (PC=0x";

TEST(PlayStart, ADiscThatNeverBootedEndsWithStatusOne) {
  {
    // Whole sectors of random bytes: warned about, and the BIOS finds no
    // volume on it.
    ProgramDir prog(VELKARION);
    disc_builder::write_file(prog / "noise.bin", disc_builder::pattern(2352 * 400, 7));
    const fs::path cue = write_cue(prog.path(), "noise", "MODE2/2352");
    const auto r = run(prog, {"--headless", "--memcard-dir", prog.path().string(), "--disc", cue.string()});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("Disc Image Warning: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(kNotBooted), std::string::npos) << r.err;
  }
  {
    // A valid disc whose program ends well keeps status 0.
    ProgramDir prog(VELKARION);
    disc_builder::write_file(prog / "alu.bin", disc_builder::to_raw_mode2(alu_iso()));
    const fs::path cue = write_cue(prog.path(), "alu", "MODE2/2352");
    const auto r = run(prog, {"--headless", "--memcard-dir", prog.path().string(), "--disc", cue.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find(kNotBooted), std::string::npos) << r.err;
  }
}

TEST(PlayStart, ARefusedDiscEndsTheRunWithoutAGameDescription) {
  ProgramDir prog(VELKARION);
  fs::create_directory(prog / "folder");
  disc_builder::write_file(prog / "noise.chd", disc_builder::pattern(100000, 3));
  for (const char* disc : {"nope.cue", "folder", "noise.chd"}) {
    SCOPED_TRACE(disc);
    const auto r = run(prog, {"--headless", "--memcard-dir", prog.path().string(), "--disc", (prog / disc).string()});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("Disc Image Not Found: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("velkarion: no disc image selected; exiting.\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("loading BIOS"), std::string::npos) << r.out;
  }
}

TEST(PlayStart, TheBiosNoticesNameTheirCause) {
  {
    // The build with an empty compiled-in image: no file can help.
    ProgramDir prog(VELKARION_EMPTY);
    const auto r = run(prog, {"--headless"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Bundled BIOS Missing: This build ships its own BIOS (EMPTY), but this build carries an "
                         "empty compiled-in BIOS image, so it cannot run the game with any BIOS file: placing an "
                         "image next to the executable changes nothing.\n\nRebuild the program with its BIOS.\n"),
              std::string::npos)
        << r.err;
  }
  {
    // The image file absent, with the path looked at.
    ProgramDir prog(VELKARION, false);
    const auto r = run(prog, {"--headless"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("but the bundled image is missing.\n\nExpected next to the executable:\nbios/openbios.bin\n"
                         "(looked for " +
                         (prog / "bios" / "openbios.bin").string() + ")\n\nReinstall or rebuild.\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("velkarion: no BIOS selected; exiting.\n"), std::string::npos);
  }
  {
    // A file that is not the compiled-in image: its size and CRC.
    ProgramDir prog(VELKARION, false);
    fs::create_directory(prog / "bios");
    disc_builder::write_file(prog / "bios" / "openbios.bin", disc_builder::Bytes(524288, 0));
    const auto r = run(prog, {"--headless"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("but the bundled image does not match the one this build was compiled with.\n\nFound:\n" +
                         (prog / "bios" / "openbios.bin").string() + "\n(524288 bytes, CRC-32 0x"),
              std::string::npos)
        << r.err;
  }
  {
    // A --bios file that does not exist is named; the built-in BIOS still
    // runs the disc.
    ProgramDir prog(VELKARION);
    disc_builder::write_file(prog / "alu.bin", disc_builder::to_raw_mode2(alu_iso()));
    const fs::path cue = write_cue(prog.path(), "alu", "MODE2/2352");
    const auto r = run(prog, {"--headless", "--memcard-dir", prog.path().string(), "--bios",
                              (prog / "SCPH1001.BIN").string(), "--disc", cue.string()});
    EXPECT_NE(r.err.find("BIOS Image Not Found: The BIOS image was not found:\n" + (prog / "SCPH1001.BIN").string() +
                         "\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
}

TEST(PlayStart, EveryBrokenSettingsFileIsKeptOnce) {
  ProgramDir prog(VELKARION);
  const std::vector<std::string> args = {"--headless", "--memcard-dir", prog.path().string(), "--disc",
                                         (prog / "nope.cue").string()};
  const char* contents[] = {"[video\n", "= one\n", "[[x\n", "[[x\n"};
  for (const char* c : contents) {
    disc_builder::write_text(prog / "settings.toml", c);
    const auto r = run(prog, args);
    EXPECT_NE(r.err.find("Settings file ignored: "), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(prog / "settings.toml"));
  }
  EXPECT_EQ(read_text(prog / "settings.toml.bad"), "[[x\n");
  EXPECT_EQ(read_text(prog / "settings.toml.bad.1"), "[video\n");
  EXPECT_EQ(read_text(prog / "settings.toml.bad.2"), "= one\n");
  EXPECT_FALSE(fs::exists(prog / "settings.toml.bad.3"));
}

// The program in a folder it cannot write (run as nobody when the tests run
// as root, whom a folder's mode does not stop), its state in a folder it can.
TEST(PlayStart, AReadOnlyProgramFolderStillLaunches) {
  TempDir top;
  fs::permissions(top.path(), fs::perms::all, fs::perm_options::replace);
  const fs::path dir = top / "prog";
  const fs::path state = top / "state";
  fs::create_directories(dir);
  fs::create_directories(state);
  fs::permissions(state, fs::perms::all, fs::perm_options::replace);
  const fs::path exe = process_runner::place_program(dir, VELKARION, VELK_BIOS_FILE);
  disc_builder::write_file(dir / "alu.bin", disc_builder::to_raw_mode2(alu_iso()));
  const fs::path cue = write_cue(dir, "alu", "MODE2/2352");
  process_runner::Options options;
  options.cwd = state.string();
  process_runner::clear_start_env(options);
  if (geteuid() == 0) options.uid = options.gid = 65534;
  const std::vector<std::string> args = {exe.string(), "--headless", "--memcard-dir", state.string(), "--disc",
                                         cue.string()};
  const auto read_only = [&](const fs::path& p) {
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
                       fs::perm_options::replace);
  };
  read_only(dir);

  // No mods folder, nothing selected: nothing to save, the game runs.
  auto r = process_runner::run(args, options);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("cannot launch with selected mods"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("velkarion runtime: the program ended with status 0\n"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir / "mods"));

  // A selection that differs from the one on disk cannot be saved there:
  // a warning, and the game still runs.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
  fs::create_directories(dir / "mods");
  disc_builder::write_text(dir / "mods" / "state.toml", "# edited by hand\nformat_version = 2\n");
  read_only(dir / "mods");
  read_only(dir);
  r = process_runner::run(args, options);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("velkarion: the mod selection was not saved, the game starts with it anyway: cannot write " +
                       (dir / "mods" / "state.toml.tmp").string() + "\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read_text(dir / "mods" / "state.toml"), "# edited by hand\nformat_version = 2\n");
  fs::permissions(dir / "mods", fs::perms::owner_all, fs::perm_options::add);
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
}

TEST(PlayStart, ABrokenGameDescriptionIsReportedHeadless) {
  ProgramDir prog(VELKARION);
  disc_builder::write_text(prog / "game.toml", "[game\n");
  const auto r = run(prog, {"--headless"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("velkarion: failed to load --game " + (prog / "game.toml").string() + ": "), std::string::npos)
      << r.err;
}

// With a window on the test display, the start-up notices are boxes; the
// box is a process of its own group, and SIGTERM to the program while it is
// open leaves no process of that group behind.
TEST(PlayStart, AMessageBoxNeverOutlivesTheProgram) {
  xvfb::XvfbDisplay display;
  ASSERT_TRUE(display.started()) << display.error();
  struct Case {
    const char* name;
    const char* game_toml;  // null: none
    std::vector<std::string> args;
    const char* line;       // on standard error
  };
  const Case cases[] = {
      {"broken game description", "[game\n", {}, "velkarion: failed to load --game "},
      {"disc not found", nullptr, {"--disc", "nope.cue"}, "Disc Image Not Found: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramDir prog(VELKARION);
    if (c.game_toml != nullptr) disc_builder::write_text(prog / "game.toml", c.game_toml);
    std::atomic<bool> done{false};
    std::atomic<int> box_group{0};
    std::thread watcher([&] {
      // The program is the test's child running in its folder; its box is
      // a child of it that leads a process group of its own.
      const int self = getpid();
      while (!done.load()) {
        for (int pid : processes::all_pids()) {
          processes::ProcInfo p;
          if (!processes::living(pid, &p) || p.ppid != self) continue;
          std::error_code ec;
          if (fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec) != prog.path()) continue;
          for (int child : processes::all_pids()) {
            processes::ProcInfo b;
            if (processes::living(child, &b) && b.ppid == pid && b.pgid == child) {
              box_group.store(child);
              kill(pid, SIGTERM);
              return;
            }
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    process_runner::Options options;
    process_runner::windowed(options);
    std::vector<std::string> args = c.args;
    args.push_back("--no-launcher");
    const auto r = run(prog, args, options);
    done.store(true);
    watcher.join();
    EXPECT_FALSE(r.timed_out) << "the box was never seen, or the program did not end";
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    ASSERT_NE(box_group.load(), 0) << r.err;
    // Once the program has ended, nothing of the box's group is left (the
    // group's processes are killed at the program's exit; give them the
    // moment the kernel needs to reap them).
    bool left = true;
    for (int i = 0; i < 200 && left; ++i) {
      left = false;
      for (int pid : processes::all_pids()) {
        processes::ProcInfo p;
        if (processes::living(pid, &p) && p.pgid == box_group.load()) left = true;
      }
      if (left) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_FALSE(left) << "a process of the box's group outlived the program";
  }
}

}  // namespace
