// The full-screen picture decoder.
#include <cstddef>
#include <cstdint>

#include "launcher/kr_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4u << 20)) return 0;
  for (const kr::Image& img : kr::decode_fullscreen(kr::Bytes(data, data + size)))
    if (img.rgba.size() != size_t(img.w) * img.h * 4) __builtin_trap();
  return 0;
}
