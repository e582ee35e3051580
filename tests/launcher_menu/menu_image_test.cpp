// The in-game menu's image: canvas geometry for odd window sizes, the
// blending of fills and blits, text measuring, the redraw cache, and every
// page drawn with the font and picture of a kit disc (written as PNG files
// to VELK_MENU_PNG_DIR when that is set, for a look).
#include <gtest/gtest.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "launcher/kr_ingame.h"
#include "tests/launcher_menu/fake_host.h"
#include "tests/support/launcher_kit.h"

namespace {

using disc_builder::TempDir;
using fake_host::script;
namespace ig = kr::ingame;

kr::Image picture() {
  std::vector<kr::Image> p = kr::decode_fullscreen(launcher_kit::fullscreen_file({launcher_kit::menu_picture()}));
  return p.empty() ? kr::Image{} : p.front();
}

class MenuImage : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_host::install();
    fake_host::loaded_menu(home.path());
    ASSERT_TRUE(kr::build_font(launcher_kit::hud_strip("SCES-04471"), ig::m.font, nullptr, "SCES-04471"));
    ig::m.ctx.store.values["language"] = "en";
    ig::hook_open();
  }
  const uint32_t* draw(int* w = nullptr, int* h = nullptr) {
    const uint32_t* px = nullptr;
    int ww = 0, hh = 0;
    EXPECT_EQ(ig::hook_image(&px, &ww, &hh), 1);
    if (w != nullptr) *w = ww;
    if (h != nullptr) *h = hh;
    return px;
  }
  // Writes the canvas as a PNG when VELK_MENU_PNG_DIR names a folder.
  void keep(const std::string& name) {
    const char* dir = std::getenv("VELK_MENU_PNG_DIR");
    if (dir == nullptr || *dir == '\0') return;
    const ig::Canvas& c = ig::m.canvas;
    std::vector<uint8_t> rgba(c.px.size() * 4);
    for (size_t i = 0; i < c.px.size(); ++i) {
      // Over a mid-grey game picture, as the host would show it.
      const uint32_t p = c.px[i], a = p >> 24;
      for (int ch = 0; ch < 3; ++ch) {
        const uint32_t v = (p >> (16 - 8 * ch)) & 0xFF;
        rgba[i * 4 + size_t(ch)] = uint8_t((v * a + 96 * (255 - a)) / 255);
      }
      rgba[i * 4 + 3] = 255;
    }
    const std::string path = std::string(dir) + "/" + name + ".png";
    EXPECT_NE(stbi_write_png(path.c_str(), c.w, c.h, 4, rgba.data(), c.w * 4), 0);
  }
  // Pixels of the canvas whose alpha is above the dimming overlay's, in a
  // rectangle of units: drawn text or picture.
  int drawn(float x, float y, float w, float h) {
    const ig::Canvas& c = ig::m.canvas;
    int n = 0;
    for (int py = c.oy + int(y * c.k); py < c.oy + int((y + h) * c.k); ++py)
      for (int px = c.ox + int(x * c.k); px < c.ox + int((x + w) * c.k); ++px)
        if (px >= 0 && py >= 0 && px < c.w && py < c.h && (c.px[size_t(py) * c.w + px] >> 24) > 170) ++n;
    return n;
  }
  TempDir home;
};

TEST_F(MenuImage, CanvasFollowsTheWindow) {
  struct Case {
    int ww, wh;
    int w, h, k, ox, oy;
    float vw;
  };
  const Case cases[] = {
      {1920, 1080, 1920, 1080, 4, 320, 60, 480.0f}, {640, 1080, 640, 1080, 4, -320, 60, 160.0f},
      {0, 0, 1280, 960, 4, 0, 0, 320.0f},          {-5, 700, 1280, 960, 4, 0, 0, 320.0f},
      {200, 100, 320, 240, 1, 0, 0, 320.0f},        {1366, 768, 1366, 768, 3, 203, 24, 1366.0f / 3},
      {321, 479, 321, 479, 1, 0, 119, 321.0f},
      // The origin is no whole number of units: the dimming still reaches the
      // last row (unit arithmetic alone stops one pixel short).
      {320, 773, 320, 773, 3, -320, 26, 320.0f / 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ww) + "x" + std::to_string(c.wh));
    script().window_w = c.ww;
    script().window_h = c.wh;
    int w = 0, h = 0;
    const uint32_t* px = draw(&w, &h);
    const ig::Canvas& cv = ig::m.canvas;
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(cv.k, c.k);
    EXPECT_EQ(cv.ox, c.ox);
    EXPECT_EQ(cv.oy, c.oy);
    EXPECT_FLOAT_EQ(cv.vw, c.vw);
    ASSERT_EQ(cv.px.size(), size_t(c.w) * c.h);
    EXPECT_EQ(px, cv.px.data());
    // The dimming covers every pixel, edges included.
    size_t undimmed = 0;
    for (uint32_t p : cv.px) undimmed += (p >> 24) < 170;
    EXPECT_EQ(undimmed, 0u);
  }
}

