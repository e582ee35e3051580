// Archive install and version removal. An install unpacks the archive into
// {root}/.staging/install-{crc}, reads its manifest there and publishes the
// folder as {root}/installed/{id}/{version} by one rename; a failure
// removes what it created. Nothing written can leave the staging folder:
// entry names are checked before anything is written, links are never
// followed into or out of the install folders, and files are opened
// without following links.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "support/crc32.h"
#include "mods/mod_files.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_packages.h"

namespace fs = std::filesystem;

namespace VelkarionV4 {

namespace {

// Stores the message only when the caller gave a place for it, and returns false in either case,
// so a failing step can report and leave in one return statement.
bool fail(std::string* error, const std::string& message) {
  if (error != nullptr) *error = message;
  return false;
}

// Text for a link that the checks here found themselves. No system call has failed at that point,
// so there is no error code to take a message from.
std::string loop_text() { return std::make_error_code(std::errc::too_many_symbolic_link_levels).message(); }

// Something (a link included) is at p, or its status cannot be told.
bool occupied(const fs::path& p) {
  // A missing path can come back as an error code or as the not_found type, and both mean free.
  // Every other error, such as a denied lookup, counts as occupied, so an unknown state stops the
  // install.
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(p, ec);
  if (ec) return ec != std::errc::no_such_file_or_directory;
  return st.type() != fs::file_type::not_found;
}

// Looks at the path's last component itself, not at what it points to. When the status cannot be
// read the answer is false, so this finds links but does not prove that a path is usable.
bool is_link(const fs::path& p) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(p, ec));
}

// Writes bytes to a new file (never through a link); false on any failure
// of open, write or close.
bool write_entry(const fs::path& target, const uint8_t* data, size_t size) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  // One write may take fewer bytes than asked, so the pointer and the remaining size advance by
  // what was taken. An interrupted call is retried, while a result of 0 counts as failure and
  // keeps the loop from spinning. An empty entry skips the loop and leaves an empty file.
  while (size > 0 && ok) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) {
      data += n;
      size -= size_t(n);
    }
  }
  // close stands first in the condition so that the descriptor is released even when a write has
  // failed.
  return ::close(fd) == 0 && ok;
}

// A manifest read in the staging folder names its payloads there: point
// them into the published folder.
void rebase(ModPackage& p, const fs::path& from, const fs::path& to) {
  // Works on path text alone, since the staging folder is already renamed when this runs. With
  // from ending in install-7, a file install-7/tex/a.bin gives tex/a.bin and becomes to/tex/a.bin.
  // A path outside from starts with ".." or has no relative form, and stays as it is.
  auto move = [&](fs::path& file) {
    const fs::path rel = file.lexically_relative(from);
    if (!rel.empty() && *rel.begin() != "..") file = to / rel;
  };
  for (ModOverlay& o : p.overlays) move(o.file);
  for (ModDerivedDisc& d : p.derived_discs) move(d.patch);
  p.directory = to;
}

}  // namespace

