// The launcher font from the kit's HUD strips: segmentation per release, the
// two messages, scale, the made glyphs, and the atlases as PNG.
#include <gtest/gtest.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include <cstdlib>
#include <set>
#include <cstring>
#include <zlib.h>

#include "launcher/kr_data.h"
#include "tests/support/disc_builder.h"
#include "tests/support/launcher_kit.h"

namespace {

using kr::Bytes;

kr::Font font_of(const Bytes& strip, const std::string& release) {
  kr::Font f;
  std::string err;
  EXPECT_TRUE(kr::build_font(strip, f, &err, release)) << release << ": " << err;
  return f;
}

size_t strip_chars(const std::string& release) {
  size_t n = 0;
  for (const kr::StripRow& r : kr::kRows.at(release)) n += std::char_traits<char32_t>::length(r.chars);
  return n;
}

uint32_t glyph_crc(const kr::Font& f, const kr::Image& img, char32_t c) {
  const auto [x, w] = f.cells.at(c);
  uLong crc = crc32(0, nullptr, 0);
  for (int y = 0; y < img.h; ++y) crc = crc32(crc, &img.rgba[(size_t(y) * img.w + x) * 4], uInt(w) * 4);
  return uint32_t(crc);
}

TEST(LauncherFont, EveryReleaseBuilds) {
  const std::map<std::string, size_t> letters = {
      {"SCES-04471", 21}, {"SCES-04472", 22}, {"SCES-04473", 24}, {"SCES-04474", 21}, {"SCES-04475", 20}};
  ASSERT_EQ(kr::kRows.size(), 5u);
  for (const auto& [release, rows] : kr::kRows) {
    SCOPED_TRACE(release);
    EXPECT_EQ(strip_chars(release), letters.at(release));
    EXPECT_EQ(rows.size(), release == "SCES-04471" ? 3u : 2u);
    const kr::Font f = font_of(launcher_kit::hud_strip(release), release);
    EXPECT_EQ(f.line_h, 13 + 9);
    EXPECT_EQ(f.scale, 1.0f);
    EXPECT_EQ(f.yellow.h, f.line_h);
    EXPECT_EQ(f.yellow.w, f.orange.w);
    EXPECT_EQ(f.yellow.w, f.blue.w);
    int width = 2;
    for (const auto& [c, cell] : f.cells) {
      EXPECT_EQ(cell.first, width) << uint32_t(c);
      width += cell.second + 2;
    }
    EXPECT_EQ(width, f.yellow.w);
    for (size_t i = 3; i < f.yellow.rgba.size(); i += 4) {
      ASSERT_EQ(f.blue.rgba[i], f.yellow.rgba[i]);
      ASSERT_GE(f.blue.rgba[i - 1], 90);  // blue channel of the blue strip
    }
    // The strip's letters all have cells, and the made set is complete.
    for (const kr::StripRow& r : rows)
      for (const char32_t* c = r.chars; *c; ++c) EXPECT_TRUE(f.cells.count(*c));
    for (char32_t c : std::u32string(U"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,:'!¡¿-%+()<>/?△□○ÄÖÜËÏÁÉÍÓÚÀÈÌÒÙÂÊÎÔÛÑÇ"))
      EXPECT_TRUE(f.cells.count(c)) << "U+" << std::hex << uint32_t(c);
    // Strip letters keep the width of their run: the kit's A is eleven
    // columns with its outline; the other releases widen it up to the next
    // letter.
    const int strip_w = release == "SCES-04473" ? 11 : 12;
    EXPECT_EQ(f.cells.at(U'A').second, strip_w);
    EXPECT_EQ(f.cells.at(U'1').second, strip_w);  // the made digit takes A's width
  }
}

// A glyph's face (its opaque pixels other than the dark outline) cut to
// its bounding box, one byte a pixel.
struct Mask {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  bool operator==(const Mask& o) const { return w == o.w && h == o.h && px == o.px; }
};
Mask crop(const std::vector<uint8_t>& m, int w, int h) {
  int x0 = w, y0 = h, x1 = -1, y1 = -1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (m[size_t(y) * w + x]) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  Mask out;
  if (x1 < 0) return out;
  out.w = x1 - x0 + 1;
  out.h = y1 - y0 + 1;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) out.px.push_back(m[size_t(y) * w + x]);
  return out;
}