TEST_F(MenuImage, FillBlendsInIntegers) {
  ig::Canvas c;
  c.w = 8;
  c.h = 4;
  c.k = 2;
  c.px = {0u, 0xFF102030u, 0x80FFFFFFu, 0xAA080302u, 0xFF000000u, 0u, 0u, 0u};
  c.px.resize(32, 0x12345678u);
  struct Case {
    size_t at;
    ig::Color col;
    uint32_t want;
  };
  const Case cases[] = {
      {0, {8, 3, 2, 170}, 0xAA080302u},   {1, {140, 185, 243, 90}, 0xFF3B5674u},
      {2, {255, 230, 140, 70}, 0xA2FFF5CEu}, {3, {140, 185, 243, 90}, 0xC843546Eu},
      {4, {200, 100, 50, 238}, 0xFFBA5D2Eu}, {5, {1, 2, 3, 255}, 0xFF010203u},
  };
  for (const Case& t : cases) {
    ig::Canvas one = c;
    one.k = 1;
    one.fill(float(t.at), 0, 1, 1, t.col);
    EXPECT_EQ(one.px[t.at], t.want) << t.at;
    EXPECT_EQ(one.px[t.at + 8], 0x12345678u);
  }
  // Units to pixels, toward zero and clipped: x 0.3..1.8 at k 2 is pixels
  // 0..2 (1 and 2 truncated from 0.6 and 3.6), origin added.
  ig::Canvas r;
  r.w = 10;
  r.h = 3;
  r.k = 2;
  r.ox = 1;
  r.px.assign(30, 0);
  r.fill(0.3f, -5, 1.5f, 6.0f, {10, 10, 10, 255});
  std::string row;
  for (int x = 0; x < 10; ++x) row += r.px[size_t(x)] ? '#' : '.';
  EXPECT_EQ(row, ".###......");
  EXPECT_EQ(r.px[20 + 1], 0u);  // y up to (−5 + 6) x 2: rows 0 and 1
  EXPECT_NE(r.px[10 + 1], 0u);
  r.fill(-100, 0, 1, 1, {1, 1, 1, 255});  // wholly outside
  r.fill(2, 0, 0, 1, {1, 1, 1, 255});     // empty
}

TEST_F(MenuImage, BlitScalesMirrorsAndSkipsFaintPixels) {
  kr::Image img;
  img.w = 3;
  img.h = 1;
  img.rgba = {255, 0, 0, 255, 0, 255, 0, 1, 0, 0, 255, 128};
  ig::Canvas c;
  c.w = 12;
  c.h = 2;
  c.k = 2;
  c.px.assign(24, 0xFF000000u);
  c.blit(img, 0, 0, 3, 1, 0, 0, 1.0f, 255, false);
  EXPECT_EQ(c.px[0], 0xFFFF0000u);
  EXPECT_EQ(c.px[1], 0xFFFF0000u);
  EXPECT_EQ(c.px[2], 0xFF000100u);  // alpha 1 x 255 = 255: blended with a' = 1
  EXPECT_EQ(c.px[4], 0xFF000080u);  // 128: half blue over black
  EXPECT_EQ(c.px[12], 0xFFFF0000u);
  c.px.assign(24, 0xFF000000u);
  c.blit(img, 0, 0, 3, 1, 0, 0, 1.0f, 254, true);  // mirrored; 1 x 254 < 255 is skipped
  EXPECT_EQ(c.px[0], 0xFF00007Fu);
  EXPECT_EQ(c.px[2], 0xFF000000u);
  EXPECT_EQ(c.px[4], 0xFFFE0000u);
  // Scaled by 1.5 at k 2: each source pixel three canvas pixels; the
  // position rounds down; the source rectangle starts at column 2.
  c.px.assign(24, 0);
  c.blit(img, 2, 0, 1, 1, -0.75f, 0, 1.5f, 255, false);
  EXPECT_EQ(c.px[0], 0x800000FFu);  // half alpha over a clear pixel keeps the colour
  int blue = 0;
  for (int x = 0; x < 12; ++x) blue += c.px[size_t(x)] != 0;
  EXPECT_EQ(blue, 1);  // pixels -2..0 of the three
  // Source rectangles outside the picture draw nothing and read nothing.
  c.px.assign(24, 0);
  c.blit(img, 5, 0, 4, 4, 0, 0, 1.0f, 255, false);
  c.blit(img, 0, 0, 0, 1, 0, 0, 1.0f, 255, false);
  c.blit(img, 0, 0, 3, 1, 0, 0, 0.0f, 255, false);
  for (uint32_t p : c.px) EXPECT_EQ(p, 0u);
}

