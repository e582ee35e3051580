// Cue sheet parser: FILE entries resolved next to the sheet, tracks with
// their INDEX, PREGAP and POSTGAP positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <string>
#include <vector>

namespace VelkarionV4 {

struct CueFileRef {
  std::string name;                 // as written in the sheet, without quotes
  std::filesystem::path resolved;   // resolve_cue_relative_file of the name
  bool binary = false;              // the FILE type is BINARY
  bool exists = false;              // resolved exists and is not a directory
};

struct CueTrackRef {
  int32_t number = 0;
  bool audio = false;
  std::string mode;          // the TRACK line's type word, upper-cased ("MODE2/2352")
  uint32_t sector_size = 0;  // bytes per sector in the file for that mode; 0 for a mode not read
  size_t file_index = 0;   // FILE entry the track belongs to
  uint32_t index01 = 0;    // sectors from the start of its file
  uint32_t index00 = 0;
  bool has_index00 = false;
  uint32_t pregap = 0;     // sectors of silence inserted before the track
  uint32_t postgap = 0;    // sectors of silence inserted after it
};

struct CueSheet {
  bool parsed = false;
  std::vector<CueFileRef> files;
  std::vector<CueTrackRef> tracks;   // only tracks that reached INDEX 01

  // parsed, at least one FILE, every FILE binary and existing.
  bool usable() const;
  // Some FILE is not BINARY (false without FILEs).
  bool has_non_binary_file() const;
  // file_index of the first data track whose index is valid; 0 when none.
  size_t data_file_index() const;
};

// Bytes per stored sector of a TRACK type word (upper-cased): 2,352 for
// AUDIO, MODE1/2352 and MODE2/2352, 2,048 for MODE1/2048, 0 for any other
// mode (MODE2/2336, CDG, CDI/...), which the disc reader refuses.
uint32_t cue_mode_sector_size(const std::string& mode);

// Parses the sheet at path; parsed is false only when it cannot be opened.
CueSheet parse_cue_sheet(const std::filesystem::path& path);
// The same over an already open stream, with FILE names resolved against
// dir. parse_cue_sheet uses it; the fuzz target feeds it directly.
CueSheet parse_cue_stream(std::istream& in, const std::filesystem::path& dir);

// Where a FILE name of a sheet in directory refers to: backslashes become
// slashes, relative names are joined to directory, and a missing candidate
// is looked up case-insensitively among its parent's entries.
std::filesystem::path resolve_cue_relative_file(const std::filesystem::path& directory,
                                                const std::string& name);

// The path's extension (last dot included) equals extension ignoring case.
bool path_has_extension_ci(const std::filesystem::path& path, const char* extension);

}  // namespace VelkarionV4
