// libFuzzer target: the mod runtime's ISO 9660 lookup and file readers on
// an arbitrary volume (from sector 16 on, behind 16 empty system-area
// sectors, mounted as a cooked image as the plan's effective disc). The
// first byte picks the path looked up. A file found must lie within its
// size rules and read back completely or not at all.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_volume_image.h"
#include "mods/mod_disc.h"
#include "mods/mod_runtime_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  static const char* const kPaths[] = {"SYSTEM.CNF", "/A/B.BIN", "\\DIR\\", "X;1", "A//B", ""};
  const char* path = kPaths[data[0] % (sizeof kPaths / sizeof kPaths[0])];
  const std::string& image = fuzz_volume_path("moddisc");
  if (!fuzz_write_volume(image, data + 1, size - 1)) return 0;

  VelkarionV4::runtime_mods().stock_disc_path = image;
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
