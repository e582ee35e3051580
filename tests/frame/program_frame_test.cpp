// The program with its host frame on: velkarion boots the alu test
// disc in a hidden window on a private Xvfb server, presents through the
// SDL presenter with sound on SDL's silent driver, and ends with status 0.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "tests/support/disc_builder.h"
#include "tests/support/process_runner.h"
#include "tests/support/run_report.h"
#include "tests/support/xvfb_display.h"

namespace fs = std::filesystem;

namespace {

// Runs the emulator as a child process and judges it from outside: by its exit status, its two
// output streams and the JSON report it leaves behind. The helper packs a boot configuration and
// one guest program into a disc image, and the test hands that image to the child. The display
// must be up before the child starts. One temporary folder serves as working directory and memory
// card folder and also holds the disc.
fs::path write_alu_cue(const fs::path& dir) {
  disc_builder::IsoSpec spec;
  spec.subdir.clear();
  // BOOT has to match the name of the second root file; ";1" is the ISO 9660 version suffix.
  const std::string cnf = "BOOT = cdrom:\\ALU.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n";
  spec.root_files.push_back({"SYSTEM.CNF", disc_builder::Bytes(cnf.begin(), cnf.end())});
  spec.root_files.push_back({"ALU.EXE", disc_builder::read_file(VELK_GUEST_ALU)});
  return disc_builder::write_bin_cue(dir, "alu", disc_builder::to_raw_mode2(disc_builder::build_iso(spec)), {}).cue;
}

TEST(ProgramFrame, HiddenWindowRunsAluToStatusZeroWithPresentationOn) {
  xvfb::XvfbDisplay display;
  ASSERT_TRUE(display.started()) << display.error();
  disc_builder::TempDir dir;
  const fs::path exe = process_runner::place_program(dir.path(), VELKARION, VELK_BIOS_FILE);
  const fs::path cue = write_alu_cue(dir.path());

  process_runner::Options options;
  options.cwd = dir.path().string();
  process_runner::windowed(options);
  options.env["PSX_FPS_TELEMETRY"] = std::nullopt;
  process_runner::clear_start_env(options, {"VELKARION_AUDIO_LEGACY", "PSX_HOST_REFRESH_HZ"});
  options.env["PSX_RUNTIME_PERF_DIAG"] = "1";
  options.env["PSX_RUNTIME_PERF_DIAG_MS"] = "5s";
  // Start 600 passes the start >= 1 check, but end 300 is not above it, so the pair is refused.
  options.env["PSX_BENCH_WINDOW"] = "600:300";
  const auto r = process_runner::run({exe.string(), "--hidden-window", "--renderer", "software", "--memcard-dir",
                                      dir.path().string(), "--disc", cue.string()},
                                     options);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("velkarion runtime: execution completed, PC=0x00000000\n"), std::string::npos) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("velkarion: present cadence: [^\n]+\n"))) << r.out;
  // Bad diagnostic values are refused with their lines; the rest runs on.
  EXPECT_NE(r.err.find("velkarion: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='5s'\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("velkarion: ignoring invalid PSX_BENCH_WINDOW='600:300' (expected start:end, start >= 1, "
                       "end > start)\n"),
            std::string::npos);
  // The "5s" above was refused for its unit, yet diagnostics stay enabled and report 5000 ms.
  EXPECT_NE(r.out.find("velkarion: runtime perf diagnostics enabled: interval=5000 ms\n"), std::string::npos);
  // The report name is relative to the child's working directory, which was set to this folder.
  const std::string report = run_report::read_text(dir / "psx_last_run_report.json");
  EXPECT_NE(report.find("\"reason\": \"atexit\""), std::string::npos);
}

}  // namespace
