// The program booting every guest test program from a disc,
// headless, with the BIOS call emulation requested (PSX_BIOS_HLE=1) and
// not (=0): the program prints "ok" and ends with status 0 either way, the
// start-up line names the BIOS backend and boot, and the console text is
// the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/disc_builder.h"
#include "tests/support/process_runner.h"
#include "tests/support/run_report.h"

namespace fs = std::filesystem;

namespace {

struct BootRun {
  process_runner::Result result;
  std::string console;
};

// velkarion in a private folder (a link to the built program and
// the ROM beside it) booting a disc of the named guest program. Without a
// game configuration start-up has no game entry point, so the shell is
// never skipped (the in-process tests boot with the skip).
BootRun boot(const std::string& program, const char* hle) {
  disc_builder::TempDir dir;
  const fs::path exe = process_runner::place_program(dir.path(), VELKARION, VELK_BIOS_FILE);
  const fs::path disc =
      disc_builder::write_exe_disc(dir.path(), std::string(VELK_GUEST_DIR) + "/" + program + ".exe");
  process_runner::Options options;
  options.cwd = dir.path().string();
  process_runner::clear_start_env(options, {"PSX_BIOS_HLE_KEEP_INTRO"});
  options.env["PSX_BIOS_HLE"] = hle;
  BootRun r;
  r.result = process_runner::run({exe.string(), "--headless", "--memcard-dir", dir.path().string(), "--disc",
                                  disc.string()},
                                 options);
  r.console = run_report::console(run_report::read_text(dir / "psx_last_run_report.json"));
  return r;
}

class Programs : public ::testing::TestWithParam<const char*> {};

TEST_P(Programs, BootWithAndWithoutCallEmulation) {
  const BootRun on = boot(GetParam(), "1");
  EXPECT_EQ(on.result.exit_code, 0) << on.result.err << on.result.out;
  EXPECT_EQ(on.console, "ok\n");
  EXPECT_NE(on.result.out.find(
                "velkarion: bios_backend=HLE (LLE fallback)  bios_boot=LLE (real intro)  image=VELKARION\n"),
            std::string::npos)
      << on.result.out;

  const BootRun off = boot(GetParam(), "0");
  EXPECT_EQ(off.result.exit_code, 0) << off.result.err;
  EXPECT_EQ(off.console, on.console);
  EXPECT_NE(off.result.out.find(
                "velkarion: bios_backend=LLE (recompiled BIOS)  bios_boot=LLE (real intro)  image=VELKARION\n"),
            std::string::npos)
      << off.result.out;
}

INSTANTIATE_TEST_SUITE_P(Guest, Programs,
                         ::testing::Values("alu", "dma_otc", "events", "exc", "gte", "insn", "irq", "syscall"));

}  // namespace
