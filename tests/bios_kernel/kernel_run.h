// Test support for the BIOS kernel's program tests: the program (the
// interpreted velkarion, or a build with the guest program's code compiled
// in) in a private folder with the BIOS beside it, booting a disc that
// holds the guest program as its boot file and any other files, headless.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/disc_builder.h"
#include "tests/support/process_runner.h"

namespace kernel_run {

struct Options {
  std::vector<disc_builder::TreeFile> extra_files;  // beside BOOT.EXE, any path
  std::string system_cnf;                           // empty: "BOOT = cdrom:\BOOT.EXE;1"
  std::vector<std::string> args;                    // after --headless --memcard-dir D --disc X
  std::map<std::string, std::optional<std::string>> env;
  // Runs in the folder before the program starts (writes a card file, ...).
  std::function<void(const std::filesystem::path& dir)> prepare;
  // Runs in the folder after the program ended (checks a card file, ...).
  std::function<void(const std::filesystem::path& dir)> inspect;
  process_runner::Options process;
};

struct Run {
  process_runner::Result result;
  std::string console;   // what the guest printed, carriage returns left out
  uint64_t cycles = 0;   // guest cycles at the end
  std::string ram_crc;   // CRC-32 of main RAM at the end
};

// program: path of the executable; exe: the guest program (a PS-X EXE).
Run boot(const std::string& program, const std::string& exe, const Options& options = {});

// The guest program's own build, compiled beside the BIOS
// (velk_compiled_program in tests/bios_kernel/CMakeLists.txt).
std::string compiled_program(const std::string& name);
// The guest program's PS-X EXE.
std::string guest_exe(const std::string& name);

}  // namespace kernel_run
