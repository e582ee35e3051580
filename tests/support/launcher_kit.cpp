#include "tests/support/launcher_kit.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>

#include "launcher/kr_launcher.h"
#include "support/font8x8.h"
#include "tests/support/chd_writer.h"

namespace launcher_kit {

namespace fs = std::filesystem;
using disc_builder::TreeFile;

namespace {

void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
uint32_t rng(uint32_t& x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}
uint16_t rgb15(int r, int g, int b) { return uint16_t((r & 31) | (g & 31) << 5 | (b & 31) << 10); }

struct Tok {
  uint8_t code = 0;
  std::vector<uint16_t> words;  // literal words, then the tail
  bool chain = false;           // the tail's high byte is the next token's code
};

}  // namespace

std::array<uint8_t, 72> kit_dist() {
  std::array<uint8_t, 72> d{};
  for (int k = 0; k < 16; ++k)
    for (int w = 0; w < 4; ++w) d[size_t(k * 4 + w + 1)] = uint8_t(k + 1);
  d[0] = 0xEE;  // byte 0 is not used
  return d;
}

std::array<uint8_t, 8> kit_fill() { return {1, 4, 7, 10, 13, 16, 19, 0xF6}; }

std::vector<std::array<uint16_t, 32>> kit_palettes() {
  std::vector<std::array<uint16_t, 32>> p(3);
  for (int i = 0; i < 32; ++i) {
    p[0][size_t(i)] = i == 0 ? 0 : rgb15(i, 31 - i, (i * 7) & 31);
    p[1][size_t(i)] = i == 0 ? 0 : rgb15((i * 3) & 31, i, 16);
    p[2][size_t(i)] = i == 0 ? 0 : uint16_t(0x8000 | rgb15(31 - i, (i * 5) & 31, i));
  }
  p[2][5] = 0x8000;  // opaque black
  return p;
}

Bytes encode_cell(const std::vector<uint8_t>& px, int w, const std::array<uint8_t, 8>& fill,
                  const std::array<uint8_t, 72>& dist, EncodeStats* st) {
  const size_t n = px.size();
  const uint32_t base = uint32_t(w / 8 - 1) + 1;
  std::vector<Tok> toks;
  std::vector<uint8_t> lit;
  auto flush_literal = [&](bool more) {
    size_t at = 0;
    while (at < lit.size()) {
      // At most 31 words and a tail: 94 pixels a code.
      const size_t L = std::min<size_t>(lit.size() - at, 94);
      const uint8_t* p = &lit[at];
      Tok t;
      size_t words;
      int kind = int(L % 3);
      if (kind == 0) words = L / 3 - 1;
      else if (kind == 2) words = (L - 2) / 3;
      else words = (L - 1) / 3;
      t.code = uint8_t(0x40 | words);
      for (size_t i = 0; i < words; ++i)
        t.words.push_back(uint16_t(p[3 * i] | p[3 * i + 1] << 6 | p[3 * i + 2] << 11));
      const uint8_t* q = p + 3 * words;
      if (kind == 0) {
        t.words.push_back(uint16_t(q[0] | q[1] << 6 | q[2] << 11));
        if (st) ++st->tail_full;
      } else if (kind == 2) {
        t.words.push_back(uint16_t(q[0] | 0x20 | q[1] << 8));
        if (st) ++st->tail_two;
      } else {
        t.words.push_back(uint16_t(q[0] | 0x60));
        t.chain = true;
        if (st) ++st->tail_chain;
      }
      if (st) ++st->literal;
      toks.push_back(std::move(t));
      at += L;
    }
    lit.clear();
    (void)more;
  };
  size_t i = 0;
  while (i < n) {
    // Zeros, a run of a fill byte, or a back-reference, whichever is longest.
    size_t z = 0;
    while (i + z < n && z < 35 && px[i + z] == 0) ++z;
    size_t best = 0;
    Tok cand;
    if (z >= 4) {
      best = z;
      cand.code = uint8_t(0x60 | (z - 4));
    }
    for (int k = 0; k < 8; ++k) {
      size_t r = 0;
      while (i + r < n && r < 18 && px[i + r] == (fill[size_t(k)] & 0x1F)) ++r;
      if (r >= 3 && r > best) {
        best = r;
        cand.code = uint8_t(0x80 | k << 4 | (r - 3));
      }
    }
    for (int k = 0; k < 16; ++k) {
      const size_t D = dist[size_t(k * 4) + base];
      if (D == 0 || D > i) continue;
      size_t l = 0;
      while (i + l < n && l < 6 && px[i + l] == px[i + l - D]) ++l;
      if (l >= 3 && l > best) {
        best = l;
        cand.code = uint8_t(k << 2 | (l - 3));
      }
    }
    if (best == 0) {
      lit.push_back(px[i]);
      ++i;
      continue;
    }
    flush_literal(true);
    if (st) {
      if (cand.code >= 0x80) ++st->run;
      else if (cand.code >= 0x60) ++st->zeros;
      else ++st->backref;
    }
    toks.push_back(cand);
    i += best;
  }
  flush_literal(false);

  // Units: a token with the tokens its tails carry. Code bytes of units go in
  // pairs, each word followed by the words of both units.
  std::vector<std::vector<Tok*>> units;
  for (size_t k = 0; k < toks.size(); ++k) {
    units.push_back({&toks[k]});
    while (toks[k].chain && k + 1 < toks.size()) {
      toks[k].words.back() = uint16_t(toks[k].words.back() | toks[k + 1].code << 8);
      ++k;
      units.back().push_back(&toks[k]);
    }
  }
  Bytes out;
  auto word = [&out](uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
  };
  auto extras = [&](const std::vector<Tok*>& u) {
    for (const Tok* t : u)
      for (uint16_t v : t->words) word(v);
  };
  for (size_t k = 0; k < units.size(); k += 2) {
    const bool two = k + 1 < units.size();
    word(uint16_t(units[k][0]->code | (two ? units[k + 1][0]->code << 8 : 0)));
    extras(units[k]);
    if (two) extras(units[k + 1]);
  }
  return out;
}

Bytes sprite_file(const SpriteSpec& spec, const std::array<uint8_t, 72>& dist, EncodeStats* st) {
  const size_t N = spec.entries.size(), M = spec.palettes.size();
  Bytes f(16 + 4 * N + 2 * M, 0);
  std::memcpy(f.data(), "i1.4", 4);
  put16(f, 4, uint16_t(N));
  put16(f, 6, uint16_t(M));
  std::memcpy(&f[8 + 4 * N], spec.fill.data(), 8);
  for (size_t m = 0; m < M; ++m) {
    put16(f, 16 + 4 * N + 2 * m, uint16_t(f.size()));
    f.resize(f.size() + 8 + 64, 0);
    for (int i = 0; i < 32; ++i) put16(f, f.size() - 64 + 2 * size_t(i), spec.palettes[m][size_t(i)]);
  }
  for (size_t k = 0; k < N; ++k) {
    if (!spec.entries[k]) continue;
    const KitFrame& fr = *spec.entries[k];
    while (f.size() % 4) f.push_back(0);
    const size_t R = f.size();
    put32(f, 8 + 4 * k, uint32_t(R << 8 | fr.palette));
    f.resize(R + 12 + 6 * size_t(fr.items) + 4 * fr.cells.size(), 0);
    std::memcpy(&f[R], "REC0", 4);
    f[R + 4] = uint8_t(fr.cells.size());
    f[R + 5] = uint8_t(fr.items);
    for (int i = 0; i < fr.items * 6; ++i) f[R + 6 + size_t(i)] = uint8_t(0xA0 + i);
    const size_t head = R + 10 + 6 * size_t(fr.items);
    f[head] = uint8_t(int8_t(fr.x0));
    f[head + 1] = uint8_t(int8_t(fr.y0));
    for (size_t c = 0; c < fr.cells.size(); ++c) put32(f, head + 2 + 4 * c, fr.cells[c].desc);
    for (const KitCell& c : fr.cells) {
      if (c.desc & 0x80) continue;
      const int w = int(c.desc & 3) * 8 + 8;
      const Bytes s = encode_cell(c.pixels, w, spec.fill, dist, st);
      f.insert(f.end(), s.begin(), s.end());
    }
  }
  return f;
}

KitFrame frame_from_pic(const Pic& pic, int x0, int y0, uint8_t palette, bool copy) {
  KitFrame f;
  f.x0 = x0;
  f.y0 = y0;
  f.palette = palette;
  f.items = 1;
  for (int ty = 0; ty < pic.h; ty += 32)
    for (int tx = 0; tx < pic.w; tx += 32) {
      const int w = std::min(32, pic.w - tx), h = std::min(32, pic.h - ty);
      KitCell c;
      const uint32_t vis = uint32_t((h / 8) << 4 | (w / 8));
      c.desc = uint32_t(w / 8 - 1) | uint32_t(h / 8 - 1) << 2 | vis << 8 | uint32_t(uint8_t(tx / 2)) << 16 |
               uint32_t(uint8_t(ty / 2)) << 24;
      c.pixels.resize(size_t(w) * h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) c.pixels[size_t(y) * w + x] = pic.px[size_t(ty + y) * pic.w + tx + x];
      f.cells.push_back(std::move(c));
    }
  if (copy) {
    KitCell c;
    c.desc = 0x80u | 0u | 0u << 4 | 0x11u << 8 | uint32_t(uint8_t(pic.w / 2)) << 16;
    f.cells.push_back(c);
  }
  return f;
}

kr::Image expected_frame(const KitFrame& f, const std::vector<std::array<uint16_t, 32>>& palettes) {
  struct Put {
    const KitCell* src;
    int sw, sx, sy, w, h, x, y;
  };
  std::vector<Put> puts;
  const KitCell* src = nullptr;
  int sw = 0, sh = 0;
  for (const KitCell& c : f.cells) {
    int sx = 0, sy = 0;
    if (!(c.desc & 0x80)) {
      src = &c;
      sw = int(c.desc & 3) * 8 + 8;
      sh = int((c.desc >> 2) & 3) * 8 + 8;
    } else {
      if (!src) continue;
      sx = int(c.desc & 15) * 8;
      sy = int((c.desc >> 4) & 7) * 8;
    }
    const int W = int8_t(uint8_t(c.desc >> 8));
    if (W < 16 || (W & 15) == 0) continue;
    const int w = std::min(sw - sx, (W & 15) * 8), h = std::min(sh - sy, ((W >> 4) & 7) * 8);
    if (w <= 0 || h <= 0) continue;
    puts.push_back({src, sw, sx, sy, w, h, f.x0 + 2 * int8_t(uint8_t(c.desc >> 16)), f.y0 + 2 * int8_t(uint8_t(c.desc >> 24))});
  }
  kr::Image img;
  if (puts.empty()) return img;
  int minx = 1 << 30, miny = 1 << 30, maxx = -(1 << 30), maxy = -(1 << 30);
  for (const Put& p : puts) {
    minx = std::min(minx, p.x);
    miny = std::min(miny, p.y);
    maxx = std::max(maxx, p.x + p.w);
    maxy = std::max(maxy, p.y + p.h);
  }
  img.w = maxx - minx;
  img.h = maxy - miny;
  img.rgba.assign(size_t(img.w) * img.h * 4, 0);
  const std::array<uint16_t, 32>* pal =
      palettes.empty() ? nullptr : &palettes[f.palette < palettes.size() ? f.palette : f.palette % palettes.size()];
  for (const Put& p : puts)
    for (int j = 0; j < p.h; ++j)
      for (int i = 0; i < p.w; ++i) {
        const int idx = p.src->pixels[size_t(p.sy + j) * p.sw + p.sx + i] & 31;
        if (!idx) continue;
        uint8_t* o = &img.rgba[(size_t(p.y + j - miny) * img.w + (p.x + i - minx)) * 4];
        if (!pal) {
          std::memset(o, 0, 4);
          continue;
        }
        const uint16_t v = (*pal)[size_t(idx)];
        o[0] = kr::expand5(v & 31);
        o[1] = kr::expand5((v >> 5) & 31);
        o[2] = kr::expand5((v >> 10) & 31);
        o[3] = v == 0 ? 0 : 255;
      }
  img.ox = -minx;
  img.oy = -miny;
  return img;
}

Pic figure(int w, int h, uint32_t seed) {
  Pic p;
  p.w = w;
  p.h = h;
  p.px.assign(size_t(w) * h, 0);
  uint32_t x = seed * 2654435761u + 99;
  const auto fill = kit_fill();
  for (int y = 2; y < h - 2; ++y) {
    const int band = (y / 6 + int(seed)) % 4;
    for (int c = 3; c < w - 3; ++c) {
      uint8_t v;
      switch (band) {
        case 0: v = uint8_t(fill[size_t((y / 6 + c / 9) % 8)] & 31); break;    // runs of fill bytes
        case 1: v = uint8_t(1 + (c % 3) + (y % 5));  break;                     // short repeats
        case 2: v = uint8_t(1 + rng(x) % 31); break;                            // noise
        default: v = (c / 5) % 2 ? 0 : uint8_t(1 + (seed + c) % 31); break;     // gaps
      }
      p.px[size_t(y) * w + c] = v;
    }
  }
  return p;
}

Bytes fullscreen_file(const std::vector<Pic15>& pics) {
  Bytes f;
  for (const Pic15& p : pics) {
    const size_t at = f.size();
    f.resize(at + 18 + 2 * p.px.size(), 0);
    f[at] = 0x10;
    put16(f, at + 12, uint16_t(p.w));
    put16(f, at + 14, uint16_t(p.h));
    for (size_t i = 0; i < p.px.size(); ++i) put16(f, at + 18 + 2 * i, p.px[i]);
  }
  return f;
}

Pic15 plain_picture(int w, int h, uint32_t seed) {
  Pic15 p;
  p.w = w;
  p.h = h;
  p.px.resize(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.px[size_t(y) * w + x] = rgb15((x + int(seed)) / 8, (y + int(seed) * 3) / 8, int(seed) % 32);
  return p;
}

Pic15 menu_picture() {
  Pic15 p;
  p.w = 320;
  p.h = 240;
  p.px.resize(size_t(p.w) * p.h);
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) p.px[size_t(y) * p.w + x] = rgb15(10 + (x + y) % 4, 10, 11);
  auto blob = [&p](int x0, int y0, int w, int h) {
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) p.px[size_t(y) * p.w + x] = rgb15(31, 16, 0);
  };
  blob(kLogoX, kLogoY, kLogoW, kLogoH);
  blob(200, 60, 5, 4);  // 20 pixels: too small
  blob(60, 7, 6, 7);    // 42 pixels, wholly in the corner of the area
  return p;
}

