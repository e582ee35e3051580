// The catalogue scan: the shipped tree {root}/bundled, the installed tree
// {root}/installed, the migration of the older {root}/packages layout, and
// the filter that removes developer-channel features.
#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include "mods/mod_package_manager.h"
#include "mods/mod_packages.h"

namespace fs = std::filesystem;

namespace VelkarionV4 {

namespace {

// name is the last component of path: scan_root compares it with a manifest's id or version, and
// the migration rebuilds the same id/version layout from it.
struct Folder {
  std::string name;
  fs::path path;
};

// The folders in dir (symbolic links to folders count), one level, in the
// order the file system gives. An error opening or advancing the listing
// sets ec; an entry whose kind cannot be told is skipped.
std::vector<Folder> list_folders(const fs::path& dir, std::error_code& ec) {
  std::vector<Folder> out;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  // A failed increment sets ec and turns the iterator into the end iterator, so the loop stops and
  // the folders found so far are returned. Callers test ec before they use the list.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code kind_ec;
    if (fs::is_directory(it->path(), kind_ec) && !kind_ec) {
      out.push_back({it->path().filename().string(), it->path()});
    }
  }
  return out;
}

// Answers false when the check itself fails, so migrate_legacy_root drops a legacy version as a
// duplicate only after it has really seen another copy.
bool folder_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}

// Works on any element type with a feature member that names its owning feature; the elements that
// stay keep their order.
template <typename T>
void drop_owned(std::vector<T>& list, const std::set<std::string>& ids) {
  list.erase(std::remove_if(list.begin(), list.end(), [&](const T& e) { return ids.count(e.feature) != 0; }),
             list.end());
}

}  // namespace

fs::path ModPackageManager::installed_root() const { return root / "installed"; }

// Rebuilds packages and ignored_manifests from nothing. The migration runs first so that versions
// it moves into the installed tree are found by this same scan. The installed tree comes last, so
// a version present in both trees ends up as the installed one. A failed bundled scan returns
// before the installed tree is read.
bool ModPackageManager::scan(std::string* error) {
  packages.clear();
  ignored_manifests.clear();
  migrate_legacy_root();
  if (!scan_root(root / "bundled", ModPackageOrigin::bundled, error)) return false;
  return scan_root(root / "installed", ModPackageOrigin::installed, error);
}

bool ModPackageManager::scan_root(const fs::path& dir, ModPackageOrigin origin, std::string* error) {
  std::error_code ec;
  const fs::file_status st = fs::status(dir, ec);
  // A tree that does not exist, or whose status cannot be read, counts as empty and not as a
  // failure.
  if (ec || !fs::exists(st)) return true;
  std::error_code list_ec;
  const std::vector<Folder> ids = list_folders(dir, list_ec);
  for (const Folder& id : ids) {
    if (list_ec) break;
    const std::vector<Folder> versions = list_folders(id.path, list_ec);
    if (list_ec) break;
    for (const Folder& version : versions) {
      const fs::path manifest = version.path / "manifest.toml";
      std::error_code exists_ec;
      if (!fs::exists(manifest, exists_ec) || exists_ec) continue;
      ModPackage package;
      std::string reason;
      if (!read_manifest(manifest, package, &reason)) {
        // The reader's message already begins with the manifest path.
        ignored_manifests.push_back(reason);
        continue;
      }
      // The folder names must repeat the manifest: a manifest for version 1.3 found in {id}/1.2 is
      // ignored with a message, and the scan goes on.
      if (package.id != id.name || package.version != version.name) {
        ignored_manifests.push_back(manifest.string() + ": package path does not match manifest id/version");
        continue;
      }
      // With developer features off, a package left without features is skipped silently and gets
      // no line in ignored_manifests.
      if (!allow_developer_features && !strip_developer_features(package)) continue;
      package.origin = origin;
      // std::move is only a cast here, so both keys are still read from an intact package before
      // the assignment empties it.
      packages[package.id][package.version] = std::move(package);
    }
  }
  if (list_ec) {
    if (error != nullptr) *error = "cannot scan packages: " + list_ec.message();
    return false;
  }
  return true;
}

// Moves each {id}/{version} folder of the old layout into the installed tree. Problems never fail
// the scan; they end up as one line in ignored_manifests.
void ModPackageManager::migrate_legacy_root() {
  const fs::path legacy = root / "packages";
  std::error_code ec;
  const fs::file_status st = fs::status(legacy, ec);
  if (ec || !fs::exists(st)) return;
  int failures = 0;
  std::error_code list_ec;
  const std::vector<Folder> ids = list_folders(legacy, list_ec);
  for (const Folder& id : ids) {
    if (list_ec) break;
    const std::vector<Folder> versions = list_folders(id.path, list_ec);
    if (list_ec) break;
    for (const Folder& version : versions) {
      std::error_code rm_ec;
      if (folder_exists(root / "bundled" / id.name / version.name) ||
          folder_exists(installed_root() / id.name / version.name)) {
        fs::remove_all(version.path, rm_ec);
        continue;
      }
      const fs::path parent = installed_root() / id.name;
      std::error_code mk_ec;
      // The rename below does not create missing parent folders, so the id folder has to exist
      // first.
      fs::create_directories(parent, mk_ec);
      if (mk_ec) {
        ++failures;
        continue;
      }
      const fs::path dest = parent / version.name;
      std::error_code mv_ec;
      fs::rename(version.path, dest, mv_ec);
      if (!mv_ec) continue;
      std::error_code cp_ec;
      // A rename cannot cross file systems, so any failed rename is retried as a recursive copy,
      // and the source is deleted only after that copy succeeded.
      fs::copy(version.path, dest, fs::copy_options::recursive, cp_ec);
      if (cp_ec) {
        // A partial copy would pass for an installed version at the next
        // scan and get the legacy copy deleted: take it away again.
        std::error_code undo_ec;
        fs::remove_all(dest, undo_ec);
        ++failures;
        continue;
      }
      fs::remove_all(version.path, rm_ec);
    }
  }
  // The old tree goes only when each listing and each move worked. Otherwise it stays with what
  // was not moved, and the next scan tries again.
  if (failures == 0 && !list_ec) {
    std::error_code rm_ec;
    fs::remove_all(legacy, rm_ec);
    return;
  }
  ignored_manifests.push_back(legacy.string() + ": could not migrate " + std::to_string(failures) +
                              " package version(s) to " + installed_root().string() +
                              "; the old catalog was left in place");
}

// Returns whether any feature is left, so a package that had none to begin with also gives false.
// The ids are collected before the features are erased because the other lists refer to their
// feature by id only.
bool strip_developer_features(ModPackage& package) {
  std::set<std::string> ids;
  for (const ModFeature& f : package.features) {
    if (f.channel == ModChannel::developer) ids.insert(f.id);
  }
  if (ids.empty()) return !package.features.empty();
  package.features.erase(std::remove_if(package.features.begin(), package.features.end(),
                                        [&](const ModFeature& f) { return f.channel == ModChannel::developer; }),
                         package.features.end());
  drop_owned(package.options, ids);
  drop_owned(package.constraints, ids);
  drop_owned(package.requirements, ids);
  drop_owned(package.patches, ids);
  drop_owned(package.overlays, ids);
  drop_owned(package.plugins, ids);
  drop_owned(package.resources, ids);
  return !package.features.empty();
}

}  // namespace VelkarionV4
