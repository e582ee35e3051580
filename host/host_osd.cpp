/*
 * Keeps the texts and the volume level to be shown, turns them into ARGB images when a presenter
 * asks, and draws those images with the other overlays through SDL. Setters only store state,
 * raise s_version and mark the images stale; host_osd_image and host_osd_volume_image redraw a
 * stale image on the next request. No timer runs: an ended notice is removed when one of the query
 * functions next looks at the clock. Removal sets s_needs_clear, which asks for one more present
 * so that the old picture disappears, and a finished present with nothing shown resets it.
 */
#include "host/host_osd.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "host/game_menu.h"
#include "host/touch_pad.h"
#include "state/psx_rewind.h"
#include "state/savestate_menu.h"
#include "support/clock.h"
#include "support/font8x8.h"

namespace {

constexpr uint32_t kBackground = 0xFF202020u;
constexpr uint32_t kText = 0xFFFFFFFFu;
constexpr uint32_t kFrame = 0xFFE0E0E0u;
// The height is exactly three lines, 3 * 16 + 8 = 56. The width has room to spare, as 38
// characters need only 38 * 16 + 8 = 616.
constexpr int kMaxImgW = 1032;
constexpr int kMaxImgH = 56;
// The longest line: 38 characters of 16 pixels with the image's padding and
// the presenters' margin fill 624 of a 640-pixel window, and the display
// grows with the window's height, so a line fits every window at least as
// wide as 4:3. At most three lines are shown.
constexpr size_t kLineChars = 38;
constexpr size_t kLines = 3;
constexpr int kVolW = 32;
constexpr int kVolH = 240;

// A message may be longer than one line: it is wrapped when drawn.
constexpr size_t kMsgBytes = 192;
char s_msg[kMsgBytes];
uint32_t s_expire_ms = 0;
bool s_active = false;
char s_status_msg[64];
bool s_status_active = false;
char s_diagnostic_msg[2][64];
// Non-zero while at least one of the two lines has text.
int32_t s_diagnostic_active = 0;
bool s_img_dirty = false;  // true: the image reflects the texts
bool s_status_dirty = false;
bool s_diagnostic_dirty = false;
// Something was removed and the screen may still show it, so one more present is due.
bool s_needs_clear = false;
int32_t s_volume = 100;
// The level the bar shows. It is separate from s_volume, because host_osd_show_volume can show a
// level without changing the output volume.
int32_t s_vol_pct = 100;
uint32_t s_vol_expire_ms = 0;
bool s_vol_active = false;
bool s_vol_dirty = false;  // true: the bar image is valid
uint32_t s_img[kMaxImgW * kMaxImgH];
int s_img_w = 0;
int s_img_h = 0;
uint32_t s_vol_img[kVolW * kVolH];

sdl::Renderer* s_sdl_ren = nullptr;
// A texture with the size it was made for and the renderer it belongs to. It can be reused only
// while both still fit.
struct CachedTexture {
  sdl::Texture* tex = nullptr;
  int w = 0;
  int h = 0;
  sdl::Renderer* owner = nullptr;
};
CachedTexture s_sdl_tex, s_sdl_vol_tex, s_sdl_rw_tex, s_sdl_ssm_tex, s_sdl_gm_tex;

uint32_t support_now_ms(void) { return static_cast<uint32_t>(support_clock_ms()); }
uint32_t (*s_now)(void) = support_now_ms;

// A notice ending at end still runs while now - end is negative (the tick
// may wrap).
bool running(uint32_t end) { return static_cast<int32_t>(s_now() - end) < 0; }

// Null becomes an empty text. The destination must hold 64 bytes, and longer texts are cut at byte
// 63.
void copy63(char* dst, const char* src) {
  std::strncpy(dst, src != nullptr ? src : "", 63);
  dst[63] = '\0';
}

// Copies at most cap - 1 bytes, never ending inside a UTF-8 sequence.
void copy_text(char* dst, size_t cap, const char* src) {
  size_t n = 0;
  while (src[n] != '\0' && n + 1 < cap) ++n;
  // src[n] is the first byte left out. If it continues a UTF-8 sequence, n moves back to that
  // sequence's lead byte, which is then left out too. With cap 192 and a two-byte letter at 190
  // and 191, n goes from 191 to 190.
  if (src[n] != '\0')
    while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80) --n;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// Counts every change of what the display shows (host_osd_version).
uint32_t s_version = 0;

// Every text change passes through here. The three flags fall together because one image holds the
// message, the status and the diagnostics.
void mark_stale(void) {
  ++s_version;
  s_img_dirty = false;
  s_status_dirty = false;
  s_diagnostic_dirty = false;
}

// Must run before s_active is relied on, since the flag stays set after the time is over until
// this function sees it.
void expire_message(void) {
  if (s_active && !running(s_expire_ms)) {
    s_active = false;
    s_msg[0] = '\0';
    mark_stale();
    s_needs_clear = true;
  }
}

// Removes an ended bar; true when it just ended.
bool expire_volume(void) {
  if (s_vol_active && !running(s_vol_expire_ms)) {
    // The bar has its own image, so the text image stays valid and only the version moves.
    ++s_version;
    s_vol_active = false;
    s_vol_dirty = false;
    s_needs_clear = true;
    return true;
  }
  return false;
}

bool anything_shown(void) { return s_active || s_status_active || s_diagnostic_active || s_vol_active; }

// The characters of a text as the font has them: UTF-8 is decoded, a
// dash, a quotation mark, an ellipsis or a no-break space becomes its
// ASCII form and an accented Latin letter its base letter, so that the
// system's messages (one says "Rewind is off — enable it in Settings")
// read as they should; a line feed stays, any other character the font
// lacks is one "?", whatever its length in bytes.
std::string osd_characters(const char* text) {
  // Indexed by c - 0xC0, so it needs all 64 entries: U+00E9 is entry 41, "e". The letters that
  // become two characters are handled before the table is reached.
  static const char* const kLatin1 =  // U+00C0 to U+00FF
      "AAAAAAACEEEEIIIIDNOOOOOxOUUUUYTsaaaaaaaceeeeiiiidnooooo/ouuuuyty";
  std::string out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    uint32_t c = *p;
    // Number of continuation bytes the lead byte announces, or -1 for a byte that cannot start a
    // sequence. E2 80 94 announces 2; its bits build 0x2, 0x80 and then 0x2014, which is drawn as
    // "-".
    int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    c = more == 1 ? c & 0x1F : more == 2 ? c & 0x0F : more == 3 ? c & 0x07 : c;
    ++p;
    for (int i = 0; i < more; ++i, ++p) {
      // The unexpected byte is not consumed, so the outer loop decodes it as a character of its
      // own. This also stops a sequence cut off by the end of the text from running past the
      // terminating zero.
      if ((*p & 0xC0) != 0x80) {
        more = -1;
        break;
      }
      c = c << 6 | (*p & 0x3Fu);
    }
    if (more < 0) {
      out += '?';
    } else if (c == '\n' || (c >= 32 && c <= 126)) {
      out += char(c);
    } else if (c == '\t' || c == 0xA0) {
      out += ' ';
    } else if (c == 0x2010 || c == 0x2011 || c == 0x2012 || c == 0x2013 || c == 0x2014 || c == 0x2212) {
      out += '-';
    } else if (c == 0x2018 || c == 0x2019 || c == 0x201A || c == 0xB4) {
      out += '\'';
    } else if (c == 0x201C || c == 0x201D || c == 0x201E || c == 0xAB || c == 0xBB) {
      out += '"';
    } else if (c == 0x2026) {
      out += "...";
    } else if (c == 0xC6) {
      out += "AE";
    } else if (c == 0xE6) {
      out += "ae";
    } else if (c == 0xDF) {
      out += "ss";
    } else if (c >= 0xC0 && c <= 0xFF) {
      out += kLatin1[c - 0xC0];
    } else {
      out += '?';
    }
  }
  return out;
}

