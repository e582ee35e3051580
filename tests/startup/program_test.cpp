// The program itself, run as a child process: booting a synthetic disc
// headless on the BIOS end to end, its exits, its reports, and the start-up
// paths that only a whole process shows (launcher hand-off, broken settings,
// signals).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/chd_writer.h"
#include "tests/support/disc_builder.h"
#include "tests/support/process_runner.h"
#include "tests/support/run_report.h"
#include "tests/support/xvfb_display.h"

namespace fs = std::filesystem;
using disc_builder::TempDir;

namespace {

// A folder holding the program (a link to the built executable) and the boot
// ROM where the program looks for its built-in BIOS, so that the program's
// own folder (settings.toml, disc.cfg, ...) is private to the test.
struct ProgramDir {
  TempDir dir;
  fs::path exe;

  explicit ProgramDir(const char* built, bool with_rom = true) {
    exe = dir / fs::path(built).filename().string();
    fs::create_symlink(built, exe);
    if (with_rom) {
      process_runner::place_rom(dir.path(), VELK_BIOS_FILE);
    }
  }
  const fs::path& path() const { return dir.path(); }
  fs::path operator/(const std::string& name) const { return dir / name; }
};

disc_builder::Bytes alu_exe() { return disc_builder::read_file(VELK_GUEST_ALU); }

// The cooked image of a disc whose SYSTEM.CNF boots ALU.EXE.
disc_builder::Bytes alu_iso(bool with_boot_file = true) {
  disc_builder::IsoSpec spec;
  spec.subdir.clear();
  const std::string cnf = "BOOT = cdrom:\\ALU.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n";
  spec.root_files.push_back({"SYSTEM.CNF", disc_builder::Bytes(cnf.begin(), cnf.end())});
  if (with_boot_file) spec.root_files.push_back({"ALU.EXE", alu_exe()});
  return disc_builder::build_iso(spec);
}

// alu.cue and its track file in dir.
fs::path write_alu_cue(const fs::path& dir, bool with_boot_file = true) {
  return disc_builder::write_bin_cue(dir, "alu", disc_builder::to_raw_mode2(alu_iso(with_boot_file)), {}).cue;
}

process_runner::Result run(const ProgramDir& prog, std::vector<std::string> args,
                           process_runner::Options options = {}) {
  args.insert(args.begin(), prog.exe.string());
  if (options.cwd.empty()) options.cwd = prog.path().string();
  // The runs must not depend on the environment the tests run in.
  for (const char* name : {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "PSX_LAUNCH_DISC", "PSX_EXIT_HALT", "APPIMAGE",
                           "PSX_NETPLAY", "PSX_BIOS_HLE"}) {
    if (options.env.count(name) == 0) options.env[name] = std::nullopt;
  }
  return process_runner::run(args, options);
}

// The report's value of a string member.
std::string report_string(const std::string& report, const std::string& key) {
  std::smatch m;
  if (std::regex_search(report, m, std::regex("\"" + key + "\": \"([^\"]*)\""))) return m[1];
  return "<missing " + key + ">";
}

// The general registers of the report's cpu member.
std::vector<uint32_t> report_gprs(const std::string& report) {
  std::vector<uint32_t> gpr;
  std::smatch m;
  if (!std::regex_search(report, m, std::regex("\"gpr\": \\[([^\\]]*)\\]"))) return gpr;
  const std::string list = m[1];
  std::regex hex("\"0x([0-9A-F]{8})\"");
  for (auto it = std::sregex_iterator(list.begin(), list.end(), hex); it != std::sregex_iterator(); ++it) {
    gpr.push_back(uint32_t(std::stoul((*it)[1].str(), nullptr, 16)));
  }
  return gpr;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::vector<fs::path> freeze_dumps(const fs::path& dir) {
  std::vector<fs::path> dumps;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().rfind("psx_freeze_dump_", 0) == 0) dumps.push_back(e.path());
  }
  return dumps;
}

