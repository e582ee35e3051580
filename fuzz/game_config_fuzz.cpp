// libFuzzer target: the game description reader on arbitrary file contents.
// Every outcome must be a record or an exception, never a crash.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "config/config_hash.h"
#include "config/config_loader.h"

namespace {

// The scratch file the reader is given; removed when the fuzzer exits.
const std::string& scratch_path() {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("velk_fuzz_game_" + std::to_string(getpid()) + ".toml"))
          .string();
  static const bool cleanup = std::atexit([] { std::remove(scratch_path().c_str()); }) == 0;
  (void)cleanup;
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = scratch_path();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  try {
    const VelkarionV4::GameConfig c = VelkarionV4::load_game_config(path);
    (void)VelkarionV4::overlay_codegen_config_hash(c);
  } catch (const std::exception&) {
  }
  return 0;
}
