// Small value helpers shared by every configuration reader: hex strings,
// output stems, the project root of a description file, pad-mode words and
// the instruction test of the draw-distance clamps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace VelkarionV4 {

// Converts a hex string as written in a configuration file ("0x80010000",
// "80010000", " 0X1f"; an optional sign; trailing text is ignored). Throws
// std::runtime_error "config field '<label>': expected hex string, got
// '<text>' (stoul)" when no digit converts or the value overflows 64 bits.
// Callers keep the low 32 bits.
uint64_t parse_hex(const std::string& text, const std::string& label);

// The executable's file name without a ".bin" or ".exe" suffix (any case).
std::string derive_out_stem(const std::string& name);

// The folder against which a description file's relative paths resolve: the
// nearest of the file's folder and its seven ancestors holding ".gitignore",
// ".git" or "CMakeLists.txt"; the file's own folder when none does.
std::filesystem::path find_project_root(const std::filesystem::path& path);

// Pad modes: 1 analog, 2 digital.
int32_t pad_mode_from_string(const std::string& text, int32_t fallback);
int32_t pad_mode_from_settings_string(const std::string& text, int32_t fallback);
const char* pad_mode_to_string(int32_t mode);

// True when the MIPS word is an ALU instruction that reads register reg
// (1..31): the register a draw-distance clamp may hold at a maximum.
bool draw_distance_clamp_reads(uint32_t word, uint32_t reg);

// ASCII lower-casing, byte by byte.
std::string ascii_lower(std::string s);

}  // namespace VelkarionV4