// The lines of a text at most kLineChars long, broken at blanks (a word
// longer than a line is cut); line feeds stay breaks. At most `room` lines;
// when the text goes on after the last of them, that one ends in "...".
void wrap_lines(const std::string& text, size_t room, std::vector<std::string>* lines) {
  // Collected apart from *lines, so that the cut to room and the "..." below touch only this text
  // and not the lines of an earlier one.
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= text.size()) {
    // Without another line feed the paragraph runs to the end of the text, and at then becomes
    // size + 1, which ends the loop. A text ending in a line feed still gets a last, empty
    // paragraph.
    const size_t nl = std::min(text.find('\n', at), text.size());
    const std::string para = text.substr(at, nl - at);
    std::string line;
    size_t i = 0;
    bool any = false;
    while (i < para.size()) {
      while (i < para.size() && para[i] == ' ') ++i;
      if (i >= para.size()) break;
      size_t j = i;
      while (j < para.size() && para[j] != ' ') ++j;
      std::string word = para.substr(i, j - i);
      i = j;
      // Each pass places the word, cuts a piece off it or flushes the line and tries the word
      // again. With 30 characters on the line, a word of 10 would need 41, so it moves to the next
      // line. A word of 80 on an empty line is cut into 38, 38 and 4.
      while (!word.empty()) {
        if (line.empty() && word.size() > kLineChars) {
          out.push_back(word.substr(0, kLineChars));
          word.erase(0, kLineChars);
          any = true;
          continue;
        }
        if (!line.empty() && line.size() + 1 + word.size() > kLineChars) {
          out.push_back(line);
          line.clear();
          any = true;
          continue;
        }
        line += (line.empty() ? "" : " ") + word;
        word.clear();
      }
    }
    // A paragraph without words gives one empty line, which keeps blank lines in the text.
    if (!line.empty() || !any) out.push_back(line);
    at = nl + 1;
  }
  if (out.size() > room) {
    out.resize(room);
    if (!out.empty()) {
      std::string& last = out.back();
      // Makes room for the dots within kLineChars: a line of 37 is cut to 35 and ends at 38, while
      // one of 35 or less stays whole.
      if (last.size() + 3 > kLineChars) last.resize(kLineChars - 3);
      last += "...";
    }
  }
  lines->insert(lines->end(), out.begin(), out.end());
}

