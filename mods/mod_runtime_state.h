// The mod runtime's one process-wide record and the helpers its start-up
// and plan commit share. Used only by the mod runtime's own units.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_package_manager.h"
#include "mods/mod_resolution.h"

namespace VelkarionV4 {

struct RuntimeMods {
  bool activation_window = false;
  ModPackageManager package_manager{""};
  ModResolution plan;  // ok only while an installed plan is in force
  // Plan entries by disc sector: writes by the sector of their first byte,
  // overlays under every sector they cover.
  std::map<uint32_t, std::vector<uint32_t>> raw_write_index, user_write_index;
  std::map<uint32_t, std::vector<uint32_t>> raw_overlay_index, user_overlay_index;
  std::string game_id;
  std::string last_error;
  std::string exe_sha256;
  std::string disc_sha256;
  std::filesystem::path stock_disc_path;
  std::filesystem::path effective_disc_path;
  uint32_t boot_entry = 0;
  bool initialized = false;
  bool main_writes_applied = false;
  bool disc_patches_enabled = false;
  bool disc_overlay_disabled = false;
  bool netplay_view_active = false;
};

// The record, built on first use.
RuntimeMods& runtime_mods();

// SHA-256 of a disc image as 64 lower-case hex digits: the decoded raw
// sectors of a ".chd", the bytes of the data-track file otherwise (a plain
// file hashes as itself). An empty path gives true and an empty text.
bool sha256_file(const std::filesystem::path& image, std::string& out, std::string* error);

// The file named by the first usable FILE line of a cue sheet's text
// (quoted names may hold blanks; an unterminated quote skips the line).
bool cue_first_file_name(const std::string& cue_text, std::string& name);

}  // namespace VelkarionV4
