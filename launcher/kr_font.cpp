// The launcher font: the letters of the disc's HUD strip located per
// release, rendered in two palettes with the made glyphs, packed into three
// strip images.
#include <algorithm>
#include <cmath>

#include "launcher/kr_data.h"

namespace kr {

// Letter rows per release: the characters from left to right, then the pixel rows and columns that
// bound them, ends exclusive. The characters must stand in strip order, because build_font gives
// the k-th run of columns to the k-th character and fails when the counts differ.
const std::map<std::string, std::vector<StripRow>> kRows = {
    {"SCES-04473", {{U"ABCDEFGHIJKL?", 42, 59, 96, 232}, {U"MNOPRSTUWZ1", 59, 76, 96, 238}}},
    {"SCES-04472", {{U"ABCDEGÊILMN", 45, 60, 96, 244}, {U"OPRSTUVZQéû", 61, 76, 96, 244}}},
    {"SCES-04474", {{U"ABCDEGILM?", 43, 61, 96, 244}, {U"NOPRSTU`1ÀÌ", 61, 79, 96, 244}}},
    {"SCES-04475", {{U"ABCDEFGILM", 42, 57, 96, 244}, {U"NOPRSTUV¿1", 59, 74, 96, 244}}},
    {"SCES-04471",
     {{U"ACDEILNO?!", 40, 58, 96, 244}, {U"MPQRSTUY1", 59, 77, 96, 244}, {U"BG", 78, 96, 118, 156}}},
};

namespace {

// Half-open range of columns: s belongs to the run, e is the first column after it.
struct Run {
  int s, e;
};

}  // namespace

// Cuts each row into runs of marked columns, one per letter, then renders and packs them. font is
// assigned only at the very end, so a failure leaves it as it was; err may be null.
bool build_font(const Bytes& data, Font& font, std::string* err, const std::string& release) {
  if (data.size() < kStripBytes) {
    if (err) *err = "HUD strip too short";
    return false;
  }
  std::vector<uint8_t> idx(size_t(kStripW) * kStripH);
  for (int y = 0; y < kStripH; ++y)
    for (int x = 0; x < kStripW; ++x) {
      const uint8_t b = data[size_t(y) * 128 + x / 2];
      // Two pixels per byte, the low nibble being the left one.
      idx[size_t(y) * kStripW + x] = (x & 1) ? b >> 4 : b & 15;
    }
  // 16-bit little-endian colour of palette 3, the one render_glyphs finds at 4160 + 128 * 3 =
  // 4544. A colour of 0 is transparent there, hence no ink here.
  auto pal3 = [&data](unsigned i) { return unsigned(data[4544 + 2 * i]) | unsigned(data[4544 + 2 * i + 1]) << 8; };
  auto it = kRows.find(release);
  const std::vector<StripRow>& rows = it != kRows.end() ? it->second : kRows.at("SCES-04473");
  const bool german = release == "SCES-04473";
  auto ink = [&](int x, int y) { return pal3(idx[size_t(y) * kStripW + x]) != 0; };
  auto mark = [&](int x, int y) { return german ? ink(x, y) : idx[size_t(y) * kStripW + x] > 11; };

  std::map<char32_t, Box> boxes;
  for (const StripRow& r : rows) {
    // Top and bottom are shared by the whole row of letters, so their heights relative to each
    // other survive the cut.
    int top = -1, bottom = 0;
    for (int y = r.y0; y < r.y1; ++y)
      for (int x = r.x0; x < r.x1; ++x)
        if (ink(x, y)) {
          if (top < 0) top = y;
          bottom = y + 1;
          break;
        }
    std::vector<Run> runs;
    int start = -1;
    // Runs one step past the last column, which counts as unmarked, to close a run touching the
    // right edge.
    for (int x = r.x0; x <= r.x1; ++x) {
      bool marked = false;
      // A row without ink has top -1: no column is marked (its band would
      // start above the strip).
      if (x < r.x1 && top >= 0 && top < bottom)
        for (int y = top; y < bottom && !marked; ++y) marked = mark(x, y);
      if (marked && start < 0) start = x;
      if (!marked && start >= 0) {
        if (german || x - start >= 2) runs.push_back({start, x});
        start = -1;
      }
    }
    if (german) runs.erase(std::remove_if(runs.begin(), runs.end(), [](const Run& u) { return u.e - u.s < 3; }), runs.end());
    const int n = int(std::char_traits<char32_t>::length(r.chars));
    // Too few runs means letters touch: the widest run is split until the count fits. A run under
    // 10 columns is left alone, and the count check below then fails.
    while (int(runs.size()) < n) {
      size_t wi = 0;
      for (size_t i = 1; i < runs.size(); ++i)
        if (runs[i].e - runs[i].s > runs[wi].e - runs[wi].s) wi = i;
      if (runs.empty()) break;
      const Run w = runs[wi];
      if (w.e - w.s < 10) break;
      const int middle = (w.s + w.e) / 2;
      int best_c = -1, best_n = 0;
      // The cut goes where the fewest pixels are marked, with at least 4 columns kept on either
      // side. The cut column itself is dropped: 100..120 cut at 110 gives 100..110 and 111..120.
      for (int c = w.s + 4; c < w.e - 4; ++c) {
        int cnt = 0;
        for (int y = std::max(top, 0); y < bottom; ++y) cnt += mark(c, y) ? 1 : 0;
        if (best_c < 0 || cnt < best_n ||
            (cnt == best_n && !german && std::abs(c - middle) < std::abs(best_c - middle))) {
          best_c = c;
          best_n = cnt;
        }
      }
      runs[wi] = {w.s, best_c};
      runs.insert(runs.begin() + long(wi) + 1, Run{best_c + 1, w.e});
    }
    if (int(runs.size()) != n) {
      if (err) *err = "font: unexpected glyph count";
      return false;
    }
    if (!german) {
      std::vector<int> starts;
      for (const Run& u : runs) starts.push_back(u.s);
      // Gives back up to 2 columns on the right that the index threshold missed, without entering
      // the next run or leaving the row.
      for (size_t k = 0; k < runs.size(); ++k)
        runs[k].e = std::min(runs[k].e + 2, k + 1 < runs.size() ? starts[k + 1] : r.x1);
    }
    for (int k = 0; k < n; ++k) boxes[r.chars[k]] = {runs[size_t(k)].s, top, runs[size_t(k)].e, bottom};
  }

  int line_h = 0;
  for (const auto& [c, b] : boxes) line_h = std::max(line_h, b.y1 - b.y0);
  // The 9 spare rows are 6 above the tallest letter for accents and 3 below for the comma and
  // cedilla; render_glyphs relies on that split.
  line_h += 9;

  Font f;
  f.yellow = pack_atlas(render_glyphs(idx, data, boxes, line_h, 3), line_h, &f.cells);
  // Needs no cells of its own: glyph widths don't depend on the palette, so the yellow positions
  // hold for all three images.
  f.orange = pack_atlas(render_glyphs(idx, data, boxes, line_h, 4), line_h, nullptr);
  f.blue = f.yellow;
  for (size_t i = 0; i + 3 < f.blue.rgba.size(); i += 4) {
    const double R = f.yellow.rgba[i], G = f.yellow.rgba[i + 1], B = f.yellow.rgba[i + 2];
    const double Y = 0.3 * R + 0.59 * G + 0.11 * B;
    // Brightness picks the blue and is full from 204 up: 204 / 255 * 1.25 = 1 gives 140, 185, 243,
    // while black gives 20, 40, 90. Alpha stays as copied.
    const double e = std::min(1.0, Y / 255.0 * 1.25);
    auto clamp = [](double v) { return uint8_t(std::clamp(v, 0.0, 255.0)); };
    f.blue.rgba[i] = clamp(20 + 120 * e);
    f.blue.rgba[i + 1] = clamp(40 + 145 * e);
    f.blue.rgba[i + 2] = clamp(90 + 153 * e);
  }
  f.line_h = line_h;
  f.scale = 1.0f;
  auto a = f.cells.find(U'A');
  if (a != f.cells.end() && f.yellow.h > 0 && a->second.second > 0) {
    int first = -1, last = -1;
    for (int y = 0; y < f.yellow.h; ++y)
      for (int x = a->second.first; x < a->second.first + a->second.second; ++x)
        if (f.yellow.rgba[(size_t(y) * f.yellow.w + x) * 4 + 3] != 0) {
          if (first < 0) first = y;
          last = y;
          break;
        }
    // Shrinks an A taller than 13 visible rows to 13, never enlarges: 16 rows give 0.8125.
    if (first >= 0) f.scale = std::min(13.0f / float(last - first + 1), 1.0f);
  }
  font = std::move(f);
  return true;
}

}  // namespace kr
