// The scratch image of the fuzz targets that mount their input as an ISO
// volume: the input from sector 16 on (the primary volume descriptor first),
// behind 16 empty system-area sectors, in a file removed when the fuzzer
// exits. Each target runs in its own process and uses one tag.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// "/tmp/velk-fuzz-<tag>-<pid>.iso"; the tag of the first call names it.
inline const std::string& fuzz_volume_path(const char* tag) {
  static const std::string path = std::string("/tmp/velk-fuzz-") + tag + "-" + std::to_string(getpid()) + ".iso";
  static const bool cleanup = std::atexit([] { std::remove(path.c_str()); }) == 0;
  (void)cleanup;
  return path;
}

// Writes the volume image; false when the file cannot be written.
inline bool fuzz_write_volume(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const std::vector<uint8_t> system_area(16 * 2048, 0);
  std::fwrite(system_area.data(), 1, system_area.size(), f);
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  return true;
}