// The blend and blit written out pixel by pixel, without the reuse of equal
// results that the canvas does.
uint32_t ref_blend(uint32_t d, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  const uint32_t q = (255 - a) * (d >> 24);
  const uint32_t A = a + q / 255;
  auto ch = [&](uint32_t s, uint32_t dc) { return std::min<uint32_t>(255, (s * a + q * dc / 255) / A); };
  return A << 24 | ch(r, d >> 16 & 255) << 16 | ch(g, d >> 8 & 255) << 8 | ch(b, d & 255);
}

void ref_blit(ig::Canvas& c, const kr::Image& img, int sx, int sw, int sh, float x, float y, float scale,
              unsigned alpha, bool flip) {
  const float s = float(c.k) * scale;
  const int ow = int(float(sw) * s + 0.5f), oh = int(float(sh) * s + 0.5f);
  const int px0 = c.ox + int(std::floor(x * float(c.k))), py0 = c.oy + int(std::floor(y * float(c.k)));
  for (int i = 0; i < oh; ++i) {
    if (py0 + i < 0 || py0 + i >= c.h) continue;
    const int r = std::min(sh - 1, int(float(i) / s));
    for (int j = 0; j < ow; ++j) {
      if (px0 + j < 0 || px0 + j >= c.w) continue;
      int col = std::min(sw - 1, int(float(j) / s));
      if (flip) col = sw - 1 - col;
      const uint8_t* p = &img.rgba[(size_t(r) * img.w + size_t(sx + col)) * 4];
      const uint32_t a = p[3] * alpha;
      uint32_t& d = c.px[size_t(py0 + i) * c.w + size_t(px0 + j)];
      if (a < 255) continue;
      d = a == 65025 ? (0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2])
                     : ref_blend(d, p[0], p[1], p[2], a / 255);
    }
  }
}

