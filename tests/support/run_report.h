// Test support: reading what the program leaves behind in its folder after
// a child run (the exit report, traces, renamed settings files).
#pragma once

#include <filesystem>
#include <string>

namespace run_report {

// The whole file as text; empty when it cannot be read.
std::string read_text(const std::filesystem::path& path);

// The boot ROM's console (scratchpad word 0: its length, then the
// characters) as the exit report's scratchpad bytes show it, or a marked
// text ("<no scratchpad>", ...) when the report does not hold it.
std::string console(const std::string& report);

}  // namespace run_report