// The catalogue entry and the out parameters are set only after the rename succeeds, so a failed
// install leaves both untouched.
bool ModPackageManager::install_archive(const fs::path& archive, std::string* id_out, std::string* version_out,
                                        std::string* error) {
  ModBytes bytes;
  if (!read_file(archive, bytes, error)) return false;
  std::vector<ZipEntry> entries;
  if (!zip_read_directory(bytes.data(), bytes.size(), entries, error)) return false;

  const fs::path staging_root = root / ".staging";
  std::error_code ec;
  if (is_link(staging_root)) return fail(error, "cannot create install staging root: " + loop_text());
  fs::create_directories(staging_root, ec);
  if (ec) return fail(error, "cannot create install staging root: " + ec.message());
  const fs::path staging = staging_root / ("install-" + std::to_string(crc32_compute(bytes.data(), bytes.size())));
  // Uses fail and not discard, because a folder found here belongs to an earlier or parallel
  // install and must not be deleted by this one.
  if (occupied(staging)) return fail(error, "install staging path already exists; remove " + staging.string());
  // From here on failures go through discard. The cleanup has its own error code, so a failed
  // removal does not replace the message about the step that went wrong.
  auto discard = [&](const std::string& message) {
    std::error_code rm;
    fs::remove_all(staging, rm);
    return fail(error, message);
  };
  if (!fs::create_directory(staging, ec) || ec) {
    return discard("cannot create staging directory: " + (ec ? ec.message() : loop_text()));
  }

  std::vector<uint8_t> buffer;
  for (const ZipEntry& e : entries) {
    const fs::path target = staging / e.name;
    if (e.directory) {
      fs::create_directories(target, ec);
      if (ec) return discard("cannot create archive directory: " + ec.message());
      continue;
    }
    const uint8_t* view = nullptr;
    size_t view_size = 0;
    std::string reason;
    if (!zip_entry_bytes(bytes.data(), bytes.size(), e, buffer, &view, &view_size, &reason)) return discard(reason);
    // An archive may list a file without an entry for its folder. create_directories also returns
    // false when the folder already exists, so only ec tells a failure.
    fs::create_directories(target.parent_path(), ec);
    if (ec) return discard("cannot create archive parent directory: " + ec.message());
    if (!write_entry(target, view, view_size)) return discard("cannot extract archive entry: " + e.name);
  }
  buffer = {};

  ModPackage package;
  std::string reason;
  // The id and version come from the manifest, so the destination is unknown until the archive is
  // unpacked.
  if (!read_manifest(staging / "manifest.toml", package, &reason)) return discard(reason);
  if (!allow_developer_features && !strip_developer_features(package)) {
    return discard("this package contains only developer-channel features, which are not available in this build");
  }
  const fs::path parent = installed_root() / package.id;
  const fs::path dest = parent / package.version;
  // On POSIX a rename can replace an empty folder without an error, so the destination is tested
  // first.
  if (occupied(dest)) return discard("package version is already installed");
  // The published folder must lie where the catalogue says: no link on the way.
  if (is_link(installed_root()) || is_link(parent)) return discard("cannot create package directory: " + loop_text());
  // rename does not create missing parents, so the id folder has to exist before it.
  fs::create_directories(parent, ec);
  if (ec) return discard("cannot create package directory: " + ec.message());
  fs::rename(staging, dest, ec);
  if (ec) return discard("cannot publish installed package: " + ec.message());

  // The overlay and patch paths still name the staging folder, which no longer exists after the
  // rename. They must be moved before the package enters the catalogue.
  rebase(package, staging, dest);
  package.origin = ModPackageOrigin::installed;
  if (id_out != nullptr) *id_out = package.id;
  if (version_out != nullptr) *version_out = package.version;
  const std::string id = package.id, version = package.version;
  packages[id][version] = std::move(package);
  return true;
}

// Refuses first for a version in use, then for one that an enabled package depends on, and only
// then touches the disk.
bool ModPackageManager::remove_version(const std::string& package_id, const std::string& version, std::string* error) {
  // Static, because selection_of returns a reference to it for packages without a selection.
  static const ModSelection kEmpty;
  std::vector<ModResolution::ImplicitFeature> implicit;
  const std::map<std::string, ModSelection> eff = effective_selections(&implicit, nullptr, nullptr);
  auto selection_of = [&](const std::string& id) -> const ModSelection& {
    const auto it = eff.find(id);
    return it != eff.end() ? it->second : kEmpty;
  };
  const ModPackage* active = find_selected(packages, package_id, selection_of(package_id));
  // Only the selected version with an enabled feature is in use. Another version of the package,
  // or a selected one with every feature off, passes this test.
  if (active != nullptr && active->version == version && has_enabled_feature(*active, selection_of(package_id))) {
    // When another package switched the feature on, the message names that package and feature, so
    // the player knows what to turn off first.
    for (const auto& i : implicit) {
      if (i.package_id == package_id) {
        return fail(error, "cannot remove a version required by " + i.required_by_package_id + "/" +
                               i.required_by_feature_id);
      }
    }
    return fail(error, "cannot remove an active package version");
  }
  for (const auto& [id, versions] : packages) {
    if (id == package_id) continue;
    const ModPackage* p = find_selected(packages, id, selection_of(id));
    if (p == nullptr || !has_enabled_feature(*p, selection_of(id))) continue;
    for (const ModRequirement& d : p->dependencies) {
      // Refuses whenever the removed version fits the requirement, even if another installed
      // version would fit it too.
      if (d.id == package_id && version_satisfies(version, d.version)) {
        return fail(error, "cannot remove a version required by " + id);
      }
    }
  }
  const auto it = packages.find(package_id);
  if (it == packages.end() || it->second.count(version) == 0) return fail(error, "package version is not installed");
  const ModPackage& entry = it->second.at(version);
  if (entry.origin == ModPackageOrigin::bundled) return fail(error, "cannot remove a bundled package; it ships with the game");
  std::error_code ec;
  // The files go before the catalogue entry, so a failed removal keeps the version listed and it
  // can be tried again. entry refers into the map and must not be used after the erase.
  fs::remove_all(entry.directory, ec);
  if (ec) return fail(error, "cannot remove package version: " + ec.message());
  it->second.erase(version);
  // Drops the id together with its last version, so this removal leaves no package without
  // versions in the map.
  if (it->second.empty()) packages.erase(it);
  return true;
}

}  // namespace VelkarionV4
