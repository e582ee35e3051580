// The textured exactness streams of the OpenGL renderer: seeded texture
// pages in the three colour modes with their CLUTs and a background, then
// sprites of every size and 1:1 quads raw and modulated, with texture
// windows, the mask bits and the four semi-transparency modes. The drawing
// tests run them against the software renderer, the render-thread tests
// through the recording table against the direct one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/gldraw/stream.h"

namespace gldraw {

// The textures every stream starts with: a 4-bit page at (640, 0), an 8-bit
// page at (768, 0), a 15-bit page at (896, 256), a 16-entry CLUT at (0, 480)
// and a 256-entry CLUT at (0, 481), and a background of random colours.
struct Textures {
  std::vector<uint16_t> idx4 = random_words(64 * 64, 11, 0, 0);
  std::vector<uint16_t> idx8 = random_words(128 * 64, 12, 0, 0);
  std::vector<uint16_t> tex15 = random_words(128 * 64, 13, 9, 4);
  std::vector<uint16_t> clut4 = random_words(16, 14, 5, 3);
  std::vector<uint16_t> clut8 = random_words(256, 15, 7, 3);
  std::vector<uint16_t> back = random_words(320 * 240, 16, 0, 0);

  std::string text() const {
    std::vector<uint16_t> b = back;
    for (uint16_t& w : b) w &= 0x7FFF;
    return upload_words(640, 0, 64, 64, idx4) + upload_words(768, 0, 128, 64, idx8) +
           upload_words(896, 256, 128, 64, tex15) + upload_words(0, 480, 16, 1, clut4) +
           upload_words(0, 481, 256, 1, clut8) + upload_words(0, 0, 320, 240, b);
  }
  // The texel (u, v) of a page as the console reads it, window applied.
  uint16_t texel(int depth, int u, int v, int mx = 0, int my = 0, int ox = 0, int oy = 0) const {
    u &= 255;
    v &= 255;
    u = (u & ~(mx * 8)) | ((ox & mx) * 8);
    v = (v & ~(my * 8)) | ((oy & my) * 8);
    if (depth == 2) return tex15[static_cast<size_t>(v) * 128 + (u & 127)];
    if (depth == 1) return clut8[(idx8[static_cast<size_t>(v) * 128 + u / 2] >> ((u & 1) * 8)) & 255];
    return clut4[(idx4[static_cast<size_t>(v) * 64 + u / 4] >> ((u & 3) * 4)) & 15];
  }
};

struct Page {
  int x, y, depth;
};
inline constexpr Page kPages[3] = {{640, 0, 0}, {768, 0, 1}, {896, 256, 2}};

// Sprites of every GP0 size and quads at 1:1 in the three modes, raw or
// modulated with `rgb`, semi-transparent in `semi_mode` when >= 0.
inline std::string sprites_and_quads(uint32_t rgb, bool raw, int semi_mode) {
  std::string s;
  const bool semi = semi_mode >= 0;
  int y = 8;
  for (const Page& p : kPages) {
    const uint32_t page = tpage(p.x, p.y, semi ? semi_mode : 0, p.depth);
    s += draw_mode(page);
    const int clut_y = p.depth == 0 ? 480 : 481;
    s += sprite(8, y, 40, 30, 3, 5, 0, clut_y, raw, semi, rgb);
    s += sprite(56, y, 16, 16, 17, 9, 0, clut_y, raw, semi, rgb);
    s += sprite(80, y, 8, 8, 60, 40, 0, clut_y, raw, semi, rgb);
    s += sprite(96, y, 33, 7, 120, 50, 0, clut_y, raw, semi, rgb);  // u runs past 127 in the 15-bit page's width
    s += quad_1to1(140, y, 48, 36, 7, 2, 0, clut_y, page, raw, semi, rgb);
    s += quad_1to1(200, y, 20, 44, 90, 11, 0, clut_y, page, raw, semi, rgb);
    y += 52;
  }
  return s;
}

inline std::string windowed() {
  std::string s;
  int y = 200;
  for (const Page& p : kPages) {
    const uint32_t page = tpage(p.x, p.y, 0, p.depth);
    const int clut_y = p.depth == 0 ? 480 : 481;
    s += draw_mode(page) + window(0x1E, 0x1C, 0x03, 0x05);
    s += sprite(8, y, 64, 40, 2, 1, 0, clut_y, true, false);
    s += quad_1to1(90, y, 60, 40, 30, 20, 0, clut_y, page, true, false);
    s += window(0x18, 0, 0x08, 0) + sprite(170, y, 70, 12, 0, 0, 0, clut_y, true, false);
    s += window(0, 0, 0, 0);
    y += 48;
  }
  return s;
}

struct TexturedCase {
  const char* name;
  std::string stream;
  bool exact;  // else: same coverage, colour within one 5-bit step
};

inline std::vector<TexturedCase> textured_cases(const Textures& t) {
  std::vector<TexturedCase> c;
  const std::string base = t.text();
  c.push_back({"raw_mask_set", base + mask_bits(1, 0) + sprites_and_quads(0x808080, true, -1) + windowed(), true});
  c.push_back({"modulated_128", base + mask_bits(1, 0) + sprites_and_quads(0x808080, false, -1), true});
  for (int mode = 0; mode < 4; ++mode) {
    c.push_back({"semi_raw_texels", base + mask_bits(1, 0) + sprites_and_quads(0x808080, true, mode), true});
    c.push_back({"semi_flat",
                 base + hex_line({0xE1000000u | static_cast<uint32_t>(mode << 5)}) +
                     hex_line({0x62000000u | 0x70A0F0u, yx(10, 10), yx(200, 100)}) +
                     hex_line({0x22000000u | 0x3050F0u, yx(20, 120), yx(220, 120), yx(20, 230)}),
                 true});
  }
  // The mask check: texels land only where the background has no mask bit.
  std::vector<uint16_t> masked = random_words(256 * 128, 21, 0, 2);
  c.push_back({"mask_check",
               base + upload_words(0, 0, 256, 128, masked) + mask_bits(1, 1) +
                   sprites_and_quads(0x808080, true, -1) + mask_bits(1, 1) + sprites_and_quads(0x808080, true, 1),
               true});
  c.push_back({"modulated_other", base + mask_bits(1, 0) + sprites_and_quads(0x40A0F0, false, -1), false});
  c.push_back({"modulated_other_semi", base + mask_bits(1, 0) + sprites_and_quads(0x90C030, false, 0), false});
  return c;
}

}  // namespace gldraw
