#include "mods/mod_audit.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "mods/mod_package_manager.h"
#include "mods/mod_registry.h"

namespace VelkarionV4 {

namespace {

namespace fs = std::filesystem;

void audit_manifest(const fs::path& path, std::set<std::string>* declared, ModPluginAudit* audit) {
  ModPackage package;
  std::string error;
  if (!ModPackageManager::read_manifest(path, package, &error)) {
    // The reader's message already is the manifest's path, ": " and the reason.
    audit->errors.push_back(error);
    return;
  }
  ++audit->manifest_count;
  for (const ModPlugin& p : package.plugins) declared->insert(p.id);
}

}  // namespace

ModPluginAudit mod_audit_registered_plugins(const std::vector<std::string>& paths) {
  ModPluginAudit audit;
  std::set<std::string> declared;
  for (const std::string& path : paths) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
      audit.errors.push_back(path + ": not a directory");
      continue;
    }
    // Links to folders are not followed (a link cycle cannot trap the walk);
    // the first error ends the walk of this path.
    fs::recursive_directory_iterator it(path, fs::directory_options::none, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().filename() != "manifest.toml") continue;
      std::error_code kind_ec;
      if (!it->is_regular_file(kind_ec)) continue;
      audit_manifest(it->path(), &declared, &audit);
    }
    if (ec) audit.errors.push_back(path + ": " + ec.message());
  }
  audit.declared.assign(declared.begin(), declared.end());
  for (const std::string& id : mod_registered_plugin_ids()) {
    if (declared.count(id) == 0) audit.undeclared.push_back(id);
  }
  return audit;
}

}  // namespace VelkarionV4
