/*
 * Moves an unparsable settings file aside without losing an earlier one. move_broken_settings
 * first looks for the same content among the numbered copies, then frees the ".bad" name if it
 * holds something else, and last renames the file to it. An early return on failure leaves the
 * file in place, with *moved_to still naming it.
 */
#include "config/broken_settings.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace VelkarionV4 {

namespace {

// The whole file, or nothing when it cannot be opened.
std::optional<std::string> read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

fs::path with_suffix(const fs::path& file, const std::string& suffix) {
  fs::path p = file;
  p += suffix;
  return p;
}

// Looks at the link itself, so a dangling link also counts as taken and is not overwritten by a
// rename.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

bool move_broken_settings(const fs::path& file, fs::path* moved_to, bool* full) {
  if (full != nullptr) *full = false;
  if (moved_to != nullptr) *moved_to = file;
  std::error_code ec;
  const fs::path bad = with_suffix(file, ".bad");
  const std::optional<std::string> content = read_whole(file);

  // A content kept already is not kept twice: the newest copy is refreshed
  // by the rename below, an older one stays and the file goes.
  if (content.has_value()) {
    for (int n = 1; n <= kBrokenSettingsGenerations; ++n) {
      const fs::path older = with_suffix(file, ".bad." + std::to_string(n));
      const std::optional<std::string> kept = read_whole(older);
      // The comparison has to come before remove, which runs only once the same bytes are known to
      // be kept.
      if (kept.has_value() && *kept == *content && fs::remove(file, ec) && !ec) {
        if (moved_to != nullptr) *moved_to = older;
        return true;
      }
    }
  }

  if (present(bad)) {
    const std::optional<std::string> newest = read_whole(bad);
    // If either file cannot be read, they count as different, so the older copy is moved and not
    // replaced.
    if (!newest.has_value() || !content.has_value() || *newest != *content) {
      fs::path free_slot;
      for (int n = 1; n <= kBrokenSettingsGenerations && free_slot.empty(); ++n) {
        const fs::path older = with_suffix(file, ".bad." + std::to_string(n));
        if (!present(older)) free_slot = older;
      }
      if (free_slot.empty()) {
        if (full != nullptr) *full = true;
        return false;
      }
      fs::rename(bad, free_slot, ec);
      if (ec) return false;
    }
  }
  ec.clear();
  fs::rename(file, bad, ec);
  if (ec) return false;
  if (moved_to != nullptr) *moved_to = bad;
  return true;
}

}  // namespace VelkarionV4