TEST_F(MenuImage, FastPathsMatchThePlainBlend) {
  uint32_t seed = 12345;
  auto rnd = [&] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    kr::Image img;
    img.w = 1 + int(rnd() % 40);
    img.h = 1 + int(rnd() % 30);
    img.rgba.resize(size_t(img.w) * img.h * 4);
    // Few distinct colours and alphas, so equal runs and rows occur.
    for (size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = uint8_t((rnd() % 3) * 127 + (i % 4 == 3 ? 1 : 0));
    ig::Canvas a;
    a.w = 50 + int(rnd() % 60);
    a.h = 40 + int(rnd() % 40);
    a.k = 1 + int(rnd() % 4);
    a.ox = int(rnd() % 40) - 20;
    a.oy = int(rnd() % 30) - 15;
    a.px.resize(size_t(a.w) * a.h);
    // Bands of equal rows with a few odd pixels, so repeated rows are met
    // both with equal and with different canvas pixels under them.
    for (size_t i = 0; i < a.px.size(); ++i)
      a.px[i] = rnd() % 40 == 0 ? rnd() : ((i / size_t(a.w)) / 3) % 2 ? 0xAA080302u : 0x80FFFFFFu;
    ig::Canvas b = a;
    const ig::Color col{uint8_t(rnd()), uint8_t(rnd()), uint8_t(rnd()), uint8_t(1 + rnd() % 255)};
    a.fill(-3.5f, 2.25f, 30.0f, 11.0f, col);
    const int64_t x0 = std::max<int64_t>(0, b.ox + int64_t(-3.5f * float(b.k)));
    const int64_t x1 = std::min<int64_t>(b.w, b.ox + int64_t(26.5f * float(b.k)));
    const int64_t y0 = std::max<int64_t>(0, b.oy + int64_t(2.25f * float(b.k)));
    const int64_t y1 = std::min<int64_t>(b.h, b.oy + int64_t(13.25f * float(b.k)));
    for (int64_t y = y0; y < y1; ++y)
      for (int64_t x = x0; x < x1; ++x) {
        uint32_t& d = b.px[size_t(y) * b.w + size_t(x)];
        d = ref_blend(d, col.r, col.g, col.b, col.a);
      }
    ASSERT_EQ(a.px, b.px);
    const int sx = int(rnd() % uint32_t(img.w));
    const int sw = 1 + int(rnd() % uint32_t(img.w - sx));
    const float scale = 0.5f + float(rnd() % 8) * 0.45f;
    const float x = float(int(rnd() % 60) - 20) * 0.75f, y = float(int(rnd() % 40) - 10) * 0.5f;
    const unsigned alpha = rnd() % 2 ? 255 : 120 + rnd() % 136;
    const bool flip = rnd() % 2;
    a.blit(img, sx, 0, sw, img.h, x, y, scale, uint8_t(alpha), flip);
    ref_blit(b, img, sx, sw, img.h, x, y, scale, alpha, flip);
    ASSERT_EQ(a.px, b.px);
  }
}

TEST_F(MenuImage, TextWidthFoldsAndFallsBackToTheSpace) {
  const auto& cells = ig::m.font.cells;
  ASSERT_TRUE(cells.count(U'A'));
  ASSERT_TRUE(cells.count(U' '));
  const int a = cells.at(U'A').second, b = cells.at(U'B').second, sp = cells.at(U' ').second;
  EXPECT_FLOAT_EQ(ig::text_width("", 1.0f), 0.0f);
  EXPECT_FLOAT_EQ(ig::text_width("A", 1.0f), float(a));
  EXPECT_FLOAT_EQ(ig::text_width("AB", 0.5f), 0.5f * float(a + 1 + b));
  EXPECT_FLOAT_EQ(ig::text_width("ab", 0.5f), ig::text_width("AB", 0.5f));
  EXPECT_FLOAT_EQ(ig::text_width("A\xE2\x98\x83", 1.0f), float(a + 1 + sp));  // a snowman is a space
  if (cells.count(U'É')) {
    EXPECT_FLOAT_EQ(ig::text_width("é", 1.0f), float(cells.at(U'É').second));
  }
  ig::m.font.scale = 2.0f;
  EXPECT_FLOAT_EQ(ig::text_width("A", 1.0f), 2.0f * float(a));
  EXPECT_EQ(ig::key_name(0), "-");
  EXPECT_EQ(ig::key_name(229), "RIGHT SHIFT");
  EXPECT_EQ(ig::key_name(4), "A");
  EXPECT_EQ(ig::key_name(1000), "?");
}

TEST_F(MenuImage, DrawnOnlyWhenSomethingChanged) {
  int w = 0, h = 0;
  ig::m.open = false;
  const uint32_t* px = nullptr;
  EXPECT_EQ(ig::hook_image(&px, &w, &h), 0);
  ig::m.open = true;
  draw();
  EXPECT_FALSE(ig::m.dirty);
  ig::m.canvas.px[0] = 0x01020304u;  // a mark a redraw would wipe
  draw();
  EXPECT_EQ(ig::m.canvas.px[0], 0x01020304u);
  ig::hook_key(0x40000051u, 0, 0, 0);  // down
  EXPECT_TRUE(ig::m.dirty);
  draw();
  EXPECT_NE(ig::m.canvas.px[0], 0x01020304u);
  ig::m.canvas.px[0] = 0x01020304u;
  script().window_w = 1280;
  draw();
  EXPECT_EQ(ig::m.canvas.w, 1280);
  EXPECT_NE(ig::m.canvas.px[0], 0x01020304u);
  // Closing keeps the buffer.
  ig::hook_key(0x1B, 41, 0, 0);
  EXPECT_EQ(ig::m.canvas.px.size(), size_t(1280) * 1080);
}

