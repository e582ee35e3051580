/*
 * Turns text from configuration files into checked values, and answers small questions about
 * names, folders and MIPS words. The functions keep no state between calls, so they may run in any
 * order. The suffix and pad-mode tests compare through ascii_lower, so letter case does not matter
 * there.
 */
#include "config/config_values.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace VelkarionV4 {

uint64_t parse_hex(const std::string& text, const std::string& label) {
  const int saved_errno = errno;
  // strtoull sets errno only on failure, so it is cleared first to detect overflow and then put
  // back for the caller. A leading minus wraps: "-1" gives 0xFFFFFFFFFFFFFFFF without an error.
  errno = 0;
  const char* begin = text.c_str();
  char* end = nullptr;
  const unsigned long long v = std::strtoull(begin, &end, 16);
  const bool overflow = errno == ERANGE;
  errno = saved_errno;
  if (end == begin || overflow) {
    throw std::runtime_error(
        fmt::format("config field '{}': expected hex string, got '{}' ({})", label, text, "stoul"));
  }
  return static_cast<uint64_t>(v);
}

std::string derive_out_stem(const std::string& name) {
  // A shorter name would make size() - 4 wrap around. "GAME.Exe" gives "GAME".
  if (name.size() >= 4) {
    std::string tail = ascii_lower(name.substr(name.size() - 4));
    if (tail == ".bin" || tail == ".exe") return name.substr(0, name.size() - 4);
  }
  return name;
}

fs::path find_project_root(const fs::path& path) {
  const fs::path abs = path.has_root_directory() ? path : fs::absolute(path);
  const fs::path start = abs.parent_path();
  static const char* const kMarkers[] = {".gitignore", ".git", "CMakeLists.txt"};
  fs::path dir = start;
  for (int examined = 0; examined < 8; ++examined) {
    for (const char* marker : kMarkers) {
      std::error_code ec;
      const fs::file_status st = fs::status(dir / marker, ec);
      // An absent marker is an ordinary answer. Other errors, such as denied access, throw, so the
      // search does not settle on a wrong ancestor.
      if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
        throw fs::filesystem_error("find_project_root", dir / marker, ec);
      }
      if (fs::exists(st)) return dir;
    }
    const fs::path parent = dir.parent_path();
    // A file-system root is its own parent, so the climb ends here.
    if (parent == dir) break;
    dir = parent;
  }
  return start;
}

std::string ascii_lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

int32_t pad_mode_from_string(const std::string& text, int32_t fallback) {
  const std::string t = ascii_lower(text);
  if (t == "hybrid") {
    throw std::runtime_error(
        "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, "
        "not a game.toml value. Use \"analog\" or \"digital\" here.");
  }
  if (t == "analog") return 1;
  if (t == "digital") return 2;
  return fallback;
}

// Unlike pad_mode_from_string, this accepts "hybrid" and maps it to analog.
int32_t pad_mode_from_settings_string(const std::string& text, int32_t fallback) {
  const std::string t = ascii_lower(text);
  if (t == "hybrid" || t == "analog") return 1;
  if (t == "digital") return 2;
  return fallback;
}

const char* pad_mode_to_string(int32_t mode) { return mode == 2 ? "digital" : "analog"; }

bool draw_distance_clamp_reads(uint32_t word, uint32_t reg) {
  if (reg < 1 || reg > 31) return false;
  const uint32_t op = word >> 26;
  const uint32_t rs = (word >> 21) & 31;
  const uint32_t rt = (word >> 16) & 31;
  const uint32_t funct = word & 63;
  // These immediate forms read rs only; rt is their destination. 0x28820100 (slti) has op 10, rs 4
  // and rt 2, so it passes for register 4 and fails for 2.
  if (op >= 8 && op <= 14) return rs == reg;
  if (op != 0) return false;
  switch (funct) {
    // Shifts by a constant take their input from rt alone.
    case 0: case 2: case 3:
      return rt == reg;
    case 4: case 6: case 7:
    case 32: case 33: case 34: case 35: case 36: case 37: case 38: case 39:
    case 42: case 43:
      return rs == reg || rt == reg;
    default:
      return false;
  }
}

}  // namespace VelkarionV4
