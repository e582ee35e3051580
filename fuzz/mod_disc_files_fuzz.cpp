// libFuzzer target: the mod runtime's ISO 9660 lookup and file readers on
// an arbitrary volume (from sector 16 on, behind 16 empty system-area
// sectors, mounted as a cooked image as the plan's effective disc). The
// first byte picks the path looked up. A file found must lie within its
// size rules and read back completely or not at all.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mods/mod_disc.h"
#include "mods/mod_runtime_state.h"

namespace {

std::string image_path() {
  static const std::string path = "/tmp/velk-fuzz-moddisc-" + std::to_string(getpid()) + ".iso";
  static const bool cleanup = std::atexit([] { std::remove(image_path().c_str()); }) == 0;
  (void)cleanup;
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  static const char* const kPaths[] = {"SYSTEM.CNF", "/A/B.BIN", "\\DIR\\", "X;1", "A//B", ""};
  const char* path = kPaths[data[0] % (sizeof kPaths / sizeof kPaths[0])];
  FILE* f = std::fopen(image_path().c_str(), "wb");
  if (!f) return 0;
  std::vector<uint8_t> system_area(16 * 2048, 0);
  std::fwrite(system_area.data(), 1, system_area.size(), f);
  std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);

  VelkarionV4::runtime_mods().stock_disc_path = image_path();
  uint32_t lba = 0, bytes = 0;
  if (psx_mod_disc_file_extent(path, &lba, &bytes) != 0 && (bytes == 0 || bytes > 737280000u)) std::abort();
  std::vector<uint8_t> out;
  std::string error;
  if (VelkarionV4::mod_runtime_read_disc_file_sectors(path, 1u << 20, out, lba, bytes, &error)) {
    if (out.size() % 2048 != 0 || out.size() < bytes || out.size() - bytes >= 2048) std::abort();
  } else if (!out.empty() || error.empty()) {
    std::abort();
  }
  return 0;
}
