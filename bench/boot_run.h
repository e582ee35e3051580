// Running the program once: a child process in a given working directory
// with extra environment variables, its standard output and error into a
// log file, timed on the steady clock from the start to its exit.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct BootRunResult {
  double wall_seconds = 0;
  bool exited = false;   // exited normally (else killed by a signal)
  int status = 0;        // exit status, or the signal number
  bool timed_out = false;
};

// Runs program with args (no shell is involved). env holds "NAME=value"
// entries that replace or add to the environment. A run longer than
// limit_seconds is killed. False with a message when the process cannot be
// started.
bool boot_run(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& cwd,
              const std::vector<std::string>& env, const std::filesystem::path& log, double limit_seconds,
              BootRunResult* out, std::string* error);

// The last max_lines lines of a text file (for a failed run's log).
std::string boot_run_log_tail(const std::filesystem::path& log, int max_lines);
