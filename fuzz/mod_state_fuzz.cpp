// libFuzzer target: the mod state file reader on arbitrary "state.toml"
// text. A failed load names the file; a successful one must save and load
// back to the same selections and bindings.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "mods/mod_package_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("velk_fuzz_mod_state_" + std::to_string(getpid()));
  static const bool made = [] {
    std::filesystem::create_directories(dir);
    return std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }) == 0;
  }();
  (void)made;
  FILE* f = std::fopen((dir / "state.toml").c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  VelkarionV4::ModPackageManager m(dir);
  std::string error;
  if (!m.load_state(&error)) {
    if (error.rfind((dir / "state.toml").string() + ": ", 0) != 0) std::abort();
    return 0;
  }
  if (!m.save_state(&error)) std::abort();
  VelkarionV4::ModPackageManager back(dir);
  if (!back.load_state(&error)) std::abort();
  if (back.source_bindings != m.source_bindings || back.selections.size() != m.selections.size()) std::abort();
  for (const auto& [id, s] : m.selections) {
    const auto& t = back.selections.at(id);
    if (t.version != s.version) std::abort();
    for (const auto& [fid, fs] : s.features) {
      if (t.features.at(fid).values != fs.values || t.features.at(fid).resources != fs.resources) std::abort();
    }
  }
  return 0;
}
