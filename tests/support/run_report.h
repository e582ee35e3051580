// Test support: reading what the program leaves behind in its folder after
// a child run (the exit report, traces, renamed settings files).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace run_report {

// The characters that follow the first `prefix` in `report` while they are
// in `allowed`; empty when the prefix is not there.
std::string after(const std::string& report, const std::string& prefix, const char* allowed);

// The whole file as text; empty when it cannot be read.
std::string read_text(const std::filesystem::path& path);

// What the guest printed on its console (the newest 4 KiB the exit report
// keeps), carriage returns left out, or "<no tty>" when the report does
// not hold it.
std::string console(const std::string& report);

// The guest cycles and the CRC-32 of main RAM ("0x%08X") at the end of the
// run, as the report gives them (0 and "" when it does not).
uint64_t guest_cycles(const std::string& report);
std::string ram_crc32(const std::string& report);
// How often the dispatcher entered the compiled game code (0 when the
// report does not say).
uint64_t compiled_entries(const std::string& report);

}  // namespace run_report