void compose_text(void) {
  // The message, or else the status, then the two diagnostics lines, each
  // wrapped to the line; at most three lines in all.
  std::vector<std::string> lines;
  // A running message hides the status; the status returns once the message has ended.
  const char* first = s_active ? s_msg : (s_status_active ? s_status_msg : "");
  for (const char* part : {first, static_cast<const char*>(s_diagnostic_msg[0]),
                           static_cast<const char*>(s_diagnostic_msg[1])}) {
    if (part[0] == '\0' || lines.size() >= kLines) continue;
    // The text is decoded before it is wrapped, so one byte is one character cell and the length
    // of a line is its width on screen.
    wrap_lines(osd_characters(part), kLines - lines.size(), &lines);
  }
  if (lines.empty()) lines.emplace_back();

  size_t longest = 0;
  for (const std::string& l : lines) longest = std::max(longest, l.size());
  // Each font pixel is drawn as 2 x 2, so a character takes 16 x 16, and 4 pixels of padding
  // surround the text. Rows are packed at s_img_w, not at kMaxImgW, so the row stride changes with
  // the text.
  s_img_w = int(longest) * 16 + 8;
  s_img_h = int(lines.size()) * 16 + 8;
  if (s_img_w > kMaxImgW) s_img_w = kMaxImgW;
  if (s_img_h > kMaxImgH) s_img_h = kMaxImgH;
  for (int i = 0; i < s_img_w * s_img_h; ++i) s_img[i] = kBackground;

  for (size_t line = 0; line < lines.size(); ++line) {
    for (size_t col = 0; col < lines[line].size(); ++col) {
      const uint8_t* g = host_osd_glyph(static_cast<unsigned char>(lines[line][col]));
      for (int r = 0; r < 8; ++r) {
        for (int b = 0; b < 8; ++b) {
          // Bit 0 is the leftmost pixel of a glyph row. Bit 3 of the character in column 1 starts
          // at x = 4 + 16 + 6 = 26.
          if ((g[r] & (1u << b)) == 0) continue;
          const int x0 = 4 + 16 * int(col) + 2 * b;
          const int y0 = 4 + 16 * int(line) + 2 * r;
          for (int dy = 0; dy < 2; ++dy) {
            for (int dx = 0; dx < 2; ++dx) {
              const int x = x0 + dx, y = y0 + dy;
              if (x < s_img_w && y < s_img_h) s_img[y * s_img_w + x] = kText;
            }
          }
        }
      }
    }
  }
  s_img_dirty = s_status_dirty = s_diagnostic_dirty = true;
}

