// What tests/guest/hw_gpu.c prints on the console, from the GPU document:
// GP1(09h) accepted with the v2 GPU's version 2; modulation
// min(31, (texel * colour) >> 7) per channel; the flip bits stepping the
// texel coordinates down; texture coordinates and gouraud colours as planes
// over the screen (every pixel of the 40 x 30 quads, the last of each row
// included, has u = x, v = y, red = 31 x / 40 and green = y).
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>

namespace hw_gpu_expected {

inline std::string console() {
  std::string s = "gp1 09: accepted, version 2\n";
  const unsigned colours[] = {0x01, 0x3F, 0x40, 0x7F, 0x80, 0x81, 0xC0, 0xFF};
  for (unsigned c : colours) {
    const unsigned r = std::min(31u, (31 * c) >> 7), g = std::min(31u, (20 * c) >> 7), b = std::min(31u, c >> 7);
    char line[96];
    std::snprintf(line, sizeof line, "mod %02X: rect %u %u %u tri %u %u %u shaded %u %u %u\n", c, r, g, b, r, g,
                  b, r, g, b);
    s += line;
  }
  s += "flip none x: 8 9 A B C D E F\n"
       "flip x: 8 7 6 5 4 3 2 1\n"
       "flip x sprite: 10 F E D C B A 9\n"
       "flip y: 207 206 205 204 203 202 201 200\n"
       "flip none y: 207 208 209 20A 20B 20C 20D 20E\n"
       "texture span: drawn 1200, rows right at their last pixel 30, mismatches 0\n"
       "gouraud: drawn 1200, rows right at their last pixel 30, mismatches 0\n";
  return s;
}

}  // namespace hw_gpu_expected
