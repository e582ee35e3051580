// The launcher's disc reader: the input is the volume from sector 16 on
// behind 16 empty sectors, opened as a cooked image; every file found is
// read and its folder listed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_volume_image.h"
#include "launcher/kr_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const std::string& image = fuzz_volume_path("krdisc");
  if (!fuzz_write_volume(image, data, size)) return 0;

  kr::Disc d;
  std::string err;
  if (!d.open(image, &err)) return 0;
  kr::Bytes out;
  for (const auto& [name, e] : d.entries) {
    d.read(name, out);
    const size_t slash = name.rfind('/');
    d.list(slash == std::string::npos ? "" : name.substr(0, slash));
  }
  return 0;
}
