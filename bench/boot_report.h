// What the benchmark reads from the run report the program leaves in its
// working directory ("psx_last_run_report.json"): the host frames run, the
// reason the run ended, the guest's console output, which the report holds
// as hex (its newest 4 KiB), and how often compiled game code was entered.
#pragma once

#include <cstdint>
#include <string>

struct BootReport {
  uint64_t frames = 0;   // the top-level member "frame"
  std::string reason;    // the top-level member "reason"
  std::string console;   // empty when the console dump is missing
  uint64_t compiled_entries = 0;  // "guest" member "compiled_entries" (0 when missing)
};

// False with a message when the file is missing, is not JSON, or has no
// unsigned top-level "frame"; a damaged console dump leaves console empty.
bool boot_report_read(const std::string& path, BootReport* out, std::string* error);
