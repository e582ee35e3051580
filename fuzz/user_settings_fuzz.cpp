// libFuzzer target: the player's settings reader and the game-options
// description reader on arbitrary file contents, and the settings writer on
// what was read (its output must read back).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "config/game_options_toml.h"
#include "config/user_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("velk_fuzz_settings_" + std::to_string(getpid()));
  static const bool made = std::filesystem::create_directories(dir) || true;
  // The scratch folder goes when the fuzzer exits.
  static const bool cleanup = std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }) == 0;
  (void)made;
  (void)cleanup;
  const std::filesystem::path in = dir / "settings.toml";
  FILE* f = std::fopen(in.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  const VelkarionV4::UserSettings s = VelkarionV4::load_user_settings(in);
  if (!s.load_failed) {
    const std::filesystem::path out = dir / "written.toml";
    if (VelkarionV4::save_user_settings(out, s) && VelkarionV4::load_user_settings(out).load_failed) {
      std::abort();  // the writer produced a file its own reader refuses
    }
  }
  try {
    (void)VelkarionV4::load_game_options(in);
  } catch (const std::exception&) {
  }
  return 0;
}
