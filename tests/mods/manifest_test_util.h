// Manifests written into a temporary package folder for the reader's tests:
// a valid base package that each case extends with root keys and tables.
#pragma once

#include <filesystem>
#include <string>

#include "mods/mod_package.h"
#include "mods/mod_package_manager.h"
#include "tests/support/disc_builder.h"

namespace mod_test {

// SHA-256 of "abc" (the FIPS 180-2 example), the content of payload.bin.
inline const std::string kAbcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
inline const std::string kZeroSha256(64, '0');

// The options every feature-style case may use, all of feature "main".
inline const char* const kBaseOptions = R"(
[[option]]
feature = "main"
id = "level"
label = "Level"
type = "integer"
default = 0
min = 0
max = 10

[[option]]
feature = "main"
id = "byte"
label = "Byte"
type = "integer"
default = 0
min = 0
max = 255

[[option]]
feature = "main"
id = "flag"
label = "Flag"
type = "boolean"
default = "false"

[[option]]
feature = "main"
id = "mode"
label = "Mode"
type = "choice"
default = "a"
choice = [{ value = "a", label = "A" }, { value = "b", label = "B" }]
)";

struct Manifest {
  int format_version = 9;
  bool legacy = false;  // no [[feature]] table and no base options
  std::string id = "\"demo.pkg\"";
  std::string version = "\"1.0.0\"";
  std::string name = "\"Demo\"";
  std::string top;  // further root keys
  std::string target = "[[target]]\ngame_id = \"SLUS-00001\"\ndisc_sha256 = \"" + kZeroSha256 + "\"\n";
  bool base_options = true;
  std::string tables;  // appended after the base tables

  std::string text() const {
    std::string t = "format_version = " + std::to_string(format_version) + "\n";
    if (!id.empty()) t += "id = " + id + "\n";
    if (!version.empty()) t += "version = " + version + "\n";
    if (!name.empty()) t += "name = " + name + "\n";
    t += top + "\n" + target + "\n";
    if (!legacy) {
      t += "[[feature]]\nid = \"main\"\nname = \"Main\"\n";
      if (base_options) t += kBaseOptions;
    }
    return t + "\n" + tables;
  }
};

// A package folder with the files manifests refer to: payload.bin ("abc"),
// empty.bin (no bytes) and delta.vcdiff.
struct PackageDir {
  disc_builder::TempDir dir;

  PackageDir() {
    disc_builder::write_text(dir / "payload.bin", "abc");
    disc_builder::write_text(dir / "empty.bin", "");
    disc_builder::write_text(dir / "delta.vcdiff", "delta");
  }
  std::filesystem::path manifest() const { return dir / "manifest.toml"; }

  bool read(const std::string& text, VelkarionV4::ModPackage& out, std::string* error) const {
    disc_builder::write_text(manifest(), text);
    return VelkarionV4::ModPackageManager::read_manifest(manifest(), out, error);
  }
};

}  // namespace mod_test