TEST(LauncherFont, StripLettersShowTheKitsLetters) {
  // Every letter the font keeps from the strip has the face of the kit's
  // letter (the 8 x 8 font's, its rows stretched to the letter's height):
  // letters, not bars, and each one where the strip holds it. Letters the
  // font always makes itself are left out.
  const std::u32string made = U"VXYQ1!ÊÀÌ¿";
  for (const auto& [release, rows] : kr::kRows) {
    SCOPED_TRACE(release);
    const kr::Font f = font_of(launcher_kit::hud_strip(release), release);
    const std::array<int, 7> heights = launcher_kit::kit_letter_rows(11);
    std::set<std::vector<uint8_t>> faces;
    int letters = 0;
    for (const kr::StripRow& r : rows)
      for (const char32_t* c = r.chars; *c; ++c) {
        if (made.find(*c) != std::u32string::npos) continue;
        const launcher_kit::Glyph7 g = launcher_kit::kit_letter(*c);
        std::vector<uint8_t> want;
        for (int fr = 0; fr < 7; ++fr)
          for (int k = 0; k < heights[size_t(fr)]; ++k)
            for (int b = 0; b < g.w; ++b) want.push_back((g.rows[size_t(fr)] >> b) & 1);
        const auto [x, w] = f.cells.at(*c);
        std::vector<uint8_t> got(size_t(w) * f.yellow.h);
        for (int y = 0; y < f.yellow.h; ++y)
          for (int i = 0; i < w; ++i) {
            const uint8_t* p = &f.yellow.rgba[(size_t(y) * f.yellow.w + x + i) * 4];
            got[size_t(y) * w + i] = p[3] != 0 && p[0] > 128;
          }
        const Mask m = crop(got, w, f.yellow.h);
        EXPECT_TRUE(m == crop(want, g.w, 11)) << "U+" << std::hex << uint32_t(*c);
        faces.insert(m.px);
        ++letters;
      }
    // No two letters look alike.
    EXPECT_EQ(int(faces.size()), letters);
  }
}

TEST(LauncherFont, ScaleFollowsTheHeightOfA) {
  for (const char* r : {"SCES-04473", "SCES-04471"}) {
    EXPECT_EQ(font_of(launcher_kit::hud_strip(r, 13), r).scale, 1.0f);
    EXPECT_EQ(font_of(launcher_kit::hud_strip(r, 12), r).scale, 1.0f);
    const kr::Font f14 = font_of(launcher_kit::hud_strip(r, 14), r);
    EXPECT_EQ(f14.scale, 13.0f / 14.0f);
    EXPECT_EQ(f14.line_h, 14 + 9);
  }
}

