/*
 * Decides where the program finds its files and keeps its state, and cleans up after interrupted
 * writes. Relative names are tied to the executable's folder, found from argv0, and searches there
 * and in the folders above it accept only folders that pass host_folder_is_private. Path lookups
 * report failure as an empty path or string instead of throwing an error of their own, so callers
 * have to test for that. A bounded reader of emulated RAM stands at the end.
 */
#include "host/host_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "core/memory.h"
#include "diag/report_file.h"
#include "state/state_file.h"
#include "support/exe_dir.h"
#include "support/paths.h"

namespace fs = std::filesystem;

namespace {

// Falls back to the path as given, so callers get a usable path even when it cannot be made
// absolute.
fs::path absolute_or_self(const fs::path& p) {
  std::error_code ec;
  fs::path a = VelkarionV4::host_absolute(p, ec);
  return ec ? p : a;
}

// The longest first line read_cached_path accepts: nothing longer can be
// opened as one path.
constexpr size_t kMaxCachedPathBytes = 4096;

}  // namespace

// Looks at who can write, not who can read: a root-owned folder with mode 0755 passes, a
// world-writable one such as /tmp does not. stat follows links, so the target is what counts.
bool host_folder_is_private(const fs::path& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if ((st.st_mode & S_IWOTH) != 0) return false;
  return st.st_uid == ::geteuid() || st.st_uid == 0;
}

fs::path anchor_on_exe_dir(const char* argv0, const fs::path& p) {
  // Empty means "not set" and must stay empty instead of turning into the executable's folder.
  if (p.empty()) return {};
  return VelkarionV4::host_resolve(exe_dir_from_argv(argv0), p);
}

namespace {
// Kept here because state_folder_file is passed as a plain function and has no other way to
// receive the name. It must be set before state_file_recover runs.
std::string s_options_name;

// The files start-up's own modules write by temporary and rename in the
// writable-state folder: the two default memory cards and the game's
// options file.
int state_folder_file(const char* name) {
  return std::strcmp(name, "card1.mcd") == 0 || std::strcmp(name, "card2.mcd") == 0 ||
         (!s_options_name.empty() && s_options_name == name);
}
}  // namespace

int startup_remove_leftover_temps(const fs::path& state_dir, const std::string& options_name) {
  s_options_name = options_name;
  const int n = state_file_recover(state_dir.c_str(), state_folder_file) + report_file_remove_stale(state_dir.c_str());
  if (n > 0) {
    std::fprintf(stderr, "velkarion: removed %d temporary file(s) of interrupted writes in %s\n", n, state_dir.c_str());
  }
  return n;
}

fs::path startup_state_folder(const fs::path& exe_dir, const fs::path& game_dir, const fs::path& settings_dir,
                              const fs::path& cli_dir) {
  // The first folder given wins: command line, settings, game, executable. Only the one from the
  // settings is resolved against the executable's folder.
  if (!cli_dir.empty()) return cli_dir;
  if (!settings_dir.empty()) return VelkarionV4::host_resolve(exe_dir, settings_dir);
  if (!game_dir.empty()) return game_dir;
  return exe_dir;
}

fs::path find_upward(fs::path start, const fs::path& name) {
  std::error_code ec;
  fs::path abs = VelkarionV4::host_absolute(start, ec);
  if (ec) {
    abs = fs::current_path(ec);
    if (ec) return {};
  }
  start = abs;
  ec.clear();
  // When start is a file or does not exist, the search begins in its parent.
  if (!fs::is_directory(start, ec)) start = start.parent_path();
  for (;;) {
    // A folder that fails the check is skipped and the climb goes on. The result is the folder, so
    // callers append name themselves.
    if (host_folder_is_private(start) && VelkarionV4::host_path_exists(start / name)) return start;
    // The root is its own parent, which ends the loop.
    if (!start.has_parent_path() || start.parent_path() == start) return {};
    start = start.parent_path();
  }
}

std::string resolve_existing_runtime_path(const char* name, const char* argv0, const fs::path& cwd) {
  if (name == nullptr || name[0] == '\0') return {};
  const fs::path p(name);
  const fs::path spelled = cwd.empty() || p.has_root_directory() ? p : cwd / p;
  if (VelkarionV4::host_path_exists(spelled)) return absolute_or_self(spelled).string();
  // An absolute name means one place only and is not looked for elsewhere.
  if (p.has_root_directory()) return {};
  const fs::path exe_dir = exe_dir_from_argv(argv0);
  const fs::path beside = exe_dir / p;
  if (host_folder_is_private(absolute_or_self(exe_dir)) && VelkarionV4::host_path_exists(beside))
    return absolute_or_self(beside).string();
  // For an executable in /opt/app/bin this goes on to /opt/app, /opt and /.
  const fs::path found = find_upward(exe_dir, p);
  if (!found.empty()) return absolute_or_self(found / p).string();
  return {};
}

fs::path read_cached_path(const char* argv0, const char* cache_name) {
  if (cache_name == nullptr || cache_name[0] == '\0') return {};
  std::ifstream in(exe_dir_from_argv(argv0) / cache_name, std::ios::binary);
  if (!in.is_open()) return {};
  std::string line;
  char c;
  while (in.get(c) && c != '\n') {
    // A longer line is rejected as a whole, since a cut path would name something else.
    if (line.size() >= kMaxCachedPathBytes) return {};
    line.push_back(c);
  }
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.empty()) return {};
  return anchor_on_exe_dir(argv0, fs::path(line));
}

extern "C" uint32_t gcs_gate_read_ram(uint32_t address, uint32_t size) {
  const uint8_t* ram = memory_get_ram_ptr();
  const uint32_t bytes = memory_get_ram_bytes();
  if (ram == nullptr || bytes == 0 || size == 0) return 0;
  // Works as a wrap only when the RAM size is a power of two: with 2 MiB the mask is 0x1FFFFF, and
  // 0x80010000 reads offset 0x10000.
  const uint32_t mask = bytes - 1;
  // The gate asks for 1, 2 or 4 aligned bytes; anything wider than the
  // 32-bit result keeps its low four bytes, and every byte index wraps
  // inside RAM, so no read can leave it.
  const uint32_t n = size < 4 ? size : 4;
  uint32_t value = 0;
  // The lowest address gives the lowest byte: 78 56 34 12 reads as 0x12345678.
  for (uint32_t i = 0; i < n; ++i) value |= static_cast<uint32_t>(ram[(address + i) & mask]) << (8 * i);
  return value;
}
