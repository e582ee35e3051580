// The launcher's disc reader: the input is the volume from sector 16 on
// behind 16 empty sectors, opened as a cooked image; every file found is
// read and its folder listed.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "launcher/kr_data.h"

namespace {

std::string image_path() {
  static const std::string path = "/tmp/velk-fuzz-krdisc-" + std::to_string(getpid()) + ".iso";
  static const bool cleanup = std::atexit([] { std::remove(image_path().c_str()); }) == 0;
  (void)cleanup;
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  FILE* f = std::fopen(image_path().c_str(), "wb");
  if (!f) return 0;
  std::vector<uint8_t> system_area(16 * 2048, 0);
  std::fwrite(system_area.data(), 1, system_area.size(), f);
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  kr::Disc d;
  std::string err;
  if (!d.open(image_path(), &err)) return 0;
  kr::Bytes out;
  for (const auto& [name, e] : d.entries) {
    d.read(name, out);
    const size_t slash = name.rfind('/');
    d.list(slash == std::string::npos ? "" : name.substr(0, slash));
  }
  return 0;
}
