// Test support for the BIOS kernel's program tests: the program (the
// interpreted velkarion, or a build with the guest program's code compiled
// in) in a private folder with the BIOS beside it, booting a disc that
// holds the guest program as its boot file and any other files, headless;
// the folder is also the memory-card folder, whose card files the test
// may put there first and gets back afterwards.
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
  // The whole disc, when set: exe, system_cnf and extra_files are then unused.
  std::optional<disc_builder::TreeSpec> tree;
  std::vector<disc_builder::TreeFile> extra_files;  // beside BOOT.EXE, any path
  std::string system_cnf;                           // empty: "BOOT = cdrom:\BOOT.EXE;1"
  std::vector<std::string> args;                    // after --headless --memcard-dir D --disc X
  std::map<std::string, std::optional<std::string>> env;
  // Runs in the folder before the program starts (writes a card file, ...).
  std::function<void(const std::filesystem::path& dir)> prepare;
  // Runs in the folder after the program ended (checks a card file, ...).
  std::function<void(const std::filesystem::path& dir)> inspect;
  process_runner::Options process;
  // Card files put in the folder before the run ("card1.mcd", "card2.mcd");
  // a slot without one gets a blank card from the program.
  std::map<std::string, std::vector<uint8_t>> cards;
  // settings.toml beside the program, when not empty.
  std::string settings;
};

struct Run {
  process_runner::Result result;
  std::string console;   // what the guest printed, carriage returns left out
  uint64_t cycles = 0;   // guest cycles at the end
  std::string ram_crc;   // CRC-32 of main RAM at the end
  uint64_t compiled_entries = 0;  // entries into the compiled game code
  std::vector<uint8_t> card1, card2;  // the card files afterwards (empty when missing)
};

// program: path of the executable; exe: the guest program (a PS-X EXE).
Run boot(const std::string& program, const std::string& exe, const Options& options = {});

// The options with the compiled code of the program's build armed the way
// a game's own build is started: a game description ("game.toml") beside
// the program naming compiled_from, the PS-X EXE the code was compiled
// from, and the real BIOS intro kept (PSX_BIOS_HLE_KEEP_INTRO=1), as the
// interpreted run boots. The options' own prepare step still runs.
Options armed(const std::string& compiled_from, Options options = {});
// Boots the build of program name with its code compiled in, armed, and
// checks that compiled code ran; program: that build, when it is not the
// one beside the BIOS kernel tests (compiled_program(name)).
Run boot_compiled(const std::string& name, const Options& options = {});
Run boot_compiled(const std::string& program, const std::string& name, const Options& options);

// Boots the guest program name with the interpreted program, then with the
// build of it compiled in, and checks that the compiled run ends as the
// interpreted one did: exit status, console, cycles, RAM and card files.
// Returns the interpreted run.
Run boot_both(const std::string& name, const Options& options = {});
// The same check for a run of the compiled build.
void expect_same_run(const Run& compiled, const Run& interpreted);

// The guest program's own build, compiled beside the BIOS
// (velk_compiled_program in tests/bios_kernel/CMakeLists.txt).
std::string compiled_program(const std::string& name);
// The guest program's PS-X EXE.
std::string guest_exe(const std::string& name);

// The 128-byte frame of a card image (empty past its end).
std::vector<uint8_t> frame(const std::vector<uint8_t>& card, uint32_t sector);
// Whether the frame's last byte is the XOR of the others.
bool frame_sealed(const std::vector<uint8_t>& card, uint32_t sector);

}  // namespace kernel_run