Bytes engine_file(uint32_t dist_table) {
  const uint32_t off = dist_table - kr::kEngineBase;
  Bytes e(size_t(off) + 72 + 256, 0);
  const auto d = kit_dist();
  std::copy(d.begin(), d.end(), e.begin() + off);
  return e;
}

void strip_set(Bytes& s, int x, int y, uint8_t index) {
  uint8_t& b = s[size_t(y) * 128 + size_t(x) / 2];
  b = (x & 1) ? uint8_t((b & 0x0F) | index << 4) : uint8_t((b & 0xF0) | (index & 15));
}
uint8_t strip_get(const Bytes& s, int x, int y) {
  const uint8_t b = s[size_t(y) * 128 + size_t(x) / 2];
  return (x & 1) ? b >> 4 : b & 15;
}

// The kit's letters: the 8 x 8 font's capitals, 7 rows, bit 0 the leftmost
// column, shifted so that the ink starts in column 0. The A, on which the
// launcher measures every glyph it makes, is drawn nine columns wide: with
// the font's six the strokes of three pixels that make V, X and Y would
// fill the whole letter. Letters the font
// lacks get their mark over the letter: a lower-case letter keeps its two
// empty top rows for it, a capital gives up two of its rows; the inverted
// question mark is the question mark turned half a circle.
Glyph7 kit_letter(char32_t c) {
  Glyph7 g{};
  auto from_font = [](char32_t ch) {
    Glyph7 f{};
    if (ch >= 32 && ch <= 126)
      for (int r = 0; r < 7; ++r) f.rows[size_t(r)] = FONT8X8[ch - 32][r];
    return f;
  };
  // A capital squeezed to its rows 0, 1, 3, 5 and 6 below a mark of two rows.
  auto marked = [&](char32_t base, uint16_t m0, uint16_t m1) {
    const Glyph7 b = base == U'A' ? kit_letter(U'A') : from_font(base);
    Glyph7 r{};
    r.rows = {m0, m1, b.rows[0], b.rows[1], b.rows[3], b.rows[5], b.rows[6]};
    return r;
  };
  switch (c) {
    case U'A': g.rows = {0x010, 0x038, 0x06C, 0x0C6, 0x1FF, 0x183, 0x183}; break;
    case U'\u00CA': g = marked(U'E', 0x08, 0x14); break;  // Ê
    case U'\u00C0': g = marked(U'A', 0x04, 0x08); break;  // À
    case U'\u00CC': g = marked(U'I', 0x04, 0x08); break;  // Ì
    case U'\u00E9':                                          // é
      g = from_font(U'e');
      g.rows[0] = 0x10;
      g.rows[1] = 0x08;
      break;
    case U'\u00FB':  // û
      g = from_font(U'u');
      g.rows[0] = 0x0C;
      g.rows[1] = 0x12;
      break;
    case U'\u00BF': {  // ¿
      const Glyph7 q = from_font(U'?');
      for (int r = 0; r < 7; ++r) {
        uint8_t v = 0;
        for (int b = 0; b < 8; ++b)
          if (q.rows[size_t(6 - r)] & (1u << b)) v = uint8_t(v | 1u << (7 - b));
        g.rows[size_t(r)] = v;
      }
      break;
    }
    default: g = from_font(c); break;
  }
  uint16_t all = 0;
  for (uint16_t v : g.rows) all = uint16_t(all | v);
  int shift = 0;
  while (all != 0 && !(all & (1u << shift))) ++shift;
  for (uint16_t& v : g.rows) v = uint16_t(v >> shift);
  g.w = 0;
  for (int b = 0; b < 16; ++b)
    if (all >> shift & (1u << b)) g.w = b + 1;
  return g;
}

