// The benchmark's disc (see boot_disc.h).
#include "bench/boot_disc.h"

#include <cstring>
#include <stdexcept>

#include "tests/support/disc_builder.h"

bool boot_disc_write(const std::filesystem::path& dir, const std::string& exe_path, std::filesystem::path* cue,
                     std::string* error) {
  const disc_builder::Bytes exe = disc_builder::read_file(exe_path);
  // The size is tested first so that memcmp has its eight bytes to read. A PS-X EXE starts with a
  // 2048-byte header, so a file of exactly that length carries no program and is turned down too.
  if (exe.size() <= 2048 || std::memcmp(exe.data(), "PS-X EXE", 8) != 0) {
    *error = "cannot read a PS-X EXE from " + exe_path;
    return false;
  }
  disc_builder::IsoSpec spec;
  spec.volume_id = "VELKBENCH";
  // The name after BOOT has to match the root file added below.
  const std::string cnf = "BOOT = cdrom:\\BENCH.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n";
  spec.root_files = {{"SYSTEM.CNF", disc_builder::Bytes(cnf.begin(), cnf.end())}, {"BENCH.EXE", exe}};
  spec.subdir.clear();
  // An exception while building or writing the image becomes a message and false; *cue is set only
  // on success.
  try {
    const disc_builder::Bytes raw = disc_builder::to_raw_mode2(disc_builder::build_iso(spec));
    *cue = disc_builder::write_bin_cue(dir, "bench", raw, {}).cue;
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
  return true;
}