void draw_volume_image(void) {
  for (int y = 0; y < kVolH; ++y) {
    for (int x = 0; x < kVolW; ++x) {
      const bool frame = y < 4 || y >= kVolH - 4 || x < 4 || x >= kVolW - 4;
      s_vol_img[y * kVolW + x] = frame ? kFrame : kBackground;
    }
  }
  // The inside of the frame is 240 - 2 * 4 = 232 rows high, and adding 50 rounds to the nearest
  // row. Level 50 fills 116 rows, from 120 to 235; level 100 reaches row 4 and level 0 fills
  // nothing.
  const int n = (s_vol_pct * 232 + 50) / 100;
  for (int y = 236 - n; y < 236; ++y) {
    for (int x = 4; x < 28; ++x) s_vol_img[y * kVolW + x] = kText;
  }
  s_vol_dirty = true;
}

void blit_cached(sdl::Renderer* r, CachedTexture* c, const uint32_t* px, int w, int h, int x, int y, int dw, int dh) {
  if (c->owner != r) {
    // A texture of another renderer cannot be reused (nor destroyed safely
    // after that renderer is gone): forget it.
    c->tex = nullptr;
    c->w = c->h = 0;
  }
  // sdl_blit_argb compares only the size, so the owner has to be checked before this call.
  sdl_blit_argb(r, &c->tex, &c->w, &c->h, px, w, h, x, y, dw, dh);
  c->owner = r;
}

}  // namespace

void host_osd_set_clock(uint32_t (*now_ms)(void)) { s_now = now_ms != nullptr ? now_ms : support_now_ms; }

void host_osd_push(const char* text, int32_t duration_ms) {
  // An empty text does not end a message that is still running.
  if (text == nullptr || text[0] == '\0') return;
  copy_text(s_msg, sizeof s_msg, text);
  uint32_t now = s_now();
  // The sum may wrap, which running() allows for: 2000 ms after 0xFFFFFF00 is 0x6D0, and their
  // difference is still -2000 as a signed number.
  s_expire_ms = now + static_cast<uint32_t>(duration_ms > 0 ? duration_ms : 2000);
  s_active = true;
  mark_stale();
  // The new message gets its own present, which also replaces whatever was waiting to be removed.
  s_needs_clear = false;
}

// Checks the clock itself, so an ended message is already null here before expire_message has
// removed it. The pointer leads to the shared buffer, which the next push overwrites.
const char* host_osd_message(void) { return s_active && running(s_expire_ms) ? s_msg : nullptr; }

// The status stays until it is replaced, or removed by a null or empty text. Each call raises the
// version, even with the same text.
void host_osd_set_status(const char* text) {
  if (text == nullptr || text[0] == '\0') {
    if (s_status_active) s_needs_clear = true;
    s_status_active = false;
    s_status_msg[0] = '\0';
    mark_stale();
    return;
  }
  copy63(s_status_msg, text);
  s_status_active = true;
  mark_stale();
  s_needs_clear = false;
}

void host_osd_set_diagnostics(const char* line1, const char* line2) {
  char a[64], b[64];
  copy63(a, line1);
  copy63(b, line2);
  // Compared after the cut to 63 bytes, so setting the same lines again neither redraws the image
  // nor raises the version.
  if (std::strcmp(a, s_diagnostic_msg[0]) == 0 && std::strcmp(b, s_diagnostic_msg[1]) == 0) return;
  const bool was = s_diagnostic_active != 0;
  std::memcpy(s_diagnostic_msg[0], a, 64);
  std::memcpy(s_diagnostic_msg[1], b, 64);
  s_diagnostic_active = (a[0] != '\0' || b[0] != '\0') ? 1 : 0;
  mark_stale();
  if (s_diagnostic_active) {
    s_needs_clear = false;
  } else if (was) {
    s_needs_clear = true;
  }
}

uint32_t host_osd_show_volume(int level, int32_t duration_ms) {
  if (level < 0) level = 0;
  if (level > 100) level = 100;
  s_vol_pct = level;
  s_vol_expire_ms = s_now() + static_cast<uint32_t>(duration_ms > 0 ? duration_ms : 2000);
  s_vol_active = true;
  // The old image shows the previous level. Calling again while the bar is up also restarts its
  // time.
  s_vol_dirty = false;
  ++s_version;
  s_needs_clear = false;
  return s_vol_expire_ms;
}

int host_volume_get(void) { return s_volume; }

void host_volume_set(int volume) { s_volume = volume < 0 ? 0 : (volume > 100 ? 100 : volume); }

