// Mods roots written by the plan tests: package folders with manifests in
// the shipped or installed tree, built from a few lines per case.
#pragma once

#include <filesystem>
#include <string>

#include "mods/mod_package_manager.h"
#include "tests/support/disc_builder.h"

namespace plan_test {

// A manifest text: the package keys, a target for every game, then body
// (features, options and the other tables). Without any "[[feature]]" in
// body the package is a legacy package.
inline std::string manifest(const std::string& id, const std::string& version, const std::string& body,
                            const std::string& top = "",
                            const std::string& target = "[[target]]\ngame_id = \"*\"\n") {
  return "format_version = 9\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id + " name\"\n" +
         top + "\n" + target + "\n" + body;
}

// A feature table.
inline std::string feature(const std::string& id, bool on = false, const std::string& extra = "") {
  return "[[feature]]\nid = \"" + id + "\"\nname = \"" + id + " name\"\ndefault_enabled = " + (on ? "true" : "false") +
         "\n" + extra + "\n";
}

// Writes {root}/{tree}/{id}/{version}/manifest.toml (and returns its folder).
inline std::filesystem::path write_package(const std::filesystem::path& root, const std::string& tree,
                                           const std::string& id, const std::string& version,
                                           const std::string& body, const std::string& top = "",
                                           const std::string& target = "[[target]]\ngame_id = \"*\"\n") {
  const std::filesystem::path dir = root / tree / id / version;
  std::filesystem::create_directories(dir);
  disc_builder::write_text(dir / "manifest.toml", manifest(id, version, body, top, target));
  return dir;
}

// A manager scanned over root; the scan must succeed.
inline VelkarionV4::ModPackageManager scanned(const std::filesystem::path& root) {
  VelkarionV4::ModPackageManager m(root);
  std::string error;
  if (!m.scan(&error)) throw std::runtime_error(error);
  return m;
}

}  // namespace plan_test
