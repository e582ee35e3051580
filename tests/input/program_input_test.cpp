// End to end: velkarion boots a disc of tests/guest's pad_read
// headless; the program reads the pad through the serial port as a game
// does and prints the word. PSX_HOLD_PADS=bfff holds Cross for it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/disc_builder.h"
#include "tests/support/process_runner.h"
#include "tests/support/run_report.h"

namespace fs = std::filesystem;

namespace {

struct PadRun {
  process_runner::Result result;
  std::string console;
};

// Runs the program once in its own temporary directory; a null hold leaves PSX_HOLD_PADS unset.
PadRun boot_pad_read(const char* hold) {
  disc_builder::TempDir dir;
  const fs::path exe = process_runner::place_program(dir.path(), VELKARION, VELK_BIOS_FILE);
  const fs::path disc = disc_builder::write_exe_disc(dir.path(), std::string(VELK_GUEST_DIR) + "/pad_read.exe");
  process_runner::Options options;
  options.cwd = dir.path().string();
  // Clearing comes first, so that values from the tester's shell cannot leak in and the hold set
  // next survives.
  process_runner::clear_start_env(options, {"PSX_HOLD_PADS", "PSX_KEYBINDS_INI"});
  if (hold != nullptr) options.env["PSX_HOLD_PADS"] = hold;
  PadRun r;
  r.result = process_runner::run({exe.string(), "--headless", "--memcard-dir", dir.path().string(), "--disc",
                                  disc.string()},
                                 options);
  // The report lies in dir, so it is read before dir goes out of scope; the returned strings do
  // not depend on it.
  r.console = run_report::console(run_report::read_text(dir / "psx_last_run_report.json"));
  return r;
}

// Buttons are active low: holding Cross clears 0x4000, so 0xFFFF becomes 0xBFFF. The idle run is
// the control, showing that the word comes from the variable and not from a pad that always reads
// Cross.
TEST(ProgramInput, HeldPadsReachTheGameThroughTheSerialPort) {
  const PadRun held = boot_pad_read("bfff");
  EXPECT_EQ(held.result.exit_code, 0) << held.result.err;
  EXPECT_NE(held.result.out.find("velkarion: PSX_HOLD_PADS 1 port(s)\n"), std::string::npos) << held.result.out;
  EXPECT_NE(held.console.find(" buttons 0000BFFF\nCross held\n"), std::string::npos) << held.console;

  const PadRun idle = boot_pad_read(nullptr);
  EXPECT_EQ(idle.result.exit_code, 0) << idle.result.err;
  EXPECT_NE(idle.console.find(" buttons 0000FFFF\n"), std::string::npos) << idle.console;
  EXPECT_EQ(idle.console.find("Cross held"), std::string::npos);
}

}  // namespace