// A headless boot of alu.exe from the disc that ended well: the program's
// lines, its exit report, its exit trace and its memory cards.
void expect_alu_boot(const ProgramDir& prog, const process_runner::Result& r) {
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("velkarion: main() entered\n"), std::string::npos);
  EXPECT_TRUE(std::regex_search(r.err, std::regex("velkarion: execution=ENHANCED identity=[0-9a-f]{64}\n")));
  EXPECT_NE(r.out.find("image=VELKARION"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("velkarion runtime: executing from PC=0xBFC00000\n"), std::string::npos);
  EXPECT_NE(r.out.find("velkarion runtime: execution completed, PC=0x00000000\n"), std::string::npos) << r.out;

  const std::string report = run_report::read_text(prog / "psx_last_run_report.json");
  EXPECT_EQ(report_string(report, "reason"), "atexit");
  const std::vector<uint32_t> gpr = report_gprs(report);
  ASSERT_EQ(gpr.size(), 32u) << report.substr(0, 2000);
  EXPECT_EQ(gpr[4], 0u) << "alu.exe's exit code";
  EXPECT_EQ(run_report::console(report), "ok\n");

  const std::string trace = run_report::read_text(prog / "psx_cps_exit_trace.json");
  EXPECT_EQ(count_of(trace, "{\"addr\":"), 40u) << trace;
  EXPECT_NE(trace.find("\"final_pc\": \"0x00000000\""), std::string::npos);
  for (const char* card : {"card1.mcd", "card2.mcd"}) {
    std::error_code ec;
    EXPECT_EQ(fs::file_size(prog / card, ec), 131072u) << card;
  }
  EXPECT_TRUE(freeze_dumps(prog.path()).empty());
}

TEST(Program, BootsTheDiscHeadlessFromACueSheet) {
  ProgramDir prog(VELKARION);
  const fs::path cue = write_alu_cue(prog.path());
  const auto r = run(prog, {"--headless", "--memcard-dir", prog.path().string(), "--disc", cue.string()});
  expect_alu_boot(prog, r);
  EXPECT_NE(r.out.find("velkarion: renderer backend requested: software (headless)\n"), std::string::npos);
  EXPECT_NE(r.out.find("velkarion: headless frontend enabled\n"), std::string::npos);
}

TEST(Program, BootsTheDiscFromAChdAndALoneBin) {
  {
    ProgramDir prog(VELKARION);
    const disc_builder::Bytes raw = disc_builder::to_raw_mode2(alu_iso());
    const fs::path chd = prog / "alu.chd";
    chd_writer::Track track;
    track.sectors = raw;
    disc_builder::write_file(chd, chd_writer::build({track}));
    expect_alu_boot(prog, run(prog, {"--headless", "--memcard-dir", prog.path().string(), "--disc", chd.string()}));
  }
  {
    ProgramDir prog(VELKARION);
    const fs::path bin = prog / "alu.bin";
    disc_builder::write_file(bin, disc_builder::to_raw_mode2(alu_iso()));
    expect_alu_boot(prog, run(prog, {"--headless", "--memcard-dir", prog.path().string(), "--disc", bin.string()}));
  }
}

TEST(Program, ADiscWithoutItsBootFileEndsTheRunWithTheBiosReason) {
  ProgramDir prog(VELKARION);
  const fs::path cue = write_alu_cue(prog.path(), false);
  const auto r = run(prog, {"--headless", "--memcard-dir", prog.path().string(), "--disc", cue.string()});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("tty: BIOS: boot file not found: cdrom:\\ALU.EXE;1\n"), std::string::npos) << r.err;
  const std::string report = run_report::read_text(prog / "psx_last_run_report.json");
  EXPECT_EQ(report_string(report, "reason"), "atexit");
  const std::vector<uint32_t> gpr = report_gprs(report);
  ASSERT_EQ(gpr.size(), 32u);
  EXPECT_EQ(gpr[4], 1u);
  EXPECT_EQ(run_report::console(report), "BIOS: boot file not found: cdrom:\\ALU.EXE;1\n");
}

TEST(Program, ExitHaltTurnsTheEndIntoAFatalHaltWithOneFreezeDump) {
  ProgramDir prog(VELKARION);
  const fs::path cue = write_alu_cue(prog.path());
  process_runner::Options options;
  options.env["PSX_EXIT_HALT"] = "1";
  const auto r = run(prog, {"--headless", "--memcard-dir", prog.path().string(), "--disc", cue.string()}, options);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  const std::string report = run_report::read_text(prog / "psx_last_run_report.json");
  EXPECT_EQ(report_string(report, "reason"),
            "top-level dispatch returned PC=0 (abnormal boot exit \xE2\x80\x94 inspect live)");
  EXPECT_EQ(freeze_dumps(prog.path()).size(), 1u);
  EXPECT_NE(run_report::read_text(prog / "psx_cps_exit_trace.json").find("\"stack\""), std::string::npos);

  // PSX_EXIT_HALT=0 leaves the normal end alone.
  ProgramDir again(VELKARION);
  const fs::path cue2 = write_alu_cue(again.path());
  options.env["PSX_EXIT_HALT"] = "0";
  expect_alu_boot(again,
                  run(again, {"--headless", "--memcard-dir", again.path().string(), "--disc", cue2.string()}, options));
}