std::array<int, 7> kit_letter_rows(int body) {
  // Every font row gets one row; the rows left over go to the rows 0, 6, 2,
  // 4, 1, 5, 3 in turn, so that a letter body of 11 rows keeps the rows of
  // its middle bar single.
  std::array<int, 7> h{};
  if (body < 7) {
    for (int i = 0; i < 7; ++i) h[size_t(i)] = (i + 1) * body / 7 - i * body / 7;
    return h;
  }
  h.fill(body / 7);
  static const int order[7] = {0, 6, 2, 4, 1, 5, 3};
  for (int k = 0; k < body % 7; ++k) ++h[size_t(order[k])];
  return h;
}

Bytes hud_strip(const std::string& release, int letter_h) {
  Bytes s(16384, 0);
  for (int p = 0; p < 5; ++p)
    for (int i = 1; i < 16; ++i) {
      const uint16_t v = p == 3   ? rgb15(31, 24 + i / 3, i)          // yellows
                         : p == 4 ? rgb15(31, 10 + i, 2)               // oranges
                                  : rgb15(i, i, i);
      put16(s, 4160 + 128 * size_t(p) + 2 * size_t(i), v);
    }
  put16(s, 4544 + 2 * 15, rgb15(6, 3, 1));   // outline, palette 3
  put16(s, 4672 + 2 * 15, rgb15(8, 2, 0));   // outline, palette 4
  auto it = kr::kRows.find(release);
  const std::vector<kr::StripRow>& rows = it != kr::kRows.end() ? it->second : kr::kRows.at("SCES-04473");
  for (size_t ri = 0; ri < rows.size(); ++ri) {
    const kr::StripRow& r = rows[ri];
    const int n = int(std::char_traits<char32_t>::length(r.chars));
    const int lh = std::min(letter_h, r.y1 - r.y0);
    const int top = r.y1 - lh;
    const int body = lh - 2;
    const std::array<int, 7> heights = kit_letter_rows(body);
    int x = r.x0 + 1;
    for (int k = 0; k < n; ++k) {
      const Glyph7 g = kit_letter(r.chars[k]);
      // The body: the font's rows stretched to the body's height, lighter
      // at the top and darker at the bottom, as the game's lettering is.
      const int W = g.w + 2;
      std::vector<uint8_t> mask(size_t(W) * size_t(lh), 0);
      int row = 1;
      for (int fr = 0; fr < 7; ++fr)
        for (int rep = 0; rep < heights[size_t(fr)]; ++rep, ++row)
          for (int b = 0; b < g.w; ++b)
            if (g.rows[size_t(fr)] & (1u << b)) mask[size_t(row) * W + size_t(b + 1)] = 1;
      for (int y = 0; y < lh; ++y)
        for (int col = 0; col < W; ++col) {
          uint8_t v = 0;
          if (mask[size_t(y) * W + size_t(col)]) {
            v = y - 1 < body / 3 ? 14 : (y - 1 >= 2 * body / 3 ? 12 : 13);
          } else {
            // The outline: every pixel beside or diagonal to the body.
            for (int dy = -1; dy <= 1 && v == 0; ++dy)
              for (int dx = -1; dx <= 1 && v == 0; ++dx) {
                const int yy = y + dy, xx = col + dx;
                if (yy >= 0 && yy < lh && xx >= 0 && xx < W && mask[size_t(yy) * W + size_t(xx)]) v = 15;
              }
          }
          if (v) strip_set(s, x + col, top + y, v);
        }
      // One empty column between letters; the second and third letters of
      // the first row touch, outline on outline.
      x += (ri == 0 && k == 1) ? W : W + 1;
    }
  }
  return s;
}