int host_volume_adjust(int change) {
  host_volume_set(s_volume + change);
  // The bar appears even when the clamp leaves the volume unchanged, as with +5 at 100.
  host_osd_show_volume(s_volume, 2000);
  return s_volume;
}

int host_osd_needs_present(void) {
  // While either of these needs a present, the notices are not looked at and ended ones stay until
  // a later query.
  if (psx_rewind_needs_present() || psx_savestate_menu_needs_present()) return 1;
  expire_message();
  if (s_active) return 1;
  if (s_status_active || s_diagnostic_active) return 1;
  if (s_vol_active) {
    // A bar that ends in this very call still counts, because a present has to remove it.
    if (expire_volume()) return 1;
    return 1;
  }
  return s_needs_clear ? 1 : 0;
}

// Compare the number only for equality: a message and a bar ending in the same call raise it by
// two, and it may wrap.
uint32_t host_osd_version(void) {
  expire_message();
  expire_volume();
  return s_version;
}

extern "C" void host_osd_present_done(void) {
  // While another notice is still shown the flag can stay set without effect, as
  // host_osd_needs_present returns 1 anyway.
  if (!anything_shown()) s_needs_clear = false;
}

extern "C" int host_osd_image(const uint32_t** pixels, int* w, int* h) {
  expire_message();
  if (!s_active && !s_status_active && !s_diagnostic_active) {
    if (pixels != nullptr) *pixels = nullptr;
    if (w != nullptr) *w = 0;
    if (h != nullptr) *h = 0;
    return 0;
  }
  // The pixels handed out are the static image itself, with rows of *w pixels and no gap. They
  // stay as they are only until the next redraw.
  if (!s_img_dirty || !s_status_dirty || !s_diagnostic_dirty) compose_text();
  if (pixels != nullptr) *pixels = s_img;
  if (w != nullptr) *w = s_img_w;
  if (h != nullptr) *h = s_img_h;
  return 1;
}

extern "C" int host_osd_volume_image(const uint32_t** pixels, int* w, int* h) {
  expire_volume();
  if (!s_vol_active) {
    if (pixels != nullptr) *pixels = nullptr;
    if (w != nullptr) *w = 0;
    if (h != nullptr) *h = 0;
    return 0;
  }
  if (!s_vol_dirty) draw_volume_image();
  if (pixels != nullptr) *pixels = s_vol_img;
  if (w != nullptr) *w = kVolW;
  if (h != nullptr) *h = kVolH;
  return 1;
}

const uint8_t* host_osd_glyph(int c) {
  if (c < 32 || c > 126) c = '?';
  // The font starts at the blank, so "A" (65) is entry 33.
  return FONT8X8[c - 32];
}

// The pixels must be packed without gaps between rows, and *tex must be null or belong to
// renderer.
void sdl_blit_argb(sdl::Renderer* renderer, sdl::Texture** tex, int* tex_w, int* tex_h, const uint32_t* pixels,
                   int w, int h, int x, int y, int dw, int dh) {
  if (renderer == nullptr || tex == nullptr || pixels == nullptr || w <= 0 || h <= 0) return;
  if (*tex == nullptr || *tex_w != w || *tex_h != h) {
    if (*tex != nullptr) sdl::DestroyTexture(*tex);
    *tex = sdl::CreateTexture(renderer, sdl::PIXELFORMAT_ARGB8888, sdl::TEXTUREACCESS_STREAMING, w, h);
    *tex_w = *tex_h = 0;
    // The size was zeroed first, so a failure leaves null and 0 x 0 and the next call tries again.
    if (*tex == nullptr) return;
    sdl::SetTextureBlendMode(*tex, sdl::BLENDMODE_BLEND);
    *tex_w = w;
    *tex_h = h;
  }
  void* dst = nullptr;
  int pitch = 0;
  if (!sdl::LockTexture(*tex, nullptr, &dst, &pitch)) return;
  for (int row = 0; row < h; ++row) {
    // Copied row by row because the locked texture's pitch may be larger than w * 4 bytes.
    std::memcpy(static_cast<uint8_t*>(dst) + size_t(row) * size_t(pitch), pixels + size_t(row) * size_t(w),
                size_t(w) * 4);
  }
  sdl::UnlockTexture(*tex);
  const sdl::FRect d{float(x), float(y), float(dw > 0 ? dw : w), float(dh > 0 ? dh : h)};
  sdl::RenderTexture(renderer, *tex, nullptr, &d);
}

