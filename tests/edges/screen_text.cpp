// Text read back from a picture (see screen_text.h).
#include "tests/edges/screen_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tests/guest/kit_font.h"

namespace screen_text {

namespace {

int luminance(uint32_t rgb) {
  const int r = int(rgb >> 16) & 255, g = int(rgb >> 8) & 255, b = int(rgb) & 255;
  return (30 * r + 59 * g + 11 * b) / 100;
}

// The shape of an ink bitmap (w x h): cut to its box, sampled on cols
// columns and seven rows at the cells' centres.
Shape shape_of(char c, const std::vector<uint8_t>& ink, int w, int h) {
  int x0 = w, y0 = h, x1 = -1, y1 = -1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (ink[size_t(y) * w + x]) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  Shape s;
  s.c = c;
  if (x1 < 0) return s;
  const int bw = x1 - x0 + 1, bh = y1 - y0 + 1;
  s.cols = bw;
  for (int j = 0; j < kRows; ++j)
    for (int i = 0; i < bw; ++i)
      s.cells.push_back(ink[size_t(y0 + (j * 2 + 1) * bh / (2 * kRows)) * w + size_t(x0 + i)]);
  return s;
}

}  // namespace

std::vector<Shape> font_shapes(const kr::Font& font, const std::string& letters) {
  std::vector<Shape> out;
  const kr::Image& img = font.yellow;
  for (char c : letters) {
    auto it = font.cells.find(char32_t(static_cast<unsigned char>(c)));
    if (it == font.cells.end()) continue;
    const auto [x, w] = it->second;
    std::vector<uint8_t> ink(size_t(w) * img.h, 0);
    for (int y = 0; y < img.h; ++y)
      for (int i = 0; i < w; ++i) {
        const uint8_t* p = &img.rgba[(size_t(y) * img.w + x + i) * 4];
        ink[size_t(y) * w + i] = p[3] != 0 && luminance(uint32_t(p[0]) << 16 | p[1] << 8 | p[2]) > 128;
      }
    out.push_back(shape_of(c, ink, w, img.h));
  }
  return out;
}

std::vector<Shape> kit_game_shapes(const std::string& letters) {
  std::vector<Shape> out;
  for (char c : letters) {
    if (c < KIT_FONT_FIRST || c >= KIT_FONT_FIRST + KIT_FONT_COUNT) continue;
    std::vector<uint8_t> ink(5 * 7, 0);
    for (int r = 0; r < 7; ++r)
      for (int col = 0; col < 5; ++col) ink[size_t(r) * 5 + col] = (k_kit_font[c - KIT_FONT_FIRST][r] >> (4 - col)) & 1;
    out.push_back(shape_of(c, ink, 5, 7));
  }
  return out;
}

std::string read_line(const x_screen::Picture& p, const Band& band, const std::vector<Shape>& shapes) {
  const int x0 = std::max(band.x0, 0), x1 = std::min(band.x1, p.w);
  const int y0 = std::max(band.y0, 0), y1 = std::min(band.y1, p.h);
  auto ink = [&](int x, int y) { return luminance(p.at(x, y)) > 128; };
  auto column = [&](int x) {
    for (int y = y0; y < y1; ++y)
      if (ink(x, y)) return true;
    return false;
  };
  struct Blob {
    int x0, x1, y0, y1;
  };
  std::vector<Blob> blobs;
  for (int x = x0; x < x1;) {
    if (!column(x)) {
      ++x;
      continue;
    }
    Blob b{x, x, y1, y0};
    while (x < x1 && column(x)) ++x;
    b.x1 = x;
    for (int y = y0; y < y1; ++y)
      for (int xx = b.x0; xx < b.x1; ++xx)
        if (ink(xx, y)) b.y0 = std::min(b.y0, y), b.y1 = std::max(b.y1, y + 1);
    blobs.push_back(b);
  }
  int height = 0;
  for (const Blob& b : blobs) height = std::max(height, b.y1 - b.y0);
  // A speck is no letter.
  blobs.erase(std::remove_if(blobs.begin(), blobs.end(), [height](const Blob& b) { return (b.y1 - b.y0) * 3 < height; }),
              blobs.end());
  // Letters stand about as far apart as most of them do; a blank makes a
  // gap of more than twice that.
  std::vector<int> gaps;
  for (size_t k = 1; k < blobs.size(); ++k) gaps.push_back(blobs[k].x0 - blobs[k - 1].x1);
  std::sort(gaps.begin(), gaps.end());
  const float usual = gaps.empty() ? 0.0f : float(gaps[gaps.size() / 2]);
  const float blank = std::max(2.0f * usual, 0.3f * float(height));
  std::string out;
  for (size_t k = 0; k < blobs.size(); ++k) {
    const Blob& b = blobs[k];
    const int bw = b.x1 - b.x0, bh = b.y1 - b.y0;
    if (k > 0 && float(b.x0 - blobs[k - 1].x1) > blank) out += ' ';
    const float cols_here = float(bw) / (float(bh) / kRows * band.aspect);
    float best = 2, second = 2;
    char found = '?';
    for (const Shape& s : shapes) {
      if (s.cols == 0 || std::fabs(float(s.cols) - cols_here) > 2.0f) continue;
      // Each cell of the letter's box against the shape: how far the share
      // of its pixels with ink is from the shape's cell (a scaled and
      // smoothed picture puts some pixels of an edge on either side).
      float wrong = 0;
      for (int j = 0; j < kRows; ++j)
        for (int i = 0; i < s.cols; ++i) {
          const int cx0 = b.x0 + i * bw / s.cols, cx1 = std::max(b.x0 + (i + 1) * bw / s.cols, cx0 + 1);
          const int cy0 = b.y0 + j * bh / kRows, cy1 = std::max(b.y0 + (j + 1) * bh / kRows, cy0 + 1);
          int inked = 0;
          for (int y = cy0; y < cy1; ++y)
            for (int x = cx0; x < cx1; ++x) inked += ink(x, y) ? 1 : 0;
          const float share = float(inked) / float((cx1 - cx0) * (cy1 - cy0));
          wrong += std::fabs(share - float(s.cells[size_t(j) * s.cols + i]));
        }
      // Its width counts too: an I matches the stem of a T.
      const float share = wrong / float(s.cols * kRows) + 0.04f * std::fabs(float(s.cols) - cols_here);
      if (share < best) {
        second = best;
        best = share;
        found = s.c;
      } else if (share < second) {
        second = share;
      }
    }
#ifdef OCR_DEBUG
    std::fprintf(stderr, "blob %d..%d x %d..%d: %c %.3f %.3f\n", b.x0, b.x1, b.y0, b.y1, found, best, second);
#endif
    out += best <= 0.2f && second - best >= 0.03f ? found : '?';
  }
  return out;
}

}  // namespace screen_text