namespace {

// Lettering of the kit's pictures: text in the kit's letters, each pixel
// scale x scale, one empty column between letters and four for a blank.
// Accented letters are drawn as their base letter; the three button
// symbols have shapes of their own; anything else is a question mark.
Glyph7 lettering_glyph(char32_t c) {
  Glyph7 g{};
  static const std::u32string accented = U"ÀÁÂÄÈÉÊËÌÍÎÏÒÓÔÖÙÚÛÜÑÇ";
  static const std::string bases = "AAAAEEEEIIIIOOOOUUUUNC";
  if (const size_t at = accented.find(c); at != std::u32string::npos) c = char32_t(bases[at]);
  if (c == U' ') {
    g.w = 3;  // and its gap: four columns
    return g;
  }
  if (c == U'\u25B3') g.rows = {0x08, 0x08, 0x14, 0x14, 0x22, 0x22, 0x7F};       // △
  else if (c == U'\u25A1') g.rows = {0x7F, 0x41, 0x41, 0x41, 0x41, 0x41, 0x7F};  // □
  else if (c == U'\u25CB') g.rows = {0x1C, 0x22, 0x41, 0x41, 0x41, 0x22, 0x1C};  // ○
  else return kit_letter(c < 32 || c > 126 ? U'?' : c);
  g.w = 7;
  return g;
}

}  // namespace