TEST(LauncherFont, Messages) {
  Bytes strip = launcher_kit::hud_strip("SCES-04473");
  kr::Font f;
  f.line_h = 77;
  std::string err;
  EXPECT_FALSE(kr::build_font(Bytes(strip.begin(), strip.begin() + 12287), f, &err, "SCES-04473"));
  EXPECT_EQ(err, "HUD strip too short");
  EXPECT_EQ(f.line_h, 77);
  EXPECT_FALSE(kr::build_font(Bytes(), f, nullptr, "SCES-04473"));
  EXPECT_TRUE(kr::build_font(Bytes(strip.begin(), strip.begin() + 12288), f, &err, "SCES-04473"));

  struct Case {
    const char* what;
    const char* release;
    void (*damage)(Bytes&);
    bool ok;
  };
  // Row 1 of each release ends well before x1; marks go after its last letter.
  auto mark = [](Bytes& s, int x0, int w, int y) {
    for (int x = x0; x < x0 + w; ++x) launcher_kit::strip_set(s, x, y, 15);
  };
  static auto mark_s = mark;
  const Case cases[] = {
      {"German: a 2-column mark is dropped", "SCES-04473", [](Bytes& s) { mark_s(s, 226, 2, 50); }, true},
      // The touching pair leaves the row one run short: two marks are needed
      // for one run too many.
      {"German: 3-column marks are runs", "SCES-04473",
       [](Bytes& s) {
         mark_s(s, 225, 3, 50);
         mark_s(s, 229, 3, 50);
       },
       false},
      {"French: 2-column marks are runs", "SCES-04472",
       [](Bytes& s) {
         mark_s(s, 236, 2, 50);
         mark_s(s, 240, 2, 50);
       },
       false},
      {"German: one 3-column mark takes the place of the split", "SCES-04473", [](Bytes& s) { mark_s(s, 226, 3, 50); },
       true},
      {"French: a 1-column mark is dropped", "SCES-04472", [](Bytes& s) { mark_s(s, 236, 1, 50); }, true},
      {"French: a low index is no ink for the columns", "SCES-04472",
       [](Bytes& s) {
         for (int x = 236; x < 240; ++x) launcher_kit::strip_set(s, x, 50, 5);
       },
       true},
      {"an empty row", "SCES-04471",
       [](Bytes& s) {
         for (int y = 78; y < 96; ++y)
           for (int x = 118; x < 156; ++x) launcher_kit::strip_set(s, x, y, 0);
       },
       false},
      {"no ink at all", "SCES-04473", [](Bytes& s) { std::fill(s.begin() + 40 * 128, s.begin() + 96 * 128, 0); }, false},
      {"a run narrower than 10 is never split", "SCES-04473",
       [](Bytes& s) {
         // Join letters 3 and 4 of row 1 so that only the pair of 18 remains
         // wide; then cut it to 9 columns.
         for (int y = 42; y < 59; ++y)
           for (int x = 106; x < 130; ++x) launcher_kit::strip_set(s, x, y, 0);
         for (int y = 50; y < 52; ++y) mark_s(s, 106, 9, y);
       },
       false},
  };
  for (const Case& c : cases) {
    Bytes s = launcher_kit::hud_strip(c.release);
    c.damage(s);
    kr::Font g;
    err.clear();
    EXPECT_EQ(kr::build_font(s, g, &err, c.release), c.ok) << c.what;
    if (!c.ok) {
      EXPECT_EQ(err, "font: unexpected glyph count") << c.what;
      EXPECT_TRUE(g.cells.empty());
    }
  }
}

// The first column at or after x0 in the rows [y0, y1) of a strip that
// holds ink (any index) after a column without: the start of the next run.
int next_run(const Bytes& s, int x0, int y0, int y1) {
  auto marked = [&](int x) {
    for (int y = y0; y < y1; ++y)
      if (launcher_kit::strip_get(s, x, y) != 0) return true;
    return false;
  };
  int x = x0;
  while (x < kr::kStripW && marked(x)) ++x;
  while (x < kr::kStripW && !marked(x)) ++x;
  return x;
}

