// ISO 9660 parsing: the input is the volume from sector 16 on (the primary
// volume descriptor first), behind 16 empty system-area sectors, mounted as
// a cooked image.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "devices/iso_reader.h"

namespace {

// The scratch image; removed when the fuzzer exits.
std::string image_path() {
  static const std::string path = "/tmp/velk-fuzz-iso-" + std::to_string(getpid()) + ".iso";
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

  PS1::ISOReader r;
  if (!r.Open(image_path())) return 0;
  std::vector<uint8_t> buf(16384);
  for (const PS1::ISOFileEntry& e : r.ListFiles("")) {
    r.ReadFile(e.name, buf.data(), buf.size());
    if (e.is_directory)
      for (const PS1::ISOFileEntry& s : r.ListFiles(e.name)) r.ReadFile(e.name + "/" + s.name, buf.data(), buf.size());
  }
  PS1::ISOFileEntry e;
  r.FindFile("SYSTEM.CNF", e);
  r.FindFile("MOVIE\\INTRO.STR", e);
  return 0;
}
