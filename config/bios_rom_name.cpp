/*
 * Finds a BIOS image although its file is spelled differently from the configured path.
 * resolve_bios_rom tries the path itself, then reduces its name to a model token and has
 * scan_folder_for_token compare that with the files of two folders. File system errors count as no
 * match and are not thrown.
 */
#include "config/bios_rom_name.h"

#include <cctype>
#include <system_error>

#include "config/config_values.h"
#include "support/paths.h"

namespace fs = std::filesystem;

namespace {

// The first regular file (or link to one) in folder whose name matches the
// token, in the order the file system lists them; empty on a read error.
fs::path scan_folder_for_token(const fs::path& folder, const std::string& token) {
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) return {};
  fs::directory_iterator it(folder, ec), end;
  while (!ec && it != end) {
    // Kept apart from ec, so one entry whose type cannot be read is skipped without ending the
    // scan.
    std::error_code type_ec;
    if (it->is_regular_file(type_ec) && VelkarionV4::bios_name_matches(it->path(), token)) return it->path();
    it.increment(ec);
  }
  return {};
}

}  // namespace

namespace VelkarionV4 {

std::string bios_model_token(const fs::path& file) {
  std::string stem = file.stem().string();
  const size_t dash = stem.rfind('-');
  if (dash != std::string::npos) stem = stem.substr(dash + 1);
  // toupper is undefined for negative values, which a plain char above 7Fh can be; hence the cast.
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return stem;
}

bool bios_name_matches(const fs::path& file, const std::string& token) {
  if (token.empty()) return false;
  const std::string ext = ascii_lower(file.extension().string());
  if (ext != ".bin" && ext != ".rom") return false;
  return bios_model_token(file) == token;
}

fs::path resolve_bios_rom(const fs::path& p) {
  if (p.empty()) return {};
  std::error_code ec;
  if (VelkarionV4::host_path_exists(p) && !fs::is_directory(p, ec)) return p;
  // For a missing scph-1001.bin the token is "1001": US-1001.ROM would match, SCPH1001.BIN would
  // not, its token being "SCPH1001".
  const std::string token = bios_model_token(p);
  const fs::path parent = p.parent_path();
  fs::path hit = scan_folder_for_token(parent, token);
  if (!hit.empty()) return hit;
  hit = scan_folder_for_token(parent / "bios", token);
  if (!hit.empty()) return hit;
  return p;
}

}  // namespace VelkarionV4