TEST(LauncherFont, TouchingPairSplitsAtItsFaintestColumn) {
  // The second and third letters of row 1 touch, outline on outline: one
  // run of 18 columns, split at its faintest column, one of the two
  // outline columns where they touch, which goes to neither letter.
  const kr::Font de = font_of(launcher_kit::hud_strip("SCES-04473"), "SCES-04473");
  EXPECT_EQ(de.cells.at(U'B').second, 9);
  EXPECT_EQ(de.cells.at(U'C').second, 8);
  const kr::Font en = font_of(launcher_kit::hud_strip("SCES-04471"), "SCES-04471");
  EXPECT_EQ(en.cells.at(U'C').second, 9);  // [s, s+8) widened up to the next start s+9
  EXPECT_EQ(en.cells.at(U'D').second, 10);  // [s+9, s+18) widened up to the next start s+19
  // A catalogue number outside the table: German rows, other rules.
  const kr::Font other = font_of(launcher_kit::hud_strip("SCES-04473"), "SCES-99999");
  EXPECT_EQ(other.cells.at(U'B').second, 10);
  EXPECT_EQ(other.cells.at(U'A').second, 12);
  EXPECT_EQ(other.cells.size(), de.cells.size());

  // Two equally faint columns: a pair of blocks of 8 columns whose facing
  // columns hold one pixel each, in place of the pair. German keeps the
  // leftmost (the pair's seventh column), the other releases the one
  // nearest the middle (the eighth).
  struct Case {
    const char* release;
    const char* rules;
    int y0, y1;
    char32_t first, second;
    int first_w, second_w;
  };
  const Case cases[] = {
      {"SCES-04473", "SCES-04473", 42, 59, U'B', U'C', 7, 8},
      {"SCES-04471", "SCES-04471", 40, 58, U'C', U'D', 9, 9},  // [s, s+8) widened to s+9; [s+9, s+16) by 2
      {"SCES-04473", "SCES-99999", 42, 59, U'B', U'C', 9, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    Bytes s = launcher_kit::hud_strip(c.release);
    const int at = next_run(s, 97, c.y0, c.y1);
    const int bottom = c.y1 - 1, top = c.y1 - 13;
    for (int y = c.y0; y < c.y1; ++y)
      for (int x = at; x < at + 18; ++x) launcher_kit::strip_set(s, x, y, 0);
    for (int y = top; y <= bottom; ++y)
      for (int x = at; x < at + 16; ++x) {
        const bool facing = x == at + 7 || x == at + 8;
        if (!facing || y == bottom) launcher_kit::strip_set(s, x, y, 13);
      }
    const kr::Font f = font_of(s, c.rules);
    EXPECT_EQ(f.cells.at(c.first).second, c.first_w);
    EXPECT_EQ(f.cells.at(c.second).second, c.second_w);
  }
}

// CRC-32 of every glyph of the kit's German strip (column by column of the
// yellow strip image, all rows), as "code point:crc ".
const char* const kGermanGlyphCrcs =
#include "tests/launcher/font_crc_de.inc"
    ;

TEST(LauncherFont, GlyphCrcTable) {
  const kr::Font de = font_of(launcher_kit::hud_strip("SCES-04473"), "SCES-04473");
  std::string table;
  for (const auto& [c, cell] : de.cells) {
    char line[64];
    std::snprintf(line, sizeof line, "%X:%08X ", uint32_t(c), glyph_crc(de, de.yellow, c));
    table += line;
  }
  EXPECT_EQ(table, kGermanGlyphCrcs);
  // Whole yellow and orange strips of every release.
  const std::map<std::string, uint32_t> strips = {
      {"SCES-04471", 0x014E12E7u}, {"SCES-04472", 0x5437ADCBu}, {"SCES-04473", 0xBFA78E72u},
      {"SCES-04474", 0xB1929DA3u}, {"SCES-04475", 0xF2665B24u},
  };
  for (const auto& [release, want] : strips) {
    const kr::Font f = font_of(launcher_kit::hud_strip(release), release);
    uLong crc = crc32(0, f.yellow.rgba.data(), uInt(f.yellow.rgba.size()));
    crc = crc32(crc, f.orange.rgba.data(), uInt(f.orange.rgba.size()));
    EXPECT_EQ(uint32_t(crc), want) << release;
  }
}

TEST(LauncherFont, AtlasesAsPng) {
  // VELK_FONT_PNG_DIR keeps the pictures for a look; otherwise they go to a
  // temporary folder and are read back.
  disc_builder::TempDir tmp;
  const char* keep = std::getenv("VELK_FONT_PNG_DIR");
  const std::filesystem::path dir = keep ? std::filesystem::path(keep) : tmp.path();
  for (const auto& [release, rows] : kr::kRows) {
    const kr::Font f = font_of(launcher_kit::hud_strip(release), release);
    for (const auto& [name, img] : {std::pair<const char*, const kr::Image*>{"yellow", &f.yellow}, {"orange", &f.orange},
                                    {"blue", &f.blue}}) {
      // Four times larger, on grey, so the outline shows.
      const int S = 4;
      std::vector<uint8_t> px(size_t(img->w) * S * img->h * S * 3);
      for (int y = 0; y < img->h * S; ++y)
        for (int x = 0; x < img->w * S; ++x) {
          const uint8_t* p = &img->rgba[(size_t(y / S) * img->w + x / S) * 4];
          for (int c = 0; c < 3; ++c) px[(size_t(y) * img->w * S + x) * 3 + size_t(c)] = p[3] ? p[c] : 96;
        }
      const std::string path = (dir / (release + "-" + name + ".png")).string();
      ASSERT_TRUE(stbi_write_png(path.c_str(), img->w * S, img->h * S, 3, px.data(), img->w * S * 3));
      int w = 0, h = 0, n = 0;
      stbi_uc* back = stbi_load(path.c_str(), &w, &h, &n, 3);
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(w, img->w * S);
      EXPECT_EQ(std::memcmp(back, px.data(), px.size()), 0);
      stbi_image_free(back);
    }
  }
}

// ---- the made glyphs ---------------------------------------------------------

kr::Pen pen(int H = 22, int top = 6, int bottom = 18) {
  kr::Pen p;
  p.H = H;
  p.top = top;
  p.bottom = bottom;
  p.mid = (top + bottom) / 2;
  p.face = {250, 240, 10, 255};
  p.edge = {40, 20, 5, 255};
  return p;
}

int opaque(const kr::Glyph& g) {
  int n = 0;
  for (const kr::Rgba& p : g.rgba) n += p[3] != 0;
  return n;
}

TEST(LauncherGlyphs, PenAndPixels) {
  const kr::Pen p = pen();
  EXPECT_EQ(opaque(kr::draw_strokes(p, 10, {{{0.5, 0.5}}}, 3)), 0);
  // A zero-length segment stamps the pen once: 2 x 2 face, ringed by edge.
  const kr::Glyph dot = kr::draw_strokes(p, 10, {{{0.5, 0.4}, {0.5, 0.4}}}, 2);
  int face = 0;
  for (const kr::Rgba& px : dot.rgba) face += px == p.face;
  EXPECT_EQ(face, 4);
  EXPECT_EQ(opaque(dot), 16);
  // Strokes at both sides stay within columns 1 to w - 2 for every pen.
  for (int t = 1; t <= 4; ++t) {
    const kr::Glyph g = kr::draw_strokes(p, 12, {{{0, 0}, {0, 1}}, {{1, 0}, {1, 1}}}, t);
    for (int y = 0; y < g.h; ++y) {
      EXPECT_NE(g.rgba[size_t(y) * 12][0], p.face[0]) << t;
      EXPECT_NE(g.rgba[size_t(y) * 12 + 11][0], p.face[0]) << t;
    }
    EXPECT_EQ(g.rgba[size_t(p.top) * 12 + 1], p.face) << t;
    EXPECT_EQ(g.rgba[size_t(p.bottom) * 12 + 10], p.face) << t;
  }
  // A pixel in column 0 puts edge pixels into column w - 1 (the wrap).
  const kr::Glyph w = kr::draw_pixels(p, 6, {{10, 0}, {99, 1}, {10, -1}});
  EXPECT_EQ(w.rgba[10 * 6 + 0], p.face);
  EXPECT_EQ(w.rgba[9 * 6 + 5], p.edge);
  EXPECT_EQ(w.rgba[11 * 6 + 5], p.edge);
  EXPECT_EQ(opaque(w), 9);
}

TEST(LauncherGlyphs, TurnedAndAccentedGlyphs) {
  const Bytes strip = launcher_kit::hud_strip("SCES-04473");
  const kr::Font f = font_of(strip, "SCES-04473");
  // Rows of a glyph in the yellow strip with ink in a column (-1: in any).
  auto rows_of = [&f](char32_t c, int col) {
    std::vector<int> rows;
    const auto [x, w] = f.cells.at(c);
    for (int y = 0; y < f.yellow.h; ++y) {
      bool ink = false;
      for (int i = col < 0 ? 0 : col; i < (col < 0 ? w : col + 1); ++i)
        ink = ink || f.yellow.rgba[(size_t(y) * f.yellow.w + x + i) * 4 + 3] != 0;
      if (ink) rows.push_back(y);
    }
    return rows;
  };
  EXPECT_EQ(f.cells.at(U'!').second, 4);
  EXPECT_EQ(f.cells.at(U'¡').second, 4);
  // A: ink rows 6..18 of a 22-row cell (13 rows ending at line_h - 4).
  const std::vector<int> a = rows_of(U'A', -1);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a.front(), 6);
  EXPECT_EQ(a.back(), 18);
  // Face of ¡: dot on rows t and t+1, stem from t+4 to b.
  std::vector<int> face;
  const auto [ix, iw] = f.cells.at(U'¡');
  for (int y = 0; y < f.yellow.h; ++y) {
    const uint8_t* px = &f.yellow.rgba[(size_t(y) * f.yellow.w + ix + 1) * 4];
    if (px[3] && px[0] > 200) face.push_back(y);
  }
  std::vector<int> want = {6, 7};
  for (int y = 10; y <= 18; ++y) want.push_back(y);
  EXPECT_EQ(face, want);
  // Accented capitals: an acute I narrower than 7 is 7 wide; umlauts keep
  // the base's width.
  EXPECT_EQ(f.cells.at(U'I').second, 6);
  EXPECT_EQ(f.cells.at(U'Í').second, 7);
  EXPECT_EQ(f.cells.at(U'Ä').second, f.cells.at(U'A').second);
  EXPECT_EQ(f.cells.at(U'Ñ').second, f.cells.at(U'N').second);
  EXPECT_EQ(f.cells.at(U'Ç').second, f.cells.at(U'C').second);
  std::map<char32_t, kr::Box> boxes = {{U'A', {0, 40, 4, 53}}, {U'I', {0, 40, 4, 53}}, {U'O', {0, 40, 9, 53}},
                                       {U'U', {0, 40, 10, 53}}};
  std::vector<uint8_t> idx(size_t(kr::kStripW) * kr::kStripH, 0);
  for (int y = 40; y < 53; ++y)
    for (int x = 0; x < 10; ++x) idx[size_t(y) * kr::kStripW + x] = x == 0 ? 15 : 13;
  const auto set = kr::render_glyphs(idx, strip, boxes, 22, 3);
  EXPECT_EQ(set.at(U'Í').w, 7);
  // Umlaut dots of a 9-wide and a 10-wide base: columns 3 and 6.
  for (char32_t c : {U'Ö', U'Ü'}) {
    const kr::Glyph& g = set.at(c);
    const int top = 6;
    std::vector<int> cols;
    for (int x = 0; x < g.w; ++x)
      if (g.rgba[size_t(top - 4) * g.w + x][0] > 200) cols.push_back(x);
    EXPECT_EQ(cols, (std::vector<int>{3, 6})) << uint32_t(c);
  }
  // Same widths in both palettes.
  const auto orange = kr::render_glyphs(idx, strip, boxes, 22, 4);
  for (const auto& [c, g] : set) EXPECT_EQ(orange.at(c).w, g.w);
  EXPECT_EQ(kr::kAccented.size(), 21u);
}

