// PSX_LOAD_SLOT without a game description: save states key on the entry
// of the disc's boot program, and a disc whose boot file is no PS-X EXE has
// none, which the run says instead of dropping the slot without a word.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/disc_builder.h"
#include "tests/support/process_runner.h"

namespace fs = std::filesystem;

namespace {

// Runs the program on a disc built around a given boot file, with PSX_LOAD_SLOT=3 set, and keeps
// the exit status and both output streams for the tests to search. The two tests differ only in
// the bytes of ALU.EXE: a real program gives the save states an entry to key on, plain text gives
// none.
struct LoadSlotRun {
  int exit_code;
  std::string out, err;
};

LoadSlotRun run_with_boot_file(const disc_builder::Bytes& boot) {
  disc_builder::TempDir dir;
  const fs::path exe = process_runner::place_program(dir.path(), VELKARION, VELK_BIOS_FILE);
  disc_builder::IsoSpec spec;
  spec.subdir.clear();
  // SYSTEM.CNF names ALU.EXE whatever that file holds, so the boot file is found in both tests and
  // only its content decides the outcome.
  const std::string cnf = "BOOT = cdrom:\\ALU.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n";
  spec.root_files.push_back({"SYSTEM.CNF", disc_builder::Bytes(cnf.begin(), cnf.end())});
  spec.root_files.push_back({"ALU.EXE", boot});
  const fs::path cue =
      disc_builder::write_bin_cue(dir.path(), "alu", disc_builder::to_raw_mode2(disc_builder::build_iso(spec)), {})
          .cue;
  process_runner::Options o;
  o.cwd = dir.path().string();
  process_runner::clear_start_env(o);
  // Set after the environment is cleared, so that the clearing cannot take the slot out again.
  o.env["PSX_LOAD_SLOT"] = "3";
  const auto r = process_runner::run(
      {exe.string(), "--headless", "--memcard-dir", dir.path().string(), "--disc", cue.string()}, o);
  return {r.exit_code, r.out, r.err};
}

TEST(LoadSlot, TheBootProgramsEntryKeysTheSlot) {
  const LoadSlotRun r = run_with_boot_file(disc_builder::read_file(VELK_GUEST_ALU));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("velkarion: save states keyed on the disc's boot program (entry 0x"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("PSX_LOAD_SLOT=3 staged"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("ignored (save states are not configured)"), std::string::npos) << r.err;
}

TEST(LoadSlot, WithoutABootProgramEntryTheSlotIsNamedAsIgnored) {
  const std::string not_an_exe = "this is no PS-X EXE header";
  // These 26 bytes of text stand where the header would be. The exit status is left unchecked, as
  // only the messages about the slot matter here.
  const LoadSlotRun r = run_with_boot_file(disc_builder::Bytes(not_an_exe.begin(), not_an_exe.end()));
  EXPECT_NE(r.err.find("velkarion: PSX_LOAD_SLOT=3 ignored (save states are not configured)\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("PSX_LOAD_SLOT=3 staged"), std::string::npos);
}

}  // namespace