int lettering_width(const std::string& text, const LetterScale& scale) {
  int cols = 0;
  for (char32_t c : kr::utf32(text)) cols += lettering_glyph(c).w + 1;
  cols = std::max(cols - 1, 0);
  return (cols * scale.x_num + scale.x_den - 1) / scale.x_den;
}

void draw_lettering(Pic& pic, const std::string& text, int x, int y, const LetterScale& scale, uint8_t face,
                    uint8_t edge) {
  std::vector<uint8_t> mask(pic.px.size(), 0);
  // Font column c covers the picture's columns from c x num / den up to
  // (c + 1) x num / den: at 3/2 the columns are one and two pixels wide in
  // turn.
  auto col_x = [&scale](int c) { return c * scale.x_num / scale.x_den; };
  int pen = 0;
  for (char32_t c : kr::utf32(text)) {
    const Glyph7 g = lettering_glyph(c);
    for (int r = 0; r < 7; ++r)
      for (int b = 0; b < g.w; ++b) {
        if (!(g.rows[size_t(r)] & (1u << b))) continue;
        for (int dy = 0; dy < scale.y; ++dy)
          for (int px = x + col_x(pen + b); px < x + col_x(pen + b + 1); ++px) {
            const int py = y + r * scale.y + dy;
            if (px >= 0 && py >= 0 && px < pic.w && py < pic.h) mask[size_t(py) * pic.w + size_t(px)] = 1;
          }
      }
    pen += g.w + 1;
  }
  for (int py = 0; py < pic.h; ++py)
    for (int px = 0; px < pic.w; ++px) {
      uint8_t& out = pic.px[size_t(py) * pic.w + size_t(px)];
      if (mask[size_t(py) * pic.w + size_t(px)]) {
        out = face;
        continue;
      }
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int yy = py + dy, xx = px + dx;
          if (yy >= 0 && yy < pic.h && xx >= 0 && xx < pic.w && mask[size_t(yy) * pic.w + size_t(xx)]) out = edge;
        }
    }
}

