// Panel drawing (see panel_draw.h).
#include "state/panel_draw.h"

#include "support/font8x8.h"

namespace {
// Draws boxes, text and button symbols through a single clipped pixel store, so the drawing
// routines may run past the edges without testing bounds themselves. A colour replaces the pixel
// without blending, alpha included, and rows are taken to lie exactly w pixels apart.
inline void put(const PanelImage& img, int x, int y, uint32_t argb) {
  if (x >= 0 && y >= 0 && x < img.w && y < img.h) img.px[y * img.w + x] = argb;
}
}  // namespace

void panel_fill(const PanelImage& img, int x, int y, int w, int h, uint32_t argb) {
  for (int yy = y; yy < y + h; ++yy)
    for (int xx = x; xx < x + w; ++xx) put(img, xx, yy, argb);
}

void panel_stroke(const PanelImage& img, int x, int y, int w, int h, uint32_t argb) {
  if (w <= 0 || h <= 0) return;
  for (int xx = x; xx < x + w; ++xx) {
    put(img, xx, y, argb);
    // The far edges are at h - 1 and w - 1, inside the box: x = 3 with w = 13 draws columns 3 and
    // 15.
    put(img, xx, y + h - 1, argb);
  }
  for (int yy = y; yy < y + h; ++yy) {
    put(img, x, yy, argb);
    put(img, x + w - 1, yy, argb);
  }
}

void panel_text(const PanelImage& img, int x, int y, const char* text, uint32_t argb, int scale) {
  if (text == nullptr) return;
  for (; *text != '\0'; ++text, x += 8 * scale) {
    // The unsigned cast keeps bytes above 127 positive, so each byte of a multi-byte character
    // becomes its own "?".
    int c = static_cast<unsigned char>(*text);
    // Must precede the range test, which would reject lower case: 'a' is 97, becomes 65 and
    // selects glyph 33.
    if (c >= 'a' && c <= 'z') c -= 32;
    if (c < 32 || c > 90) c = '?';
    const uint8_t* glyph = FONT8X8[c - 32];
    for (int row = 0; row < 8; ++row) {
      for (int k = 0; k < 8; ++k) {
        // Bit 0 is the leftmost pixel of a row.
        if (((glyph[row] >> k) & 1) == 0) continue;
        for (int dy = 0; dy < scale; ++dy)
          for (int dx = 0; dx < scale; ++dx) put(img, x + k * scale + dx, y + row * scale + dy, argb);
      }
    }
  }
}

void panel_button(const PanelImage& img, int x, int cy, char glyph, uint32_t hole) {
  switch (glyph) {
    case 'o': {  // a ring: disc of radius 8, hole of radius 5
      for (int dy = -8; dy <= 8; ++dy)
        for (int dx = -8; dx <= 8; ++dx) {
          const int d = dx * dx + dy * dy;
          // Comparing squared distances avoids a square root: offset (3, 4) gives 25 and belongs
          // to the hole, (0, 8) gives 64 and to the ring.
          if (d <= 64) put(img, x + 9 + dx, cy + dy, d <= 25 ? hole : 0xFFFF6B6Bu);
        }
      break;
    }
    case 'x':  // two diagonals two pixels thick, (x+3, cy-6) to (x+14, cy+5)
      for (int i = 0; i <= 11; ++i) {
        for (int t = 0; t < 2; ++t) {
          put(img, x + 3 + i + t, cy - 6 + i, 0xFF5FA8FFu);
          put(img, x + 14 - i - t, cy - 6 + i, 0xFF5FA8FFu);
        }
      }
      break;
    case 's':  // outline from (x+3, cy-6) to (x+15, cy+6)
      panel_stroke(img, x + 3, cy - 6, 13, 13, 0xFFFF7EB6u);
      break;
    case 'd':  // a plus: vertical arm 6 wide over 15 rows, horizontal arm 4 high
      panel_fill(img, x + 6, cy - 7, 6, 15, 0xFFD7DCE6u);
      panel_fill(img, x + 1, cy - 2, 17, 4, 0xFFD7DCE6u);
      break;
    default:
      break;
  }
}