TEST_F(MenuImage, EveryPageDrawsItsTexts) {
  // Without a picture only the texts rise above the dimming.
  draw();
  EXPECT_GT(drawn(100, 4, 120, 12), 0);  // the title
  EXPECT_GT(drawn(100, 40, 120, 20), 0);  // "RESUME"
  EXPECT_GT(drawn(60, 192, 200, 8), 0);   // the hint
  EXPECT_GT(drawn(100, 218, 120, 8), 0);  // back
  // Nothing between the last row's text and the hint.
  const float bottom = 160.0f + float(ig::m.font.line_h) * ig::m.font.scale + 1;
  EXPECT_EQ(drawn(0, bottom, 320, 191 - bottom), 0);
  ig::m.in_options = true;
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    ig::m.page = i;
    ig::m.row = 1;
    ig::m.dirty = true;
    draw();
    EXPECT_GT(drawn(100, 4, 120, 12), 0);
    EXPECT_GT(drawn(100, 218, 120, 8), 0);
    EXPECT_GT(drawn(10, 28, 300, 20), 0);  // the first row or legend line
  }
  // The HD scenery note on the graphics page.
  ig::m.page = 0;
  ig::m.dirty = true;
  draw();
  EXPECT_EQ(drawn(40, 203, 240, 8), 0);
  ig::m.hd_note = true;
  ig::m.dirty = true;
  draw();
  EXPECT_GT(drawn(40, 203, 240, 8), 0);
}

TEST_F(MenuImage, EveryPageOnAKitDisc) {
  ig::m.plaster = picture();
  ASSERT_EQ(ig::m.plaster.w, 320);
  script().keys[15] = 229;  // select: right shift
  script().keys[4] = 27;    // cross: X
  const int kOriginX = 320, kOriginY = 60;
  // Pause page: the picture at the origin and mirrored strips beside it.
  const uint32_t* px = draw();
  keep("menu_pause");
  auto at = [&](int ux, int uy) {
    const uint32_t v = px[size_t(kOriginY + 4 * uy) * 1920 + size_t(kOriginX + 4 * ux)];
    return v & 0xFFFFFFu;
  };
  // Left of the picture its first 48 columns, mirrored, then plain again;
  // right of it the last 48, mirrored.
  EXPECT_EQ(at(-1, 100), at(0, 100));
  EXPECT_EQ(at(-48, 100), at(47, 100));
  EXPECT_EQ(at(-49, 100), at(47, 100));
  EXPECT_EQ(at(-80, 100), at(16, 100));
  EXPECT_EQ(at(320, 100), at(319, 100));
  EXPECT_EQ(at(367, 100), at(272, 100));
  EXPECT_EQ(at(368, 100), at(272, 100));
  EXPECT_NE(at(0, 100), 0u);
  // Options pages, each kept for a look.
  const char* const names[] = {"gfx", "filter", "sound", "keys", "hotkeys"};
  ig::m.in_options = true;
  for (int i = 0; i < 5; ++i) {
    ig::m.page = i;
    ig::m.row = i == 3 ? 15 : 1;
    ig::m.dirty = true;
    draw();
    keep(std::string("menu_") + names[i]);
  }
  // The keys page waiting for a key, and the highlighted rows.
  ig::m.page = 3;
  ig::m.row = 3;
  ig::m.rebind = 2;
  ig::m.dirty = true;
  draw();
  keep("menu_keys_wait");
  ig::m.rebind = -1;
  ig::m.page = 1;
  ig::m.row = 2;
  ig::m.flash_row = 2;
  ig::m.flash_until = script().ticks + 100;
  ig::m.touch_row = 4;
  ig::m.dirty = true;
  draw();
  keep("menu_filter_flash");
  ig::m.row = 5;
  ig::m.page = 0;
  ig::m.hd_note = true;
  ig::m.dirty = true;
  draw();
  keep("menu_gfx_note");
  // A narrow window cuts the menu area on both sides.
  script().window_w = 640;
  ig::m.in_options = false;
  ig::m.page = 0;
  ig::m.dirty = true;
  draw();
  keep("menu_narrow");
  EXPECT_EQ(ig::m.canvas.ox, -320);
}

}  // namespace
