// The benchmark's disc: an ISO 9660 volume whose SYSTEM.CNF boots the frame
// benchmark's PS-X EXE, as raw Mode 2 sectors with a cue sheet.
#pragma once

#include <filesystem>
#include <string>

// Writes "bench.cue" and its track file into dir and returns the cue
// sheet's path; false with a message when the program cannot be read or
// the files cannot be written.
bool boot_disc_write(const std::filesystem::path& dir, const std::string& exe_path, std::filesystem::path* cue,
                     std::string* error);
