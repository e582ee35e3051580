// The mod package manager: the mods root, the catalogue of packages read
// from it, the player's selections and source bindings, and the operations
// on them (scan, state file, selection setters and queries, resource
// preparation, plan resolution, archive install and version removal).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_package.h"
#include "mods/mod_resolution.h"
#include "mods/mod_selection.h"

namespace VelkarionV4 {

class ModPackageManager {
 public:
  explicit ModPackageManager(std::filesystem::path root);

  // Points the manager at another mods root: the catalogue, the selections
  // and the source bindings are emptied; ignored_manifests and
  // allow_developer_features stay.
  void set_root(std::filesystem::path root);

  // Reads and validates a whole manifest into out (reset to a fresh record
  // once the file has parsed). On rejection returns false and, when error is
  // not null, stores the manifest path, ": " and the reason; out then holds
  // whatever had been read.
  static bool read_manifest(const std::filesystem::path& manifest, ModPackage& out, std::string* error);

  // Catalogue. scan rebuilds packages and ignored_manifests from
  // {root}/bundled and {root}/installed after moving the older
  // {root}/packages layout into the installed tree; false only when a
  // folder cannot be listed.
  bool scan(std::string* error);
  std::filesystem::path installed_root() const;

  // State file {root}/state.toml: load replaces selections and
  // source_bindings (an absent file is no fault); save writes both through
  // a temporary file renamed over the old one.
  bool load_state(std::string* error);
  bool save_state(std::string* error) const;
  // The text save_state writes for the current selections.
  std::string state_text() const;
  // Whether state.toml already holds exactly that text; a missing file
  // holds no selection, as does the text of an empty one.
  bool state_matches_disk() const;

  // Selection model.
  std::map<std::string, ModSelection> effective_selections(std::vector<ModResolution::ImplicitFeature>* implicit,
                                                           std::vector<ModResolution::Diagnostic>* diagnostics,
                                                           std::vector<std::string>* errors) const;
  bool set_enabled(const std::string& package_id, bool enabled, std::string* error);
  const ModPackage* selected_package(const std::string& package_id) const;
  bool select_version(const std::string& package_id, const std::string& version, std::string* error);
  bool set_option(const std::string& package_id, const std::string& option_id, const std::string& value,
                  std::string* error);
  bool set_feature_enabled(const std::string& package_id, const std::string& feature_id, bool enabled,
                           std::string* error);
  bool set_feature_option(const std::string& package_id, const std::string& feature_id, const std::string& option_id,
                          const std::string& value, std::string* error);
  bool set_feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                 const std::string& resource_id, const std::filesystem::path& path,
                                 std::string* error);
  std::vector<std::string> dormant_selections() const;
  const ModFeature* selected_feature(const std::string& package_id, const std::string& feature_id) const;
  bool feature_enabled(const std::string& package_id, const std::string& feature_id) const;
  bool feature_implicitly_enabled(const std::string& package_id, const std::string& feature_id) const;
  std::string feature_option_value(const std::string& package_id, const std::string& feature_id,
                                   const std::string& option_id) const;
  std::string feature_option_value(const ModResolution& plan, const std::string& package_id,
                                   const std::string& feature_id, const std::string& option_id) const;
  std::filesystem::path feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                              const std::string& resource_id) const;

  // Hands the input files of every selected package with a media preparer
  // to that preparer and binds what it produced; selections change only on
  // success.
  bool prepare_resources(const std::string& game_id, const std::filesystem::path& source_disc,
                         const std::filesystem::path& imports_root, std::string* error, bool use_secondary);

  // The mod plan for one game image (never changes the manager).
  ModResolution resolve(const std::string& game_id, const std::string& exe_sha256, const std::string& disc_sha256,
                        bool skip_prepared) const;

  // Unpacks a ZIP archive holding one package version into
  // {root}/installed/{id}/{version} and adds it to the catalogue.
  bool install_archive(const std::filesystem::path& archive, std::string* id_out, std::string* version_out,
                       std::string* error);
  // Deletes an installed, unused version from disk and from the catalogue.
  bool remove_version(const std::string& package_id, const std::string& version, std::string* error);

  std::filesystem::path root;
  // When false the catalogue scan and archive install drop developer-channel features.
  bool allow_developer_features = true;
  std::vector<std::string> ignored_manifests;  // refused manifests and the migration message of the last scan
  std::map<std::string, std::map<std::string, ModPackage>> packages;  // id -> version -> package
  std::map<std::string, ModSelection> selections;
  std::map<std::string, std::filesystem::path> source_bindings;

 private:
  bool scan_root(const std::filesystem::path& dir, ModPackageOrigin origin, std::string* error);
  void migrate_legacy_root();
};

}  // namespace VelkarionV4
