// The in-game menu's image: a window-sized software canvas with a blended
// fill and a scaled, mirrored blit, the menu's text writer over its font,
// and the layout of each page. Redrawn only when the menu changed or the
// window was resized.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "host/sdl/sdl_adapter.h"
#include "launcher/kr_ingame.h"

namespace kr::ingame {

namespace {

const Color kDim{8, 3, 2, 170};
const Color kChanged{140, 185, 243, 90};
const Color kTouched{255, 230, 140, 70};

// Toward zero, kept inside the range of a pixel coordinate.
int64_t trunc_px(float v) {
  if (!(v > -1e9f)) return -1000000000;
  if (v > 1e9f) return 1000000000;
  return int64_t(v);
}
int64_t floor_px(float v) { return trunc_px(std::floor(v)); }

// Source-over blend of (r, g, b) with alpha a over the pixel, in integers.
// The result alpha is truncated before it divides, so a bright channel over
// a translucent pixel can come out as 256: it is held at 255 rather than
// carried into the next channel.
inline uint32_t blend(uint32_t d, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  const uint32_t da = d >> 24;
  const uint32_t q = (255 - a) * da;
  const uint32_t A = a + q / 255;
  const uint32_t R = std::min<uint32_t>(255, (r * a + q * ((d >> 16) & 0xFF) / 255) / A);
  const uint32_t G = std::min<uint32_t>(255, (g * a + q * ((d >> 8) & 0xFF) / 255) / A);
  const uint32_t B = std::min<uint32_t>(255, (b * a + q * (d & 0xFF) / 255) / A);
  return A << 24 | R << 16 | G << 8 | B;
}

// Upper-case fold of the Latin letters the font draws with capitals.
char32_t fold(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - 32;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  return c;
}

const std::pair<int, int>* cell_of(const Font& f, char32_t c) {
  auto it = f.cells.find(fold(c));
  if (it == f.cells.end()) it = f.cells.find(U' ');
  return it == f.cells.end() ? nullptr : &it->second;
}

bool is_option(const MRow& r) { return !r.choices.empty(); }

}  // namespace

void Canvas::fill(float x, float y, float fw, float fh, Color c) {
  const int64_t x0 = std::max<int64_t>(0, ox + trunc_px(x * float(k)));
  const int64_t x1 = std::min<int64_t>(w, ox + trunc_px((x + fw) * float(k)));
  const int64_t y0 = std::max<int64_t>(0, oy + trunc_px(y * float(k)));
  const int64_t y1 = std::min<int64_t>(h, oy + trunc_px((y + fh) * float(k)));
  if (x0 >= x1 || y0 >= y1 || c.a == 0) return;
  // The result depends on the canvas pixel alone, and long runs of pixels
  // are equal: the last blend is reused for them.
  uint32_t last_in = px[size_t(y0) * size_t(w) + size_t(x0)];
  uint32_t last_out = blend(last_in, c.r, c.g, c.b, c.a);
  for (int64_t yy = y0; yy < y1; ++yy) {
    uint32_t* row = px.data() + size_t(yy) * size_t(w);
    for (int64_t xx = x0; xx < x1; ++xx) {
      if (row[xx] != last_in) {
        last_in = row[xx];
        last_out = blend(last_in, c.r, c.g, c.b, c.a);
      }
      row[xx] = last_out;
    }
  }
}

void Canvas::blit(const Image& image, int sx, int sy, int sw, int sh, float x, float y, float scale,
                  unsigned char alpha, bool flip) {
  const float s = float(k) * scale;
  if (!(s > 0.0f) || sw <= 0 || sh <= 0) return;
  const int64_t ow = trunc_px(float(sw) * s + 0.5f);
  const int64_t oh = trunc_px(float(sh) * s + 0.5f);
  if (ow <= 0 || oh <= 0) return;
  const int64_t px0 = ox + floor_px(x * float(k));
  const int64_t py0 = oy + floor_px(y * float(k));
  const int64_t j0 = std::max<int64_t>(0, -px0), j1 = std::min<int64_t>(ow, int64_t(w) - px0);
  const int64_t i0 = std::max<int64_t>(0, -py0), i1 = std::min<int64_t>(oh, int64_t(h) - py0);
  if (j0 >= j1 || i0 >= i1) return;
  if (image.w <= 0 || image.h <= 0 || image.rgba.size() < size_t(image.w) * size_t(image.h) * 4) return;
  // Source column of every visible output column; -1 outside the picture.
  std::vector<int64_t> cols(size_t(j1 - j0));
  for (int64_t j = j0; j < j1; ++j) {
    int64_t c = std::min<int64_t>(sw - 1, int64_t(float(j) / s));
    if (flip) c = sw - 1 - c;
    const int64_t src = int64_t(sx) + c;
    cols[size_t(j - j0)] = (src >= 0 && src < image.w) ? src : -1;
  }
  // A scaled picture repeats each source pixel over equal canvas pixels:
  // the last blend is reused while both stay the same.
  // Likewise a row that reads the same source row as the row above and
  // finds the same canvas pixels under it comes out the same: it is copied.
  uint32_t last_src = 0, last_dst = 0, last_out = 0;
  bool have_last = false;
  const size_t span = size_t(j1 - j0);
  std::vector<uint32_t> before(span);
  int64_t prev_r = -1;
  uint32_t* prev_dst = nullptr;
  for (int64_t i = i0; i < i1; ++i) {
    const int64_t r = int64_t(sy) + std::min<int64_t>(sh - 1, int64_t(float(i) / s));
    if (r < 0 || r >= image.h) continue;
    const uint8_t* src = image.rgba.data() + size_t(r) * size_t(image.w) * 4;
    uint32_t* dst = px.data() + size_t(py0 + i) * size_t(w) + size_t(px0);
    if (r == prev_r && std::equal(before.begin(), before.end(), dst + j0)) {
      std::copy(prev_dst + j0, prev_dst + j1, dst + j0);
      prev_dst = dst;
      continue;
    }
    std::copy(dst + j0, dst + j1, before.begin());
    prev_r = r;
    prev_dst = dst;
    for (int64_t j = j0; j < j1; ++j) {
      const int64_t c = cols[size_t(j - j0)];
      if (c < 0) continue;
      const uint8_t* p = src + size_t(c) * 4;
      const uint32_t a = uint32_t(p[3]) * alpha;
      if (a < 255) continue;
      if (a == 65025) {
        dst[j] = 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        continue;
      }
      const uint32_t sp = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
      if (!have_last || sp != last_src || dst[j] != last_dst) {
        have_last = true;
        last_src = sp;
        last_dst = dst[j];
        last_out = blend(last_dst, p[0], p[1], p[2], a / 255);
      }
      dst[j] = last_out;
    }
  }
}

std::string key_name(int code) {
  if (code == 0) return "-";
  const char* n = sdl::GetScancodeName(code);
  std::string name = n == nullptr ? "" : n;
  for (char& ch : name) ch = char(std::toupper(uint8_t(ch)));
  return name.empty() ? "?" : name;
}

float text_width(const std::string& s, float size) {
  const std::u32string cps = utf32(s);
  if (cps.empty()) return 0.0f;
  int64_t n = 0;
  for (char32_t c : cps) {
    const auto* cell = cell_of(m.font, c);
    if (cell != nullptr) n += int64_t(cell->second) + 1;
  }
  n -= 1;
  if (!(n > 0 && n <= 2147483646)) n = 0;
  return size * m.font.scale * float(n);
}

void text(const std::string& s, float x, float y, const std::string& colour, const std::string& align, float size) {
  const Font& f = m.font;
  const Image& strip = colour == "blue" ? f.blue : colour == "orange" ? f.orange : f.yellow;
  const float width = text_width(s, size);
  const float sc = size * f.scale;
  if (align == "center") x -= width / 2;
  else if (align == "right") x -= width;
  for (char32_t c : utf32(s)) {
    const auto* cell = cell_of(f, c);
    if (cell == nullptr) continue;
    m.canvas.blit(strip, cell->first, 0, cell->second, f.line_h, x, y, sc, 255, false);
    x += float(cell->second + 1) * sc;
  }
}

namespace {

void draw_background() {
  Canvas& c = m.canvas;
  const float left = -float(c.ox) / float(c.k);
  // One unit beyond every edge, clipped by fill: the edge pixels are dimmed
  // too when the origin is not a whole number of units.
  c.fill(left - 1, -float(c.oy) / float(c.k) - 1, c.vw + 2, float(c.h) / float(c.k) + 2, kDim);
  const Image& p = m.plaster;
  if (p.w <= 0 || p.h <= 0) return;
  const int ch = std::min(p.h, 240);
  const int bw = std::min(p.w, 48);
  c.blit(p, 0, 0, p.w, ch, 0, 0, 1.0f, 238, false);
  bool flip = true;
  for (float x = -float(bw); x > left - float(bw); x -= float(bw)) {
    c.blit(p, 0, 0, bw, ch, x, 0, 1.0f, 238, flip);
    flip = !flip;
  }
  flip = true;
  for (float x = float(p.w); x < c.vw + left; x += float(bw)) {
    c.blit(p, p.w - bw, 0, bw, ch, x, 0, 1.0f, 238, flip);
    flip = !flip;
  }
}

void draw_keys_page(const MPage& page) {
  for (size_t i = 0; i < page.rows.size(); ++i) {
    const float y = 28.0f + 11.6f * float(i);
    const bool sel = m.row == int32_t(i) + 1;
    if (i <= 13) {
      text(T(page.rows[i].key), 14, y, sel ? "blue" : "yellow", "left", 0.6f);
      if (m.rebind == kRebind[i]) {
        text(T("kb.press"), 306, y, "blue", "right", 0.6f);
        continue;
      }
      text(key_name(host().get_button(1, unsigned(kRebind[i]))), 306, y, sel ? "blue" : "orange", "right", 0.6f);
    } else {
      text(T("kb.reset"), 160, y + 4, sel ? "blue" : "yellow", "center", 0.6f);
    }
  }
}

void draw_hotkeys_page() {
  const auto& table = kStrings.at(menu_lang());
  for (int n = 5; n <= 19; ++n) {
    auto it = table.find("ingame.keys." + std::to_string(n));
    if (it == table.end()) break;
    const float y = 32.0f + 16.0f * float(n - 5);
    const std::string& t = it->second;
    const size_t bar = t.find('|');
    text(t.substr(0, bar), 14, y, "orange", "left", 0.6f);
    if (bar != std::string::npos) text(t.substr(bar + 1), 108, y, "yellow", "left", 0.6f);
  }
}

void draw_rows(const MPage& page) {
  const uint64_t now = host().ticks();
  for (size_t i = 0; i < page.rows.size(); ++i) {
    const MRow& r = page.rows[i];
    const int32_t n = int32_t(i) + 1;
    const float yc = 38.0f + 21.0f * float(i);
    const float ya = 36.0f + 30.0f * float(i);
    const bool sel = m.row == n;
    if (n == m.flash_row && now < m.flash_until) m.canvas.fill(8, yc - 2, 304, 20, kChanged);
    if (n == m.touch_row) {
      if (is_option(r)) m.canvas.fill(8, yc - 2, 304, 20, kTouched);
      else m.canvas.fill(8, ya, 304, 26, kTouched);
    }
    if (is_option(r)) {
      text(T("opt." + r.key), 14, yc, sel ? "blue" : "yellow", "left", 0.85f);
      text(label_of(r), 306, yc, sel ? "blue" : "orange", "right", 0.85f);
    } else {
      const std::string key = (r.key == "act.quit" && m.quit_armed) ? "ingame.quit_sure"
                                                                     : "ingame." + r.key.substr(std::min<size_t>(4, r.key.size()));
      text(T(key), 160, ya + 4, sel ? "blue" : "yellow", "center", 1.0f);
    }
  }
  if (page.name == "pause") text(T("ingame.hint"), 160, 192, "orange", "center", 0.6f);
  if (page.name == "gfx" && m.hd_note) text(T("ingame.hd_levels_next"), 160, 203, "orange", "center", 0.6f);
}

}  // namespace

int hook_image(const uint32_t** pixels, int* w, int* h) {
  if (!m.open) return 0;
  Canvas& c = m.canvas;
  int ww = 0, wh = 0;
  host().window_size(&ww, &wh);
  if (m.dirty || std::max(ww, 320) != c.w || std::max(wh, 240) != c.h || c.px.empty()) {
    ww = 0;
    wh = 0;
    host().window_size(&ww, &wh);
    if (ww <= 0 || wh <= 0) {
      ww = 1280;
      wh = 960;
    }
    c.w = std::max(ww, 320);
    c.h = std::max(wh, 240);
    c.k = std::max(c.h / 240, 1);
    c.ox = (c.w - 320 * c.k) / 2;
    c.oy = (c.h - 240 * c.k) / 2;
    c.vw = float(c.w) / float(c.k);
    c.px.assign(size_t(c.w) * size_t(c.h), 0u);

    draw_background();
    std::vector<MPage> all = menu_pages();
    const int32_t count = int32_t(all.size());
    const MPage& page = all[size_t(((m.page % count) + count) % count)];
    if (m.in_options)
      text("< " + T("pages." + page.name) + " >", 160, 6, m.row == 0 ? "blue" : "yellow", "center", 1.0f);
    else
      text(T("pages.pause"), 160, 6, "yellow", "center", 1.0f);
    if (page.name == "keys") draw_keys_page(page);
    else if (page.name == "hotkeys") draw_hotkeys_page();
    else draw_rows(page);
    text(T("help_back"), 160, 218, "yellow", "center", 0.7f);
    m.dirty = false;
  }
  if (pixels != nullptr) *pixels = c.px.data();
  if (w != nullptr) *w = c.w;
  if (h != nullptr) *h = c.h;
  return 1;
}

}  // namespace kr::ingame