void host_osd_draw_sdl(sdl::Renderer* r) {
  s_sdl_ren = r;
  if (r == nullptr) return;
  int W = 0, H = 0;
  sdl::LogicalPresentation mode = sdl::LOGICAL_PRESENTATION_DISABLED;
  sdl::GetRenderLogicalPresentation(r, &W, &H, &mode);
  // Positions are in logical units when a logical presentation is set, and otherwise in output
  // pixels.
  if (mode == sdl::LOGICAL_PRESENTATION_DISABLED || W <= 0 || H <= 0) sdl::GetRenderOutputSize(r, &W, &H);
  if (W <= 0) W = 640;
  if (H <= 0) H = 480;
  // Whole-number enlargement keeps the font pixels even: a height of 720 gives 1, 1080 gives 2 and
  // 2160 gives 4.
  int f = H / 480;
  if (f < 1) f = 1;
  if (f > 8) f = 8;
  const int m = 8 * f;

  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  if (host_osd_image(&px, &w, &h)) blit_cached(r, &s_sdl_tex, px, w, h, m, m, w * f, h * f);
  if (host_osd_volume_image(&px, &w, &h)) {
    // The bar stands at the right edge, centred vertically: at 640 x 480 that is x = 600, y = 120.
    // Where it does not fit, the margin is used instead.
    const int x = m + 32 * f < W ? W - m - 32 * f : m;
    const int y = 240 * f < H ? (H - 240 * f) / 2 : m;
    blit_cached(r, &s_sdl_vol_tex, px, w, h, x, y, w * f, h * f);
  }
  // The two image calls above have removed ended notices by now, so this frame is already drawn
  // without them.
  if (!anything_shown()) s_needs_clear = false;

  if (psx_rewind_overlay_image(&px, &w, &h) && px != nullptr && h > 0) {
    // The strip is scaled from a 480-line picture: h = 100 at H = 960 gives 200. If that came out
    // below 8 rows, the image's own height is used. At slide 0 the strip lies just below the
    // picture, at 1 it rests on the bottom edge.
    const int B = H * h < 3840 ? h : H * h / 480;
    const int y = H - static_cast<int>(psx_rewind_slide() * B + 0.5);
    blit_cached(r, &s_sdl_rw_tex, px, w, h, 0, y, W, B);
  }
  if (psx_savestate_menu_overlay_image(&px, &w, &h) && px != nullptr) blit_cached(r, &s_sdl_ssm_tex, px, w, h, 0, 0, W, H);
  if (psx_game_menu_overlay_image(&px, &w, &h) && px != nullptr) {
    int lw = 0, lh = 0;
    sdl::LogicalPresentation lm = sdl::LOGICAL_PRESENTATION_DISABLED;
    sdl::GetRenderLogicalPresentation(r, &lw, &lh, &lm);
    // The game menu covers the whole output including the letterbox bars, so the logical
    // presentation is switched off for it. It has to be restored afterwards, because later drawing
    // counts on logical coordinates.
    sdl::SetRenderLogicalPresentation(r, 0, 0, sdl::LOGICAL_PRESENTATION_DISABLED);
    int ow = 0, oh = 0;
    sdl::GetRenderOutputSize(r, &ow, &oh);
    blit_cached(r, &s_sdl_gm_tex, px, w, h, 0, 0, ow, oh);
    sdl::SetRenderLogicalPresentation(r, lw, lh, lm);
  }
  // Drawn last, so it lies above every other overlay.
  touch_pad_draw_sdl(r);
}

void host_osd_reset(void) {
  s_msg[0] = s_status_msg[0] = '\0';
  s_diagnostic_msg[0][0] = s_diagnostic_msg[1][0] = '\0';
  s_active = s_status_active = s_vol_active = false;
  s_diagnostic_active = 0;
  // The version is raised rather than set back to 0, so a presenter that remembers the old number
  // notices the reset.
  mark_stale();
  s_vol_dirty = false;
  s_needs_clear = false;
  s_volume = 100;
  s_vol_pct = 100;
  // Only the pointers are dropped; SDL destroys textures together with their renderer.
  for (CachedTexture* c : {&s_sdl_tex, &s_sdl_vol_tex, &s_sdl_rw_tex, &s_sdl_ssm_tex, &s_sdl_gm_tex}) *c = CachedTexture{};
  s_sdl_ren = nullptr;
}
