// GP0 stream text for the replay tool, built from parts: texture uploads of
// seeded random texels, textured sprites, quads and triangles, and the draw
// mode words; and the runs of one stream through the software renderer and
// the OpenGL renderer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/tools/gpu_replay.h"
#include "render/gl/gl_renderer.h"

namespace gldraw {

inline std::string hex_line(std::initializer_list<uint32_t> words) {
  std::string s = "gp0";
  char buf[16];
  for (uint32_t w : words) {
    std::snprintf(buf, sizeof buf, " %08X", w);
    s += buf;
  }
  return s + "\n";
}

inline uint32_t yx(int x, int y) { return (static_cast<uint32_t>(y & 0xFFFF) << 16) | (x & 0xFFFF); }
inline uint32_t clut_word(int clut_x, int clut_y) { return static_cast<uint32_t>((clut_y << 6) | (clut_x >> 4)); }
// Texture page attribute: page x (multiple of 64), page y (0 or 256), semi mode, colour depth.
inline uint32_t tpage(int x, int y, int semi_mode, int depth) {
  return static_cast<uint32_t>(((x / 64) & 15) | (y >= 256 ? 16 : 0) | ((semi_mode & 3) << 5) | ((depth & 3) << 7));
}

// Uploads w x h words at (x, y); each word from `word(i)`.
template <typename Word>
std::string upload(int x, int y, int w, int h, Word&& word) {
  std::string s = hex_line({0xA0000000u, yx(x, y), yx(w, h)});
  const int n = w * h;
  for (int i = 0; i < n; i += 2) {
    const uint32_t lo = word(i), hi = i + 1 < n ? word(i + 1) : 0;
    s += hex_line({(hi << 16) | (lo & 0xFFFF)});
  }
  return s;
}

// Seeded texels: about one in `zero_every` zero (transparent), STP set on
// about one in `stp_every` of the others (never when stp_every is 0).
inline std::vector<uint16_t> random_words(int n, uint32_t seed, int zero_every, int stp_every) {
  std::vector<uint16_t> out(static_cast<size_t>(n));
  uint32_t v = seed;
  for (int i = 0; i < n; ++i) {
    v = v * 1103515245u + 12345u;
    uint16_t w = static_cast<uint16_t>((v >> 8) & 0x7FFF);
    if (w == 0) w = 1;
    if (zero_every > 0 && ((v >> 24) % static_cast<uint32_t>(zero_every)) == 0) w = 0;
    if (w != 0 && stp_every > 0 && ((v >> 4) % static_cast<uint32_t>(stp_every)) == 0) w |= 0x8000;
    out[static_cast<size_t>(i)] = w;
  }
  return out;
}

inline std::string upload_words(int x, int y, int w, int h, const std::vector<uint16_t>& words) {
  return upload(x, y, w, h, [&](int i) { return static_cast<uint32_t>(words[static_cast<size_t>(i)]); });
}

// Textured rectangle of any size (GP0 64h..67h): raw and semi flags.
inline std::string sprite(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, bool raw, bool semi,
                          uint32_t rgb = 0x808080) {
  const uint32_t cmd = 0x64u | (semi ? 2u : 0u) | (raw ? 1u : 0u);
  return hex_line({cmd << 24 | rgb, yx(x, y), clut_word(clut_x, clut_y) << 16 | (v & 255) << 8 | (u & 255),
                   yx(w, h)});
}

// Textured quad (GP0 2Ch..2Fh) given its four corners and texel coordinates.
inline std::string quad(const int xs[4], const int ys[4], const int us[4], const int vs[4], int clut_x, int clut_y,
                        uint32_t page, bool raw, bool semi, uint32_t rgb = 0x808080) {
  const uint32_t cmd = 0x2Cu | (semi ? 2u : 0u) | (raw ? 1u : 0u);
  auto uv = [&](int i) { return static_cast<uint32_t>((vs[i] & 255) << 8 | (us[i] & 255)); };
  return hex_line({cmd << 24 | rgb, yx(xs[0], ys[0]), clut_word(clut_x, clut_y) << 16 | uv(0), yx(xs[1], ys[1]),
                   page << 16 | uv(1), yx(xs[2], ys[2]), uv(2), yx(xs[3], ys[3]), uv(3)});
}

// An axis-aligned quad mapping texels 1:1 (u along x, v along y).
inline std::string quad_1to1(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, uint32_t page,
                             bool raw, bool semi, uint32_t rgb = 0x808080) {
  const int xs[4] = {x, x + w, x, x + w}, ys[4] = {y, y, y + h, y + h};
  const int us[4] = {u, u + w, u, u + w}, vs[4] = {v, v, v + h, v + h};
  return quad(xs, ys, us, vs, clut_x, clut_y, page, raw, semi, rgb);
}

// Draw mode (E1h) for rectangles: page, semi mode, depth.
inline std::string draw_mode(uint32_t page) { return hex_line({0xE1000000u | (page & 0x1FF)}); }
inline std::string window(int mask_x, int mask_y, int off_x, int off_y) {
  return hex_line({0xE2000000u | static_cast<uint32_t>(mask_x | mask_y << 5 | off_x << 10 | off_y << 15)});
}
inline std::string mask_bits(int set, int check) {
  return hex_line({0xE6000000u | static_cast<uint32_t>(set | check << 1)});
}

constexpr const char* kHeader =
    "gp1 00000000\n"
    "gp0 E1000000 E3000000 E407FFFF E5000000 E6000000\n";

// VRAM after the stream on one renderer (the CPU copy brought up to date).
inline std::vector<uint16_t> run(const std::string& text, int scale, ReplayRenderer r, sdl::Window* w,
                                 std::string* error) {
  if (!gpu_replay_run_text(kHeader + text, scale, error, r, w)) return {};
  if (r == REPLAY_OPENGL) gl_renderer_sync_cpu();
  const uint16_t* v = gpu_get_vram();
  return std::vector<uint16_t>(v, v + 1024 * 512);
}

inline int channel_gap(uint16_t a, uint16_t b) {
  int d = 0;
  for (int sh : {0, 5, 10}) {
    const int x = (a >> sh) & 31, y = (b >> sh) & 31;
    d = std::max(d, x > y ? x - y : y - x);
  }
  return d;
}

}  // namespace gldraw
