// Test support: runs a program as a child process in a chosen working
// directory with a chosen environment, collecting what it writes and how it
// ended, with a time limit after which it is killed.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace process_runner {

struct Options {
  std::string cwd;                                         // empty: the test's own
  std::map<std::string, std::optional<std::string>> env;  // set (value) or remove (nullopt)
  std::chrono::milliseconds timeout{120000};
  // Called with the child's pid and its standard output so far, each time
  // more arrives, until it returns true (e.g. to send a signal once the
  // program says it is running).
  std::function<bool(int pid, const std::string& out)> on_output;
  // The same for its standard error.
  std::function<bool(int pid, const std::string& err)> on_error_output;
  // Run the program as this user and group (>= 0; needs root), e.g. so that
  // a folder's missing write permission applies to it.
  int uid = -1;
  int gid = -1;
};

struct Result {
  int exit_code = -1;  // when the program exited
  int signal = 0;      // when a signal ended it
  bool timed_out = false;
  std::string out;
  std::string err;
};

// argv[0] is the program (a path); it is executed as given.
Result run(const std::vector<std::string>& argv, const Options& options);

// Removes from the child's environment the variables with which a player's
// shell could change how the program starts (headless, launcher, the disc
// to launch, halt at exit, AppImage, netplay, the BIOS call emulation), and
// the further ones named.
void clear_start_env(Options& options, std::initializer_list<const char*> more = {});

// For a run of the program that opens SDL's video, which loads the
// system's X11, D-Bus and Mesa libraries: they keep (and, once unloaded,
// hide the origin of) allocations of their own until exit, so a sanitizer
// build checks such a run for memory errors but not for those leaks. Its
// sound goes to SDL's silent driver, so no run depends on (or leaves files
// of) the machine's sound server.
void windowed(Options& options);
// A windowed run with its windows on the X display `display` (SDL's X11
// driver) and OpenGL from Mesa's software renderer.
void on_display(Options& options, const std::string& display);

// The BIOS ROM rom at the place the program looks for its built-in BIOS
// beside itself (dir/bios/openbios.bin).
void place_rom(const std::filesystem::path& dir, const std::string& rom);
// The program as an installed one: a link dir/name to program, with the ROM
// beside it. Returns the link.
std::filesystem::path place_program(const std::filesystem::path& dir, const std::string& program,
                                    const std::string& rom, const std::string& name = "velkarion");
// The program as a file of its own, dir/name: a hard link to program (a
// copy where the file system takes no link), for a program that takes its
// home from the folder its executable lies in, which a symbolic link would
// resolve to the build folder (the launcher). The ROM beside it unless rom
// is empty. Returns its path.
std::filesystem::path place_program_file(const std::filesystem::path& dir, const std::string& program,
                                         const std::string& rom, const std::string& name = "Korvalen_Recompiled");

}  // namespace process_runner
