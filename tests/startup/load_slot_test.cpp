// PSX_LOAD_SLOT in a run without a game description: save states are keyed
// on the boot program's entry, the slot is staged, and an empty slot is
// refused with the loader's reason while the program runs on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/disc_builder.h"
#include "tests/support/process_runner.h"

namespace fs = std::filesystem;

namespace {

TEST(LoadSlot, AnEmptySlotIsRefusedWithTheLoadersReasonAndTheProgramRuns) {
  disc_builder::TempDir dir;
  const fs::path exe = process_runner::place_program(dir.path(), VELKARION, VELK_BIOS_FILE);
  disc_builder::IsoSpec spec;
  spec.subdir.clear();
  const std::string cnf = "BOOT = cdrom:\\ALU.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n";
  spec.root_files.push_back({"SYSTEM.CNF", disc_builder::Bytes(cnf.begin(), cnf.end())});
  spec.root_files.push_back({"ALU.EXE", disc_builder::read_file(VELK_GUEST_ALU)});
  const fs::path cue =
      disc_builder::write_bin_cue(dir.path(), "alu", disc_builder::to_raw_mode2(disc_builder::build_iso(spec)), {})
          .cue;
  process_runner::Options o;
  o.cwd = dir.path().string();
  process_runner::clear_start_env(o);
  o.env["PSX_LOAD_SLOT"] = "3";
  const auto r = process_runner::run(
      {exe.string(), "--headless", "--memcard-dir", dir.path().string(), "--disc", cue.string()}, o);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("velkarion: PSX_LOAD_SLOT=3 staged"), std::string::npos) << r.out;
  const std::string slot = (dir.path() / "openbios" / "state_80010000_slot03.pst").string();
  EXPECT_NE(r.err.find("boot_state: reject \xE2\x80\x94 missing " + slot + "\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("savestate: LOAD FAILED slot 3 " + slot), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("ignored (save states are not configured)"), std::string::npos) << r.err;
}

}  // namespace
