// Path functions of start-up that the configuration readers share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace VelkarionV4 {

// A rooted p unchanged; otherwise base/p, made absolute against the working
// directory when still relative. Touches nothing on disk.
std::filesystem::path host_resolve(const std::filesystem::path& base,
                                   const std::filesystem::path& p);

// A rooted p unchanged (ec cleared); otherwise p made absolute against the
// working directory, a failure reported through ec.
std::filesystem::path host_absolute(const std::filesystem::path& p, std::error_code& ec);

// The BIOS image a profile's rom path names: the path itself when it is an
// existing file, else a file of the same BIOS model beside it or in its
// "bios" subfolder, else the path unchanged.
std::filesystem::path resolve_bios_rom(const std::filesystem::path& p);

}  // namespace VelkarionV4

// The guest-RAM reader of the guest cycle-scale gate: size (1, 2 or 4)
// little-endian bytes at the address reduced to RAM; 0 without RAM.
uint32_t gcs_gate_read_ram(uint32_t addr, uint32_t size);
