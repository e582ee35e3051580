// libFuzzer target: the mod manifest reader on arbitrary manifest text, in
// a package folder that holds a payload and a delta file for the manifest
// to name. A rejection must be one message that starts with the manifest's
// path; an accepted record must hold what every reader of it relies on.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "mods/mod_package_manager.h"
#include "mods/mod_text.h"

namespace {

void write(const std::filesystem::path& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("velk_fuzz_mod_manifest_" + std::to_string(getpid()));
  static const bool made = [] {
    std::filesystem::create_directories(dir);
    write(dir / "payload.bin", "abc", 3);
    write(dir / "delta.vcdiff", "delta", 5);
    return true;
  }();
  // The scratch folder goes when the fuzzer exits.
  static const bool cleanup = std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }) == 0;
  (void)made;
  (void)cleanup;

  const std::filesystem::path manifest = dir / "manifest.toml";
  write(manifest, data, size);
  VelkarionV4::ModPackage package;
  std::string error;
  if (!VelkarionV4::ModPackageManager::read_manifest(manifest, package, &error)) {
    if (error.rfind(manifest.string() + ": ", 0) != 0) std::abort();
    return 0;
  }
  const bool sound = package.format_version >= 1 && package.format_version <= 9 &&
                     VelkarionV4::mod_id_valid(package.id) && VelkarionV4::parse_semver(package.version).valid &&
                     !package.name.empty() && !package.targets.empty() && !package.features.empty();
  if (!sound) std::abort();
  for (const VelkarionV4::ModPatch& p : package.patches) {
    if (p.expected.empty() || p.address < 0) std::abort();
  }
  for (const VelkarionV4::ModOverlay& o : package.overlays) {
    if (o.size == 0) std::abort();
  }
  return 0;
}
