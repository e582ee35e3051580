/*
 * Decides which file to mount for a chosen path and which file holds the data track.
 * resolve_disc_path starts with both set to the chosen file, then lets resolve_cue handle a sheet
 * or find_owning_cue look for the sheet that lists a chosen image. A usable sheet is preferred,
 * because only it describes all the tracks; a broken one falls back to a lone image. File system
 * errors are taken as "not found" and do not throw.
 */
#include "devices/disc_path.h"

#include <system_error>

#include "devices/cue_sheet.h"
#include "support/paths.h"

namespace VelkarionV4 {

namespace fs = std::filesystem;

namespace {

// A rooted p unchanged; otherwise p made absolute against the working
// directory, or p itself when that cannot be read.
fs::path absolute_or_self(const fs::path& p) {
  if (p.has_root_directory()) return p;
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  return ec ? p : a;
}

// Asking the file system first lets links and different spellings of one file match. If either is
// missing or the query fails, the normalised text is compared, so a/../b.bin equals b.bin.
bool same_file_path(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::exists(a, ec) && fs::exists(b, ec)) {
    ec.clear();
    const bool eq = fs::equivalent(a, b, ec);
    if (!ec) return eq;
  }
  return a.lexically_normal() == b.lexically_normal();
}

bool is_image_extension(const fs::path& p) {
  for (const char* ext : kImageExtensions)
    if (path_has_extension_ci(p, ext)) return true;
  return false;
}

bool exists_not_dir(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !fs::is_directory(p, ec);
}

// A sheet with any missing or non-BINARY file owns nothing, so a lone image is never swapped for a
// disc that cannot be mounted whole.
bool cue_owns(const fs::path& cue, const fs::path& file) {
  const CueSheet sheet = parse_cue_sheet(cue);
  if (!sheet.usable()) return false;
  for (const CueFileRef& f : sheet.files)
    if (same_file_path(f.resolved, file)) return true;
  return false;
}

// Tries the sheet with the same stem first, which usually avoids parsing every sheet in the
// directory. Among the others the first owner in directory order wins; an empty path means none.
fs::path find_owning_cue(const fs::path& file) {
  fs::path same = file;
  same.replace_extension(".cue");
  std::error_code ec;
  if (fs::exists(same, ec) && cue_owns(same, file)) return same;
  const fs::path dir = file.parent_path();
  ec.clear();
  if (!fs::is_directory(dir, ec)) return {};
  fs::directory_iterator it(dir, ec), end;
  while (!ec && it != end) {
    const fs::path p = it->path();
    if (path_has_extension_ci(p, ".cue") && p != same && cue_owns(p, file)) return p;
    it.increment(ec);
  }
  return {};
}

std::string quoted(const fs::path& p) { return "\"" + p.filename().string() + "\""; }

void resolve_cue(DiscPathResolution& r, const fs::path& cue) {
  const CueSheet sheet = parse_cue_sheet(cue);
  if (sheet.usable()) {
    r.mounted_via_cue = true;
    r.mount_path = cue;
    const size_t di = sheet.data_file_index();
    r.data_path = di < sheet.files.size() ? sheet.files[di].resolved : cue;
    return;
  }

  // Fallback candidates from most to least certain: the data track's file, any existing BINARY
  // file of the sheet, then an image that shares the sheet's stem.
  fs::path candidate;
  const size_t di = sheet.data_file_index();
  if (di < sheet.files.size() && sheet.files[di].binary && sheet.files[di].exists) {
    candidate = sheet.files[di].resolved;
  } else {
    for (const CueFileRef& f : sheet.files) {
      if (f.binary && f.exists) {
        candidate = f.resolved;
        break;
      }
    }
  }
  if (candidate.empty()) {
    for (const char* ext : kImageExtensions) {
      fs::path sibling = cue;
      sibling.replace_extension(ext);
      if (exists_not_dir(sibling)) {
        candidate = sibling;
        break;
      }
    }
  }
  // The loop above tries only the lower-case extensions. This one ignores the case of the
  // extension, so game.BIN is found for game.cue on a case-sensitive file system too.
  if (candidate.empty()) {
    const fs::path dir = cue.parent_path();
    std::error_code ec;
    if (fs::is_directory(dir, ec)) {
      fs::directory_iterator it(dir, ec), end;
      while (!ec && it != end) {
        const fs::path p = it->path();
        if (p.stem() == cue.stem() && is_image_extension(p)) {
          candidate = p;
          break;
        }
        it.increment(ec);
      }
    }
  }

  const std::string name = cue.filename().string();
  if (!candidate.empty()) {
    r.mount_path = absolute_or_self(candidate);
    r.data_path = r.mount_path;
    r.fell_back_to_data = true;
    r.message = "The cue sheet \"" + name + "\" does not resolve to a usable BINARY payload; falling back to " +
                quoted(r.mount_path) + ". CD audio tracks described by the cue will not be available.";
    return;
  }
  // Nothing can be mounted: mount_path stays the sheet itself, and only the message says why.
  if (!sheet.parsed) {
    r.message = "The cue sheet \"" + name + "\" could not be read.";
  } else if (sheet.has_non_binary_file()) {
    r.message = "The cue sheet \"" + name +
                "\" references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry and "
                "cannot be mounted.";
  } else if (!sheet.files.empty()) {
    // Here the sheet was read and all its files are BINARY, so at least one must be missing and
    // the list cannot be empty.
    std::string list;
    for (const CueFileRef& f : sheet.files) {
      if (f.exists) continue;
      if (!list.empty()) list += ", ";
      list += "\"" + f.name + "\"";
    }
    r.message = "The cue sheet \"" + name + "\" references files that are not next to it: " + list + ".";
  } else {
    r.message = "The cue sheet \"" + name + "\" names no FILE.";
  }
}

}  // namespace

DiscPathResolution resolve_disc_path(const fs::path& path) {
  DiscPathResolution r;
  r.requested = absolute_or_self(path);
  r.mount_path = r.requested;
  r.data_path = r.requested;
  // A CHD carries its own track list, so no sheet is looked for.
  if (path.empty() || path_has_extension_ci(path, ".chd")) return r;

  if (path_has_extension_ci(path, ".cue")) {
    resolve_cue(r, r.requested);
    return r;
  }
  if (!is_image_extension(path)) return r;

  const fs::path owner = find_owning_cue(r.requested);
  if (owner.empty()) return r;
  const CueSheet sheet = parse_cue_sheet(owner);
  r.mount_path = absolute_or_self(owner);
  const size_t di = sheet.data_file_index();
  // This may differ from the chosen file: picking the image of audio track 2 gives the data
  // track's file here, while requested keeps the choice.
  r.data_path = di < sheet.files.size() ? sheet.files[di].resolved : r.requested;
  r.mounted_via_cue = true;
  r.owning_cue_used = true;
  // With a single track the swap gains the player nothing, so it goes unmentioned.
  if (sheet.tracks.size() > 1) {
    r.message = "Mounting " + quoted(r.mount_path) + " instead of " + quoted(r.requested) + " so the disc's " +
                std::to_string(sheet.tracks.size()) + " tracks (including CD audio) are available.";
  }
  return r;
}

}  // namespace VelkarionV4
