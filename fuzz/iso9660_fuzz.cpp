// ISO 9660 parsing: the input is the volume from sector 16 on (the primary
// volume descriptor first), behind 16 empty system-area sectors, mounted as
// a cooked image.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "devices/iso_reader.h"
#include "fuzz/fuzz_volume_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const std::string& image = fuzz_volume_path("iso");
  if (!fuzz_write_volume(image, data, size)) return 0;

  PS1::ISOReader r;
  if (!r.Open(image)) return 0;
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