TEST(Program, TheEmptyImageHasNoBundledBios) {
  ProgramDir prog(VELKARION_EMPTY, false);
  const auto r = run(prog, {"--headless"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Bundled BIOS Missing: This build ships its own BIOS (EMPTY), but this build carries an "
                       "empty compiled-in BIOS image, so it cannot run the game with any BIOS file"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("velkarion: no BIOS selected; exiting.\n"), std::string::npos);
}

TEST(Program, PluginAuditWithoutManifestsFails) {
  ProgramDir prog(VELKARION, false);
  const auto r = run(prog, {"--headless", "--audit-mod-plugins"});
  EXPECT_EQ(r.exit_code, 1);
  // The program carries the built-in and game plugins, which no manifest declares here.
  std::string undeclared;
  for (const char* id : {"korvalen.direct-start", "korvalen.events", "korvalen.frame-blend", "korvalen.hd-sprites",
                         "korvalen.launcher-return", "korvalen.level-select", "korvalen.ntsc-speed",
                         "korvalen.skip-fmv", "korvalen.skip-intro", "korvalen.skip-memcard", "korvalen.widescreen",
                         "psx.8mb-ram", "psx.bezel", "psx.cd-speed", "psx.fast-loading", "psx.hd-textures",
                         "psx.pgxp"}) {
    undeclared += std::string("  UNDECLARED (can never run): ") + id + "\n";
  }
  EXPECT_EQ(r.out, "mod plugin audit: 0 manifest(s), 0 declared id(s), 17 registered id(s)\n" + undeclared +
                       "mod plugin audit: FAIL\n");
}

TEST(Program, ABadMemcardDirEndsStartUp) {
  ProgramDir prog(VELKARION);
  disc_builder::write_text(prog / "file", "not a folder");
  const auto r = run(prog, {"--headless", "--memcard-dir", (prog / "file" / "cards").string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("velkarion: cannot create --memcard-dir " + (prog / "file" / "cards").string() + ": "),
            std::string::npos)
      << r.err;
}

TEST(Program, ABrokenSettingsFileIsMovedAsideAndIgnored) {
  ProgramDir prog(VELKARION);
  const fs::path cue = write_alu_cue(prog.path());
  const std::vector<std::string> args = {"--headless", "--memcard-dir", prog.path().string(), "--disc", cue.string()};
  disc_builder::write_text(prog / "settings.toml", "[video\nrenderer = 'software'\n");
  auto r = run(prog, args);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Settings file ignored: settings.toml has a TOML syntax error, so ALL settings in it were "
                       "ignored this run (renderer, BIOS/disc paths, everything).\n\nThe broken file was preserved "
                       "as:\n" +
                       (prog / "settings.toml.bad").string() + "\n\nFix the syntax error"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(prog / "settings.toml"));
  EXPECT_EQ(run_report::read_text(prog / "settings.toml.bad"), "[video\nrenderer = 'software'\n");

  // The same breakage again replaces the older copy.
  disc_builder::write_text(prog / "settings.toml", "[video\nrenderer = 'software'\n");
  r = run(prog, args);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(run_report::read_text(prog / "settings.toml.bad"), "[video\nrenderer = 'software'\n");
  EXPECT_FALSE(fs::exists(prog / "settings.toml.bad.1"));

  // A different breakage keeps the first one as .bad.1.
  disc_builder::write_text(prog / "settings.toml", "= broken again\n");
  r = run(prog, args);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(run_report::read_text(prog / "settings.toml.bad"), "= broken again\n");
  EXPECT_EQ(run_report::read_text(prog / "settings.toml.bad.1"), "[video\nrenderer = 'software'\n");
}

TEST(Program, SigtermWhileTheDriveIsEmptyEndsTheRunInOrder) {
  // An empty drive runs in a window (hidden here); a headless run without a
  // disc ends before the devices start.
  xvfb::XvfbDisplay display;
  ASSERT_TRUE(display.started()) << display.error();
  ProgramDir prog(VELKARION);
  process_runner::Options options;
  process_runner::windowed(options);
  options.on_output = [](int pid, const std::string& out) {
    if (out.find("velkarion runtime: executing from PC=0xBFC00000") == std::string::npos) return false;
    kill(pid, SIGTERM);
    return true;
  };
  const auto r = run(prog, {"--hidden-window", "--memcard-dir", prog.path().string()}, options);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out.find("execution completed"), std::string::npos) << "the guest was still waiting for a disc";
  const std::string report = run_report::read_text(prog / "psx_last_run_report.json");
  EXPECT_EQ(report_string(report, "reason"), "atexit");
  EXPECT_EQ(report_string(report, "exit_origin"), "signal_sigterm");
}