Pic menu_lettering(const std::string& lang, int highlighted) {
  Pic p;
  p.w = kMenuPictureW;
  p.h = kMenuPictureH;
  p.px.assign(size_t(p.w) * p.h, 0);
  for (int k = 0; k < 4; ++k) {
    const std::string word = kr::kStrings.at(lang).at("menu." + std::to_string(k));
    const int x = (p.w - lettering_width(word, kMenuLetters)) / 2;
    draw_lettering(p, word, x, kMenuLineY[k], kMenuLetters, k == highlighted ? kLetterHighlight : kLetterFace,
                   kLetterEdge);
  }
  return p;
}

Pic caption_lettering(const std::string& text) {
  // One line a line of the text, 8 pixels each and 2 between, in a picture
  // of whole cells with a margin of 4.
  std::vector<std::string> lines;
  size_t at = 0;
  while (at <= text.size()) {
    const size_t nl = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  int widest = 0;
  for (const std::string& l : lines) widest = std::max(widest, lettering_width(l, LetterScale{}));
  Pic p;
  p.w = (widest + 8 + 7) / 8 * 8;
  p.h = (int(lines.size()) * 10 + 8 + 7) / 8 * 8;
  p.px.assign(size_t(p.w) * p.h, 0);
  for (size_t i = 0; i < lines.size(); ++i)
    draw_lettering(p, lines[i], (p.w - lettering_width(lines[i], LetterScale{})) / 2, 4 + 10 * int(i), LetterScale{},
                   kLetterFace, kLetterEdge);
  return p;
}

std::string system_cnf(const std::string& boot) {
  return "BOOT = cdrom:\\" + boot + ";1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n";
}

Bytes without_volume(Bytes cooked) {
  if (cooked.size() >= 17 * 2048) std::fill(cooked.begin() + 16 * 2048, cooked.begin() + 17 * 2048, 0);
  return cooked;
}

std::vector<std::string> sprite_files() {
  return {"SD4/S4.1", "SD4/S4.2", "SD4/S4.3", "SD4/S4.5", "SD4/S4.8", "SD4/S4.15", "SD4/S4.16", "SD1/S1.48"};
}

SpriteSpec sprites_of(const std::string& file, const std::string& release) {
  SpriteSpec s;
  s.fill = kit_fill();
  s.palettes = kit_palettes();
  uint32_t seed = uint32_t(std::hash<std::string>()(file) & 0xFFFF);
  auto add = [&](int w, int h, bool copy = false) {
    const uint32_t own = seed++;
    s.entries.push_back(frame_from_pic(figure(w, h, own), -(w / 2) & ~1, -h + 8, uint8_t(own % 4), copy));
  };
  // Lettering in the release's language, in the lettering palette.
  std::string lang = "en";
  for (const kr::Release& r : kr::kReleases)
    if (release == r.id) lang = r.lang;
  const std::map<std::string, std::string>& texts = kr::kStrings.at(lang);
  auto letters = [&](const Pic& pic, int oy) {
    s.entries.push_back(frame_from_pic(pic, -(pic.w / 2), -oy, kLetterPalette, false));
  };
  auto caption = [&](const std::string& key) { letters(caption_lettering(texts.at(key)), 0); };
  if (file == "SD4/S4.1") {
    // Frame 1 a figure; frames 2 to 5 the game's own main menu, one per
    // highlighted entry, its origin at the left-out band below START GAME.
    add(64, 48, true);
    for (int k = 0; k < 4; ++k) letters(menu_lettering(lang, k), kMenuOriginY);
  } else if (file == "SD4/S4.2") {
    caption("help_back");
  } else if (file == "SD4/S4.3") {
    for (int i = 0; i < 30; ++i) add(32, 64);
  } else if (file == "SD4/S4.5" || file == "SD4/S4.8" || file == "SD4/S4.15") {
    const int heights[6] = {128, 64, 136, 120, 112, 128};
    for (int h : heights) add(40, h, h == 136);
  } else if (file == "SD4/S4.16") {
    // 1 the load screen's title, 16 to 25 the level titles, 31 "no saved
    // games", 35 the load screen's help.
    for (int i = 1; i <= 35; ++i) {
      if (i == 1) caption("load_title");
      else if (i >= 16 && i <= 25) caption("levels." + std::to_string(i - 16));
      else if (i == 31) caption("empty");
      else if (i == 35) caption("help_load");
      else s.entries.push_back(std::nullopt);
    }
  } else if (file == "SD1/S1.48") {
    for (int i = 1; i <= 61; ++i) {
      if ((i >= 6 && i <= 13) || (i >= 54 && i <= 61)) add(48, 40);
      else s.entries.push_back(std::nullopt);
    }
  }
  return s;
}

Bytes kit_game_for(const std::string& release) {
  Bytes exe = kit_game_exe();
  std::string lang = "en";
  for (const kr::Release& r : kr::kReleases)
    if (release == r.id) lang = r.lang;
  // The header's load address places the state block in the file; its
  // magic tells that the block is where the link put it.
  if (exe.size() < 0x800) throw std::runtime_error("kit game: no PS-X EXE header");
  const uint32_t load = uint32_t(exe[0x18]) | uint32_t(exe[0x19]) << 8 | uint32_t(exe[0x1A]) << 16 |
                        uint32_t(exe[0x1B]) << 24;
  const size_t at = 0x800 + size_t(kKitStateAddr - load);
  if (kKitStateAddr < load || at + 8 > exe.size() || std::memcmp(&exe[at], "KITG", 4) != 0)
    throw std::runtime_error("kit game: no state block at its address");
  for (size_t i = 0; i < 4; ++i) exe[at + kKitLangOffset + i] = i < lang.size() ? uint8_t(lang[i]) : 0;
  return exe;
}

std::vector<TreeFile> release_files(const std::string& release, const Options& o) {
  const kr::Release* row = nullptr;
  for (const kr::Release& r : kr::kReleases)
    if (release == r.id) row = &r;
  const std::string boot = row ? row->boot : "SCES_044.71";
  const uint32_t table = o.table_at ? o.table_at : (row ? row->dist_table : kr::kReleases[0].dist_table);
  std::vector<TreeFile> files;
  auto add = [&](const std::string& path, Bytes data) {
    if (std::find(o.omit.begin(), o.omit.end(), path) == o.omit.end()) files.push_back({path, std::move(data)});
  };
  const std::string cnf = system_cnf(boot);
  add("SYSTEM.CNF", Bytes(cnf.begin(), cnf.end()));
  add(boot, kit_game_for(release));
  add("TI/TME.0", fullscreen_file({menu_picture()}));
  add("TI/TPS.0", fullscreen_file({plain_picture(160, 120, 1), plain_picture(128, 96, 2)}));
  add("TI/T03.0", fullscreen_file({plain_picture(96, 64, 3)}));
  add("TI/T02.0", fullscreen_file({plain_picture(96, 64, 4)}));
  add("TI/LSG.0", fullscreen_file({plain_picture(320, 32, 5)}));
  for (int n = 1; n <= 11; ++n)
    add("TI/TSE" + std::to_string(n) + ".0", fullscreen_file({plain_picture(64, 48, uint32_t(10 + n))}));
  add("EX/ENGINE1.", engine_file(table));
  const auto dist = kit_dist();
  for (const std::string& f : sprite_files()) add(f, sprite_file(sprites_of(f, release), dist));
  add("STP/STP1.", hud_strip(release, o.letter_h));
  return files;
}

std::vector<TreeFile> us_files() {
  const std::string cnf = system_cnf("SLUS_066.30");
  return {{"SYSTEM.CNF", Bytes(cnf.begin(), cnf.end())}, {"SLUS_066.30", disc_builder::psx_exe(0x80013710, 2048)}};
}

std::vector<TreeFile> foreign_files() {
  const std::string cnf = system_cnf("SLES_012.34");
  return {{"SYSTEM.CNF", Bytes(cnf.begin(), cnf.end())},
          {"SLES_012.34", disc_builder::psx_exe(0x80010000, 2048)},
          {"DATA/LEVEL1.DAT", disc_builder::pattern(9000, 3)},
          {"DATA/MUSIC/TRACK.XA", disc_builder::pattern(4096, 4)}};
}

fs::path write_image(const fs::path& dir, const std::string& stem, const Bytes& cooked, Format format) {
  switch (format) {
    case Format::Iso: {
      // An image file whose size is a multiple of 2,352 bytes is read as raw
      // sectors, also when it is a multiple of 2,048 too (147 sectors): one
      // more empty sector at the end keeps such a cooked image cooked.
      Bytes image = cooked;
      if (image.size() % 2352 == 0) image.resize(image.size() + 2048, 0);
      disc_builder::write_file(dir / (stem + ".iso"), image);
      return dir / (stem + ".iso");
    }
    case Format::BinCue:
      return disc_builder::write_bin_cue(dir, stem, disc_builder::to_raw_mode2(cooked), {}).cue;
    case Format::Chd: {
      chd_writer::Track t;
      t.sectors = disc_builder::to_raw_mode2(cooked);
      disc_builder::write_file(dir / (stem + ".chd"), chd_writer::build({t}));
      return dir / (stem + ".chd");
    }
  }
  throw std::logic_error("format");
}

void write_tree(const fs::path& dir, const std::vector<TreeFile>& files) {
  for (const TreeFile& f : files) {
    // An ISO 9660 name without extension ends in "." on the disc ("ENGINE1.");
    // the file of the tree has no dot, which a mastering tool adds back.
    std::string path = f.path;
    if (!path.empty() && path.back() == '.') path.pop_back();
    const fs::path p = dir / path;
    fs::create_directories(p.parent_path());
    disc_builder::write_file(p, f.data);
  }
}

}  // namespace launcher_kit
