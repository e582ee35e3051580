// Whole-file reading for packages and archives, and the SHA-256 text that
// manifests and plans compare.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "mods/mod_package.h"

namespace VelkarionV4 {

// The largest file read_file reads: 256 MiB.
inline constexpr uint64_t kModReadFileLimit = 268435456;

// Reads a whole file. False with "cannot open <path>", "archive is too
// large" (above kModReadFileLimit) or "cannot read <path>" in *error (when
// error is not null). An empty file gives true and no bytes.
bool read_file(const std::filesystem::path& path, ModBytes& out, std::string* error);

// SHA-256 of the text's bytes as 64 lower-case hex digits.
std::string fingerprint_text(const std::string& text);
// The same for a byte buffer (payloads are hashed where they were read).
std::string fingerprint_text(const uint8_t* data, size_t size);

}  // namespace VelkarionV4
