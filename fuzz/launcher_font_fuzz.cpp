// The launcher font from a HUD strip: the first byte picks the release
// (the five of the table and one outside it), the rest is the strip.
#include <cstddef>
#include <cstdint>
#include <string>

#include "launcher/kr_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 20000) return 0;
  static const char* const kIds[6] = {"SCES-04473", "SCES-04471", "SCES-04472", "SCES-04474", "SCES-04475", "X"};
  kr::Font font;
  std::string err;
  if (kr::build_font(kr::Bytes(data + 1, data + size), font, &err, kIds[data[0] % 6])) {
    if (font.yellow.w != font.orange.w || font.yellow.h != font.line_h) __builtin_trap();
    for (const auto& [c, cell] : font.cells)
      if (cell.first < 0 || cell.first + cell.second > font.yellow.w) __builtin_trap();
  }
  return 0;
}