TEST(LauncherGlyphs, AStripWithoutLettersStillGivesEveryGlyph) {
  // No box at all: A is an empty glyph of width 0, and the glyphs measured
  // on it (F at A's width - 2, ...) are empty instead of negative.
  const Bytes strip = launcher_kit::hud_strip("SCES-04473");
  const std::vector<uint8_t> idx(size_t(kr::kStripW) * kr::kStripH, 0);
  const auto set = kr::render_glyphs(idx, strip, {}, 9, 3);
  for (const auto& [c, g] : set) {
    EXPECT_GE(g.w, 0) << uint32_t(c);
    EXPECT_EQ(g.rgba.size(), size_t(g.w) * size_t(g.h)) << uint32_t(c);
  }
  EXPECT_EQ(set.at(U'F').w, 0);
  EXPECT_EQ(set.at(U' ').w, 9);
  EXPECT_EQ(set.at(U'+').w, 9);
}

TEST(LauncherGlyphs, IfAbsentNeverReplacesAStripLetter) {
  const Bytes strip = launcher_kit::hud_strip("SCES-04473");
  std::vector<uint8_t> idx(size_t(kr::kStripW) * kr::kStripH, 0);
  for (int y = 40; y < 53; ++y)
    for (int x = 0; x < 12; ++x) idx[size_t(y) * kr::kStripW + x] = 13;
  const std::map<char32_t, kr::Box> boxes = {{U'A', {0, 40, 8, 53}}, {U'F', {0, 40, 3, 53}}, {U'V', {0, 40, 3, 53}},
                                             {U'?', {0, 40, 3, 53}}, {U'1', {0, 40, 3, 53}}};
  const auto set = kr::render_glyphs(idx, strip, boxes, 22, 3);
  EXPECT_EQ(set.at(U'F').w, 3);   // strip letter kept
  EXPECT_EQ(set.at(U'?').w, 3);   // strip ? kept
  EXPECT_EQ(set.at(U'V').w, 8);   // always made: A's width
  EXPECT_EQ(set.at(U'1').w, 8);
  EXPECT_EQ(set.at(U'H').w, 8);   // made when absent
  EXPECT_EQ(set.at(U'W').w, 13);
  EXPECT_EQ(set.at(U'¿').w, 3);   // turned from the strip's ?
}

}  // namespace