// With a display: a hidden game window presented through OpenGL ends like a
// headless run; the hidden OpenGL validation mode refuses to run without an
// OpenGL renderer rather than fall back.
TEST(Program, HiddenWindowAndHiddenOpenGLOnARealDisplay) {
  xvfb::XvfbDisplay display;
  ASSERT_TRUE(display.started()) << display.error();
  {
    ProgramDir prog(VELKARION);
    const fs::path cue = write_alu_cue(prog.path());
    process_runner::Options options;
    process_runner::windowed(options);
    const auto r =
        run(prog, {"--hidden-window", "--memcard-dir", prog.path().string(), "--disc", cue.string()}, options);
    expect_alu_boot(prog, r);
    EXPECT_EQ(r.out.find("headless frontend enabled"), std::string::npos);
    // OpenGL is the default renderer and presents to the window itself.
    EXPECT_NE(r.out.find("velkarion: renderer backend requested: opengl\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("velkarion: GL GPU pipeline ready"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("presents through the software renderer"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("falling back to software renderer"), std::string::npos) << r.out;
  }
  {
    ProgramDir prog(VELKARION);
    const fs::path cue = write_alu_cue(prog.path());
    process_runner::Options options;
    process_runner::windowed(options);
    const auto r =
        run(prog, {"--headless-opengl", "--memcard-dir", prog.path().string(), "--disc", cue.string()}, options);
    expect_alu_boot(prog, r);
    EXPECT_NE(r.out.find("velkarion: renderer backend requested: opengl (hidden context)\n"), std::string::npos);
    EXPECT_NE(r.out.find("velkarion: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)\n"),
              std::string::npos)
        << r.out;
  }
}

// The launcher hand-off, on a build whose registered launcher prints how it
// was called and returns FAKE_LAUNCHER_RESULT.
struct LauncherCase {
  const char* name;
  const char* headless;          // PSX_HEADLESS, null: unset
  const char* result;            // what the launcher returns
  const char* launch_disc;       // PSX_LAUNCH_DISC: null unset, "" empty, "DISC" the test's disc
  bool launcher_runs;
  int status;
};

TEST(Program, LauncherHandOff) {
  // The game started by the hand-off runs in a window, as the launcher
  // leaves it: on a display of the test's own.
  xvfb::XvfbDisplay display;
  ASSERT_TRUE(display.started()) << display.error();
  const LauncherCase cases[] = {
      {"headless skips the launcher", "1", "7", nullptr, false, 0},
      {"headless 0 keeps it", "0", "7", nullptr, true, 7},
      {"any other value is the status", nullptr, "3", "DISC", true, 3},
      {"0x5245 without a disc", nullptr, "21061", nullptr, true, 0x45},
      {"0x5245 with an empty disc", nullptr, "21061", "", true, 0x45},
      {"0x5245 with a disc starts the game", nullptr, "21061", "DISC", true, 0},
  };
  for (const LauncherCase& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramDir prog(VELKARION_FAKE_LAUNCHER);
    const fs::path cue = write_alu_cue(prog.path());
    process_runner::Options options;
    process_runner::windowed(options);
    options.env["FAKE_LAUNCHER_RESULT"] = c.result;
    options.env["PSX_HEADLESS"] = c.headless ? std::optional<std::string>(c.headless) : std::nullopt;
    if (c.launch_disc != nullptr) {
      options.env["PSX_LAUNCH_DISC"] = std::string(c.launch_disc) == "DISC" ? cue.string() : c.launch_disc;
    }
    // Without the hand-off's disc, the headless case boots the same disc
    // from the command line.
    std::vector<std::string> args = {"--memcard-dir", prog.path().string()};
    if (c.headless != nullptr && c.headless[0] == '1') {
      args.push_back("--disc");
      args.push_back(cue.string());
    }
    const auto r = run(prog, args, options);
    EXPECT_EQ(r.exit_code, c.status) << r.err;
    EXPECT_EQ(r.out.find("fake launcher: argc=3") != std::string::npos, c.launcher_runs) << r.out;
    if (c.status == 0x45) {
      EXPECT_NE(r.err.find("velkarion: the launcher asked to start the game in this process, but PSX_LAUNCH_DISC"),
                std::string::npos)
          << r.err;
    }
    if (c.status == 0 && c.launcher_runs) {
      // The game started in the same process with exactly: program, --disc, path.
      EXPECT_NE(r.out.find("image=VELKARION"), std::string::npos);
      EXPECT_EQ(run_report::console(run_report::read_text(prog / "psx_last_run_report.json")), "ok\n");
    }
  }
}

}  // namespace
