// Glyph rendering for the launcher font: the strip letters in one palette,
// and every other character the texts need, drawn with a pen, from pixel
// lists or by transforming glyphs already present, all measured on the
// strip's letter A.
#include <algorithm>
#include <cmath>

#include "launcher/kr_data.h"

namespace kr {

namespace {

// Alpha 0 marks an unset pixel throughout the glyph code.
constexpr Rgba kClear{0, 0, 0, 0};

Glyph blank(int w, int H) {
  Glyph g;
  g.w = std::max(w, 0);
  g.h = H;
  g.rgba.assign(size_t(g.w) * H, kClear);
  return g;
}

// Does no bounds check; callers test with inside or keep their loops within the glyph.
Rgba& at(Glyph& g, int y, int x) { return g.rgba[size_t(y) * g.w + x]; }
bool inside(const Glyph& g, int y, int x) { return y >= 0 && y < g.h && x >= 0 && x < g.w; }

// Takes the larger value per channel, so the brighter pixel wins and a clear one never hides
// anything. Pixels are paired by their position in the array, so both glyphs must have the same
// width.
Glyph max_merge(const Glyph& a, const Glyph& b) {
  Glyph r = a;
  for (size_t i = 0; i < r.rgba.size() && i < b.rgba.size(); ++i)
    for (int c = 0; c < 4; ++c) r.rgba[i][size_t(c)] = std::max(a.rgba[i][size_t(c)], b.rgba[i][size_t(c)]);
  return r;
}

// Unlike max_merge, any visible pixel of top replaces the one below, dark outline included. The
// widths must match here too.
void overlay(Glyph& base, const Glyph& top) {
  for (size_t i = 0; i < base.rgba.size() && i < top.rgba.size(); ++i)
    if (top.rgba[i][3] != 0) base.rgba[i] = top.rgba[i];
}

// Remainder that is never negative for a positive m, where % alone would keep the sign: wrap(-1,
// 23) is 22.
int wrap(int v, int m) { return ((v % m) + m) % m; }

// The glyph of c, inserting an empty one when the set has none.
Glyph& glyph_of(std::map<char32_t, Glyph>& set, char32_t c) {
  auto it = set.find(c);
  if (it == set.end()) it = set.emplace(c, Glyph{}).first;
  return it->second;
}

// Reference values of the letter A.
Pen pen_from(const Glyph& A, int H) {
  Pen pen;
  pen.H = H;
  // The first and last visible rows of A set the height that every drawn glyph is fitted to.
  for (int y = 0; y < A.h; ++y)
    for (int x = 0; x < A.w; ++x)
      if (A.rgba[size_t(y) * A.w + x][3] != 0) {
        if (pen.top < 0) pen.top = y;
        pen.bottom = y;
      }
  pen.mid = (pen.top + pen.bottom) / 2;
  std::map<uint32_t, int> counts;
  for (const Rgba& p : A.rgba)
    if (p[3] != 0) ++counts[uint32_t(p[0]) + 256u * p[1] + 65536u * p[2] + 16777216u * p[3]];
  std::vector<std::pair<uint32_t, int>> order(counts.begin(), counts.end());
  // Most frequent colour first. The map hands the colours over sorted by key and the sort is
  // stable, so equal counts always come out in the same order.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  int best = -1;
  // The face is the brightest of the four most frequent colours, so a rare highlight can't become
  // the fill. Green weighs most in the score; on a tie the more frequent colour stays.
  for (size_t i = 0; i < order.size() && i < 4; ++i) {
    const uint32_t v = order[i].first;
    const Rgba c{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    const int score = 3 * c[0] + 6 * c[1] + c[2];
    if (score > best) {
      best = score;
      pen.face = c;
    }
  }
  // The outline colour is taken from the leftmost visible pixel of A's bottom row.
  if (pen.bottom >= 0)
    for (int x = 0; x < A.w; ++x) {
      const Rgba& p = A.rgba[size_t(pen.bottom) * A.w + x];
      if (p[3] != 0) {
        pen.edge = p;
        break;
      }
    }
  return pen;
}

using Pixels = std::vector<std::pair<int, int>>;

}  // namespace

// Composed character, base letter and mark. The mark must be "uml" or a key of the marks table in
// render_glyphs, whose at() throws on anything else. Composed glyphs replace those cut from the
// strip, such as the À of SCES-04474.
const std::vector<Accented> kAccented = {
    {U'Ä', U'A', "uml"},   {U'Ö', U'O', "uml"},   {U'Ü', U'U', "uml"},   {U'Ë', U'E', "uml"},   {U'Ï', U'I', "uml"},
    {U'Á', U'A', "acute"}, {U'É', U'E', "acute"}, {U'Í', U'I', "acute"}, {U'Ó', U'O', "acute"}, {U'Ú', U'U', "acute"},
    {U'À', U'A', "grave"}, {U'È', U'E', "grave"}, {U'Ì', U'I', "grave"}, {U'Ò', U'O', "grave"}, {U'Ù', U'U', "grave"},
    {U'Â', U'A', "circ"},  {U'Ê', U'E', "circ"},  {U'Î', U'I', "circ"},  {U'Ô', U'O', "circ"},  {U'Û', U'U', "circ"},
    {U'Ñ', U'N', "tilde"},
};

// Paints mask pixels in the face colour and clear pixels touching one, diagonals included, in the
// edge colour. The mask must hold w * pen.H entries. Neighbours wrap round the borders, so ink in
// column 0 also puts an edge in the last column; glyphs drawn here therefore keep a free column at
// each side.
Glyph outline(const Pen& pen, const std::vector<uint8_t>& mask, int w) {
  Glyph g = blank(w, pen.H);
  const int H = pen.H;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < g.w; ++x) {
      if (mask[size_t(y) * g.w + x]) {
        at(g, y, x) = pen.face;
        continue;
      }
      bool near = false;
      for (int dy = -1; dy <= 1 && !near; ++dy)
        for (int dx = -1; dx <= 1 && !near; ++dx)
          near = mask[size_t(wrap(y + dy, H)) * g.w + wrap(x + dx, g.w)] != 0;
      if (near) at(g, y, x) = pen.edge;
    }
  return g;
}

// Pixels are (row, column) pairs. Those outside the glyph are dropped, so callers may compute
// positions without checking them.
Glyph draw_pixels(const Pen& pen, int w, const Pixels& pixels) {
  w = std::max(w, 0);
  std::vector<uint8_t> mask(size_t(w) * pen.H, 0);
  for (const auto& [row, col] : pixels)
    if (row >= 0 && row < pen.H && col >= 0 && col < w) mask[size_t(row) * w + col] = 1;
  return outline(pen, mask, w);
}

// Strokes are polylines in coordinates from 0 to 1, drawn with a square pen t pixels wide; one
// with fewer than two points is skipped.
Glyph draw_strokes(const Pen& pen, int w, const std::vector<Stroke>& strokes, int t) {
  w = std::max(w, 0);
  const int g = t / 2;
  std::vector<uint8_t> mask(size_t(w) * pen.H, 0);
  for (const Stroke& s : strokes) {
    if (s.size() < 2) continue;
    std::vector<Point> m;
    // Scaled so that the pen's full width fits between pen.top and pen.bottom, with a column left
    // at each side for the outline. With w = 20 and t = 4, x = 0 maps to 3 and x = 1 to 17; the
    // pen covers 2 pixels before and 1 after, so ink spans columns 1 to 18.
    for (const Point& p : s)
      m.push_back({p.first * (w - t - 2) + g + 1, p.second * (pen.bottom - pen.top - t + 1) + pen.top + g});
    for (size_t k = 0; k + 1 < m.size(); ++k) {
      const Point P = m[k], Q = m[k + 1];
      // About three samples per pixel along the longer axis leave no gaps. A segment of no length
      // gives n = 0 and is stamped once.
      const int n = int(3.0 * std::max(std::fabs(Q.first - P.first), std::fabs(Q.second - P.second)));
      for (int j = 0; j <= n; ++j) {
        const double D = n == 0 ? 0.0 : double(j) / n;
        const double X = P.first + D * (Q.first - P.first);
        const double Y = P.second + D * (Q.second - P.second);
        for (int dy = -g; dy <= t - g - 1; ++dy) {
          const int row = int(std::nearbyint(Y + dy));
          if (row < 0 || row >= pen.H) continue;
          for (int dx = -g; dx <= t - g - 1; ++dx) {
            const int col = int(std::nearbyint(X + dx));
            if (col >= 0 && col < w) mask[size_t(row) * w + col] = 1;
          }
        }
      }
    }
  }
  return outline(pen, mask, w);
}

// Builds the set in dependent steps: strip letters, a pen measured on A, then drawn glyphs, then
// those derived from others. A derived glyph must come after its source, since glyph_of would
// silently insert an empty one.
std::map<char32_t, Glyph> render_glyphs(const std::vector<uint8_t>& indices, const Bytes& strip,
                                        const std::map<char32_t, Box>& boxes, int line_h, int p) {
  const int H = line_h;
  std::map<char32_t, Glyph> set;
  // Sixteen 2-byte colours per palette: p = 3 starts at 4544, p = 4 at 4672.
  const size_t pal = 4160 + 128 * size_t(p);
  // With too little data the letters stay blank at their proper widths, and nothing is read out of
  // range.
  const bool have_palette = strip.size() >= pal + 32 && indices.size() >= size_t(kStripW) * kStripH;
  for (const auto& [c, b] : boxes) {
    Glyph g = blank(b.x1 - b.x0, H);
    for (int y = b.y0; y < b.y1 && have_palette; ++y)
      for (int x = b.x0; x < b.x1; ++x) {
        if (y < 0 || y >= kStripH || x < 0 || x >= kStripW) continue;
        const unsigned i = indices[size_t(y) * kStripW + x];
        const unsigned v = unsigned(strip[pal + 2 * i]) | unsigned(strip[pal + 2 * i + 1]) << 8;
        // Aligns letters at the bottom with 3 rows free below. With H = 23, a 14-row letter fills
        // rows 6 to 19.
        const int row = H - (b.y1 - b.y0) - 3 + (y - b.y0);
        if (!inside(g, row, x - b.x0)) continue;
        // Five bits per channel, red lowest. Only the value 0 is transparent: black with the top
        // bit set stays opaque.
        at(g, row, x - b.x0) = {expand5(v & 31), expand5((v >> 5) & 31), expand5((v >> 10) & 31),
                                uint8_t(v == 0 ? 0 : 255)};
      }
    set[c] = std::move(g);
  }

  const Glyph A = glyph_of(set, U'A');
  const Pen pen = pen_from(A, H);
  const int Aw = A.w;
  const int top = pen.top, bot = pen.bottom, mid = pen.mid;

  // With if_absent the strip's own letter is kept; otherwise the drawn one replaces it, as happens
  // to the V of SCES-04472.
  auto strokes = [&](char32_t c, bool if_absent, int w, int t, std::vector<Stroke> s) {
    if (if_absent && set.count(c)) return;
    set[c] = draw_strokes(pen, w, s, t);
  };
  strokes(U'F', true, Aw - 2, 4, {{{1, 0}, {0, 0}, {0, 1}}, {{0, 0.45}, {0.8, 0.45}}});
  strokes(U'H', true, Aw, 4, {{{0, 0}, {0, 1}}, {{1, 0}, {1, 1}}, {{0, 0.47}, {1, 0.47}}});
  strokes(U'J', true, Aw - 2, 4, {{{1, 0}, {1, 0.75}, {0.75, 1}, {0.25, 1}, {0, 0.75}}});
  strokes(U'K', true, Aw, 4, {{{0, 0}, {0, 1}}, {{1, 0}, {0, 0.55}}, {{0.3, 0.42}, {1, 1}}});
  strokes(U'W', true, Aw + 5, 4, {{{0, 0}, {0.25, 1}, {0.5, 0.35}, {0.75, 1}, {1, 0}}});
  strokes(U'Z', true, Aw, 4, {{{0, 0}, {1, 0}, {0, 1}, {1, 1}}});
  // Hook and dot are drawn apart and merged by maximum, so the outline of one can't darken the
  // face of the other.
  if (!set.count(U'?'))
    set[U'?'] = max_merge(
        draw_strokes(pen, Aw - 2, {{{0, 0.22}, {0.3, 0}, {0.7, 0}, {1, 0.22}, {0.5, 0.58}, {0.5, 0.7}}}, 4),
        draw_strokes(pen, Aw - 2, {{{0.5, 0.92}, {0.5, 1}}}, 4));
  strokes(U'V', false, Aw, 3, {{{0, 0}, {0.5, 1}, {1, 0}}});
  strokes(U'X', false, Aw, 3, {{{0, 0}, {1, 1}}, {{1, 0}, {0, 1}}});
  strokes(U'Y', false, Aw, 3, {{{0, 0}, {0.5, 0.5}, {1, 0}}, {{0.5, 0.5}, {0.5, 1}}});
  strokes(U'<', false, Aw - 2, 3, {{{1, 0.1}, {0, 0.5}, {1, 0.9}}});
  strokes(U'>', false, Aw - 2, 3, {{{0, 0.1}, {1, 0.5}, {0, 0.9}}});
  strokes(U'/', false, Aw - 2, 3, {{{1, 0}, {0, 1}}});
  strokes(U'(', false, 6, 3, {{{1, 0}, {0.15, 0.3}, {0.15, 0.7}, {1, 1}}});

  {
    const Glyph O = glyph_of(set, U'O');
    Glyph Q = O;
    // Copies the lower left corner of O, mirrored, onto the lower right: 4 rows by 5 columns, the
    // brighter value winning. Reading from O rather than Q keeps the source unchanged while
    // writing.
    for (int y = bot - 3; y <= bot; ++y)
      for (int k = 0; k <= 4; ++k) {
        const int x = O.w - 1 - k;
        if (!inside(Q, y, x) || !inside(O, y, k)) continue;
        Rgba& q = at(Q, y, x);
        const Rgba& o = O.rgba[size_t(y) * O.w + k];
        for (int c = 0; c < 4; ++c) q[size_t(c)] = std::max(q[size_t(c)], o[size_t(c)]);
      }
    set[U'Q'] = std::move(Q);
  }

  // One floating-point step below 0.67 and above 0.3. They can differ from the plain values only
  // where a scaled coordinate lies on the edge between two pixels.
  const double k67 = std::nextafter(0.67, 0.0);
  const double k30 = std::nextafter(0.3, 1.0);
  const std::vector<std::pair<char32_t, std::vector<Stroke>>> digits = {
      {U'0', {{{0.25, 0}, {0.75, 0}, {1, 0.25}, {1, 0.75}, {0.75, 1}, {0.25, 1}, {0, 0.75}, {0, 0.25}, {0.25, 0}}}},
      {U'1', {{{0.15, 0.25}, {0.55, 0}}, {{0.55, 0}, {0.55, 1}}, {{0.15, 1}, {0.95, 1}}}},
      {U'2', {{{0, 0.25}, {0.25, 0}, {0.75, 0}, {1, 0.25}, {1, 0.35}, {0, 1}, {1, 1}}}},
      {U'3', {{{0, 0}, {1, 0}, {0.4, 0.42}, {0.75, 0.42}, {1, k67}, {1, 0.75}, {0.75, 1}, {0, 1}}}},
      {U'4', {{{0.75, 1}, {0.75, 0}, {0, 0.68}, {1, 0.68}}}},
      {U'5', {{{1, 0}, {0, 0}, {0, 0.42}, {0.75, 0.42}, {1, k67}, {1, 0.75}, {0.75, 1}, {0, 1}}}},
      {U'6', {{{1, 0}, {0.25, 0}, {0, 0.25}, {0, 0.75}, {0.25, 1}, {0.75, 1}, {1, 0.75}, {1, 0.7}, {0.75, 0.45}, {0, 0.45}}}},
      {U'7', {{{0, 0}, {1, 0}, {0.3, 1}}}},
      {U'8', {{{0.25, 0.45}, {0, 0.2}, {0, 0.25}, {0.25, 0}, {0.75, 0}, {1, 0.25}, {1, 0.2}, {0.75, 0.45}, {0.25, 0.45},
               {0, 0.7}, {0, 0.75}, {0.25, 1}, {0.75, 1}, {1, 0.75}, {1, 0.7}, {0.75, 0.45}}}},
      {U'9', {{{0, 1}, {0.75, 1}, {1, 0.75}, {1, 0.25}, {0.75, 0}, {0.25, 0}, {0, 0.25}, {0, k30}, {0.25, 0.55}, {1, 0.55}}}},
  };
  // All digits get the width of A, so numbers keep their width as they change. The strip's own 1
  // is replaced too.
  for (const auto& [c, s] : digits) set[c] = draw_strokes(pen, Aw, s, 2);

  // A 2 by 2 dot on the last two letter rows. Columns 1 and 2 leave the outline a column on either
  // side in a glyph 4 wide.
  const Pixels dot = {{bot - 1, 1}, {bot - 1, 2}, {bot, 1}, {bot, 2}};
  auto with_dot = [&dot](Pixels p) {
    p.insert(p.end(), dot.begin(), dot.end());
    return p;
  };
  set[U' '] = blank(9, H);
  set[U'.'] = draw_pixels(pen, 4, dot);
  // The tail reaches bot + 2 and its outline bot + 3, which uses up the 3 rows below the letters.
  set[U','] = draw_pixels(pen, 5, with_dot({{bot + 1, 2}, {bot + 2, 1}}));
  set[U':'] = draw_pixels(pen, 4, with_dot({{mid - 2, 1}, {mid - 2, 2}, {mid - 1, 1}, {mid - 1, 2}}));
  set[U'\''] = draw_pixels(pen, 4, {{top, 1}, {top, 2}, {top + 1, 1}, {top + 1, 2}, {top + 2, 1}});
  {
    Pixels bang;
    // Ends at bot - 4 so that two rows remain before the dot, one for each outline.
    for (int y = top; y <= bot - 4; ++y) {
      bang.push_back({y, 1});
      bang.push_back({y, 2});
    }
    set[U'!'] = draw_pixels(pen, 4, with_dot(bang));
  }
  auto turned = [&](const Glyph& src, bool mirror) {
    Glyph r = blank(src.w, src.h);
    for (int y = 0; y < src.h; ++y)
      for (int x = 0; x < src.w; ++x) {
        // Swaps top and bot, so the result stands on the same lines as its source. Rows beyond
        // them wrap instead of being lost: with H = 23, top = 6 and bot = 19, row 0 goes to 25,
        // which wraps to 2.
        const int ny = H > 0 ? wrap(top + bot - y, H) : 0;
        const int nx = mirror ? src.w - 1 - x : x;
        if (inside(r, ny, nx)) at(r, ny, nx) = src.rgba[size_t(y) * src.w + x];
      }
    return r;
  };
  set[U'¡'] = turned(set[U'!'], false);
  // Mirrored as well, which makes a half turn; the exclamation mark is symmetrical and needs only
  // the flip.
  set[U'¿'] = turned(glyph_of(set, U'?'), true);
  {
    Pixels dash;
    for (int x = 1; x <= 5; ++x) dash.push_back({mid, x});
    set[U'-'] = draw_pixels(pen, 7, dash);
  }
  set[U'%'] = max_merge(draw_strokes(pen, Aw, {{{1, 0.05}, {0, 0.95}}}, 1),
                        draw_pixels(pen, Aw,
                                    {{top + 1, 2}, {top + 1, 3}, {top + 2, 2}, {top + 2, 3}, {bot - 2, Aw - 4},
                                     {bot - 2, Aw - 3}, {bot - 1, Aw - 4}, {bot - 1, Aw - 3}}));
  {
    Pixels plus;
    for (int x = 1; x <= 7; ++x) plus.push_back({mid, x});
    for (int y = mid - 3; y <= mid + 3; ++y) plus.push_back({y, 4});
    set[U'+'] = draw_pixels(pen, 9, plus);
  }
  {
    // Needs the opening bracket drawn above. The reference stays valid when the closing one is
    // inserted, as std::map doesn't move its elements.
    const Glyph& open = set[U'('];
    Glyph r = blank(open.w, open.h);
    for (int y = 0; y < open.h; ++y)
      for (int x = 0; x < open.w; ++x) at(r, y, open.w - 1 - x) = open.rgba[size_t(y) * open.w + x];
    set[U')'] = std::move(r);
  }
  // The closed shapes repeat their first point at the end, since draw_strokes doesn't join the
  // ends itself.
  set[U'△'] = draw_strokes(pen, Aw, {{{0.5, 0}, {1, 1}, {0, 1}, {0.5, 0}}}, 1);
  set[U'□'] = draw_strokes(pen, Aw, {{{0.08, 0.08}, {0.92, 0.08}, {0.92, 1}, {0.08, 1}, {0.08, 0.08}}}, 1);
  set[U'○'] = draw_strokes(pen, Aw, {{{0.3, 0}, {0.7, 0}, {1, 0.3}, {1, 0.7}, {0.7, 1}, {0.3, 1}, {0, 0.7}, {0, 0.3}, {0.3, 0}}}, 1);

  // (row, column) offsets; row 0 lands 5 rows above the top of A, so the outline reaches 6 above,
  // the room build_font leaves.
  static const std::map<std::string, Pixels> marks = {
      {"acute", {{0, 3}, {0, 4}, {1, 2}, {1, 3}, {2, 1}, {2, 2}}},
      {"grave", {{0, 1}, {0, 2}, {1, 2}, {1, 3}, {2, 3}, {2, 4}}},
      {"circ", {{0, 2}, {0, 3}, {1, 1}, {1, 4}, {2, 0}, {2, 5}}},
      {"tilde", {{1, 1}, {1, 2}, {1, 5}, {2, 0}, {2, 3}, {2, 4}}},
  };
  for (const Accented& a : kAccented) {
    const Glyph base = glyph_of(set, a.base);
    if (std::string(a.mark) == "uml") {
      Glyph r = base;
      // Dots centred at one and two thirds of the width, 6 and 12 for a base 18 wide. They are
      // painted directly, so each gets edge pixels at its sides and below but none above.
      for (int x : {base.w / 3, (2 * base.w) / 3}) {
        const std::pair<int, Rgba> row1[3] = {{x - 1, pen.edge}, {x, pen.face}, {x + 1, pen.edge}};
        for (const auto& [cx, col] : row1)
          if (inside(r, top - 4, cx)) at(r, top - 4, cx) = col;
        for (int cx = x - 1; cx <= x + 1; ++cx)
          if (inside(r, top - 3, cx)) at(r, top - 3, cx) = pen.edge;
      }
      set[a.composed] = std::move(r);
      continue;
    }
    const Pixels& mk = marks.at(a.mark);
    int wm = 3;
    // Room for the mark's columns plus an outline column at each side: the circumflex ends in
    // column 5 and needs 8.
    for (const auto& pr : mk) wm = std::max(wm, pr.second + 3);
    const int W = std::max(base.w, wm);
    Glyph r = blank(W, H);
    // A base narrower than its mark is centred in the wider glyph: 6 columns under a circumflex
    // become 8, with an offset of 1.
    const int off = (W - base.w) / 2;
    for (int y = 0; y < base.h && y < H; ++y)
      for (int x = 0; x < base.w; ++x)
        if (inside(r, y, x + off)) at(r, y, x + off) = base.rgba[size_t(y) * base.w + x];
    Pixels moved;
    // Centres the mark; the added 1 is its left outline column. With W = 18 the circumflex fills
    // columns 6 to 11.
    for (const auto& [row, col] : mk) moved.push_back({top - 5 + row, col + (W - wm) / 2 + 1});
    overlay(r, draw_pixels(pen, W, moved));
    set[a.composed] = std::move(r);
  }
  {
    Glyph C = glyph_of(set, U'C');
    const int w = C.w;
    // The cedilla hangs below the letter and uses the same two rows as the comma's tail. C is a
    // copy, so the plain letter stays unchanged.
    overlay(C, draw_pixels(pen, w, {{bot + 1, w / 2}, {bot + 2, w / 2}, {bot + 2, w / 2 - 1}}));
    set[U'Ç'] = std::move(C);
  }
  return set;
}

// Lays the glyphs side by side in code point order, with 2 clear columns before, between and after
// them. Widths 9 and 4 give an image 19 wide and the cells (2, 9) and (13, 4), each a left column
// and a width. cells may be null.
Image pack_atlas(const std::map<char32_t, Glyph>& glyphs, int line_h, std::map<char32_t, std::pair<int, int>>* cells) {
  int width = 2;
  for (const auto& [c, g] : glyphs) width += g.w + 2;
  Image img;
  img.w = width;
  img.h = line_h;
  img.rgba.assign(size_t(width) * line_h * 4, 0);
  int x = 2;
  for (const auto& [c, g] : glyphs) {
    // A glyph shorter than the line leaves transparent rows below it, a taller one is cut.
    for (int y = 0; y < line_h && y < g.h; ++y)
      for (int i = 0; i < g.w; ++i)
        std::copy(g.rgba[size_t(y) * g.w + i].begin(), g.rgba[size_t(y) * g.w + i].end(),
                  &img.rgba[(size_t(y) * width + x + i) * 4]);
    if (cells) (*cells)[c] = {x, g.w};
    x += g.w + 2;
  }
  return img;
}

}  // namespace kr
