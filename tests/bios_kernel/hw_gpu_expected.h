// What tests/guest/hw_gpu.c prints on the console, from the GPU document and
// the console's pictures of tests/data/gpu-captures: GP1(09h) accepted with
// the v2 GPU's version 2; modulation min(31, (texel * colour) >> 7) per
// channel; the flip bits stepping the texel coordinates down, an X-flipped
// rectangle from one texel right of u (the texture-flip picture: u 0 shows
// texel 1, then 0, 255, ...); texture coordinates and gouraud colours as the
// console's fixed-point planes over the screen (every pixel of the 40 x 30
// quads, the last of each row included, has u = x, v = y, green = y and red
// the integer part of (2048 + 25395 x) / 4096, cut to five bits); GPUSTAT
// bit 15 only behind GP1(09h) bit 0; an opaque dot not blended; textured
// pixels' bit 15 from the set-mask flag alone (the renderer's rule, which
// the mask check then follows); line points as the lines picture steps
// them (a half rounds down in y, left in x: the x-major line steps at
// k 1 of 2 and k 40 of 80, the y-major one at k 41 of 80 and, five columns
// over 80 rows, at k 9) and the shaded line's reds 0, 85, 170, 255 cut to
// five bits (the lines picture's row 169); the one-row quad with u 0 to 1
// showing texel 1 from its middle on.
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
       "flip x: 9 8 7 6 5 4 3 2\n"
       "flip x sprite: 200 10 F E D C B A\n"
       "flip y: 207 206 205 204 203 202 201 200\n"
       "flip none y: 207 208 209 20A 20B 20C 20D 20E\n"
       "texture span: drawn 1200, rows right at their last pixel 30, mismatches 0\n"
       "gouraud: drawn 1200, rows right at their last pixel 30, mismatches 0\n"
       "texpage y2: e1 0, after gp1 09 1, polygon 0 1, gp1 09 off 0\n"
       "dot: opaque 1F semi 21F\n"
       "texel bit 15: drawn 1F 801F, after masked dots 7C00 801F\n"
       "line 0,420-2,421: 420 421 421\n"
       "line steps: x major 40, y major 41, y major five 9\n"
       "shaded line reds: 0 A 15 1F\n"
       "one-row quad: 1 1 1 1 2 2 2 2\n";
  return s;
}

}  // namespace hw_gpu_expected
