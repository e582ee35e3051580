// Disc path resolution: turns the file a player chose (a .cue, one of its
// track files, a lone image, a .chd) into what the disc image reader should
// mount, preferring a complete cue sheet, and explains every such decision.
#pragma once

#include <filesystem>
#include <string>

namespace VelkarionV4 {

struct DiscPathResolution {
  std::filesystem::path requested;   // the path given, made absolute when possible
  std::filesystem::path mount_path;  // what to open with PS1::ISOReader::Open
  std::filesystem::path data_path;   // the file that holds the data track
  bool mounted_via_cue = false;
  bool owning_cue_used = false;
  bool fell_back_to_data = false;
  std::string message;               // one sentence for the player; empty when none
};

// Image file extensions, in the order they are tried.
inline constexpr const char* kImageExtensions[] = {".bin", ".img", ".iso", ".car"};

DiscPathResolution resolve_disc_path(const std::filesystem::path& path);

}  // namespace VelkarionV4
