// The launcher's screenshots as the tests read them: 24- and 32-bit BMP
// files (plain or with channel masks, bottom-up or top-down) as 0xRRGGBB
// pixels, rows top down.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace shot {

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};
inline std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "(" << c.r << "," << c.g << "," << c.b << ")";
}
// Each channel is compared on its own, not as a sum: at tolerance 2, (10,10,10) matches (12,8,10)
// but not (13,10,10).
inline bool near(const Rgb& a, const Rgb& b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

struct Image {
  int w = 0, h = 0;
  std::vector<uint32_t> px;  // 0xRRGGBB
  bool empty() const { return px.empty(); }
  // Only the final index is checked, by vector::at, which throws past the end; x must stay below
  // w, since x == w lands on the next row's first pixel.
  Rgb at(int x, int y) const {
    const uint32_t v = px.at(size_t(y) * size_t(w) + size_t(x));
    return Rgb{int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255)};
  }
  // How many pixels of the rectangle are within tolerance of c.
  int count(int x0, int y0, int x1, int y1, const Rgb& c, int tolerance = 0) const {
    // x1 and y1 are exclusive and clipped to the picture; x0 and y0 must not be negative.
    int n = 0;
    for (int y = y0; y < y1 && y < h; ++y)
      for (int x = x0; x < x1 && x < w; ++x) n += near(at(x, y), c, tolerance) ? 1 : 0;
    return n;
  }
};

// Reads past the end give 0, so the header fields can be fetched without separate bounds checks.
inline uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return at + 4 <= b.size() ? uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
                                  uint32_t(b[at + 3]) << 24
                            : 0;
}

// Empty when the file is missing or not a BMP of this kind.
inline Image read_bmp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Image img;
  // 54 bytes cover the file header and the 40-byte info header, which keeps the direct reads of
  // b[28] and b[29] in range. A file that failed to open has no bytes and leaves here too.
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return img;
  const uint32_t offset = le32(b, 10), header = le32(b, 14);
  // The height is signed: a negative one marks rows stored top down.
  const int w = int(le32(b, 18)), h = int(int32_t(le32(b, 22)));
  const int bpp = b[28] | b[29] << 8;
  const uint32_t compression = le32(b, 30);
  if (w <= 0 || h == 0 || (bpp != 24 && bpp != 32)) return img;
  uint32_t masks[3] = {0xFF0000u, 0xFF00u, 0xFFu};
  // Compression 3 means channel masks, which follow the first 40 header bytes; otherwise the
  // defaults above apply.
  if (compression == 3 && header >= 52) masks[0] = le32(b, 54), masks[1] = le32(b, 58), masks[2] = le32(b, 62);
  auto channel = [](uint32_t v, uint32_t mask) {
    // A zero mask has no set bit, so the shift loop below would find no end.
    if (mask == 0) return 0u;
    int shift = 0;
    while (((mask >> shift) & 1u) == 0) ++shift;
    return (v & mask) >> shift;
  };
  const int rows = h < 0 ? -h : h;
  // Stored rows are padded to four bytes: 5 pixels at 24 bits take 15 bytes, stride 16.
  const size_t stride = (size_t(w) * size_t(bpp / 8) + 3) & ~size_t(3);
  // Checked before the pixels are allocated, so a truncated file returns empty and the 24-bit
  // reads below stay inside b.
  if (offset + stride * size_t(rows) > b.size()) return img;
  img.w = w;
  img.h = rows;
  img.px.resize(size_t(w) * size_t(rows));
  for (int y = 0; y < rows; ++y) {
    // For bottom-up files the row order flips: with 3 rows, y 0 reads stored row 2.
    const size_t row = offset + stride * size_t(h < 0 ? y : rows - 1 - y);
    for (int x = 0; x < w; ++x) {
      uint32_t r, g, bl;
      if (bpp == 32) {
        const uint32_t v = le32(b, row + size_t(x) * 4);
        r = channel(v, masks[0]), g = channel(v, masks[1]), bl = channel(v, masks[2]);
      } else {
        const size_t p = row + size_t(x) * 3;
        // 24-bit pixels are stored blue, green, red.
        r = b[p + 2], g = b[p + 1], bl = b[p];
      }
      img.px[size_t(y) * size_t(w) + size_t(x)] = r << 16 | g << 8 | bl;
    }
  }
  return img;
}

}  // namespace shot
