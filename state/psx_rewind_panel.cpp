// The rewind strip image: 640 x 176 ARGB, slid over the bottom of the
// picture while rewind is open or animating; redrawn only when rewind marks
// it stale.
#include <cstdio>

#include "state/panel_draw.h"
#include "state/psx_rewind.h"
#include "state/state_frontend.h"

namespace {

// Builds the rewind strip in one static pixel buffer and hands out a pointer to it. A request
// first looks at the slide position, then at the current flag kept by the rewind code; only a zero
// flag causes a full redraw, which then sets it. Tiles are laid out around the selection, so
// moving it shifts the whole row.
constexpr int kW = 640, kH = 176;
constexpr uint32_t kBg = 0xE0101218u;
uint32_t s_panel[kW * kH];

void draw_tile(const PanelImage& img, const RewindThumb& t, int left, int top, int w, int h, bool selected) {
  // The 3 is the widest border, so a tile that shows only its border is still drawn.
  if (left + w + 3 <= 0 || left - 3 > kW - 1) return;  // entirely outside
  const int border = selected ? 3 : 1;
  const uint32_t frame = selected ? 0xFFFFD24Du : 0xFF3A3A3Au;
  for (int b = 1; b <= border; ++b) panel_stroke(img, left - b, top - b, w + 2 * b, h + 2 * b, frame);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int px = left + x;
      // Only columns are clipped; rows have to fit, as 20 + 90 and 28 + 72 do within 176.
      if (px < 0 || px > kW - 1) continue;
      img.px[(top + y) * kW + px] = t.px[(y * 96 / h) * 128 + x * 128 / w];
    }
  }
}

void redraw() {
  const PanelImage img{s_panel, kW, kH};
  panel_fill(img, 0, 0, kW, kH, kBg);
  panel_text(img, 12, 8, "REWIND", 0xFFFFD24Du, 1);
  uint32_t count = 0, sel = 0;
  const RewindThumb* list = psx_rewind_thumb_list(&count, &sel);
  char line[96];
  if (count > 0 && list != nullptr) {
    std::snprintf(line, sizeof line, "%d / %u   F%u", int(sel) + 1, count, list[sel].frame);
    panel_text(img, 120, 8, line, 0xFFE8E8E8u, 1);
  } else {
    panel_text(img, 120, 8, "NO SNAPSHOTS YET", 0xFF888888u, 1);
  }
  panel_button(img, 12, 163, 'd', kBg);
  panel_text(img, 36, 159, "SEEK", 0xFFE2E5EBu, 1);
  panel_button(img, 116, 163, 'x', kBg);
  panel_text(img, 140, 159, "LOAD", 0xFFE2E5EBu, 1);
  panel_button(img, 216, 163, 'o', kBg);
  panel_text(img, 240, 159, "CLOSE", 0xFFE2E5EBu, 1);
  char key[32];
  state_frontend_keymap_label(5, key, sizeof key);
  std::snprintf(line, sizeof line, "%s MENU", key[0] != '\0' ? key : "F8");
  panel_text(img, 512, 159, line, 0xFFAAAAAAu, 1);
  for (uint32_t i = 0; i < count && list != nullptr; ++i) {
    const bool s = i == sel;
    // The selected tile starts at 260, which centres its 120 columns in 640. The next one starts
    // at 260 + 106 + 24 = 390, the previous one ends at 154 + 96 = 250, so both gaps are 10.
    const int left = 260 + (int(i) - int(sel)) * 106 + (i > sel ? 24 : 0);
    draw_tile(img, list[i], left, s ? 20 : 28, s ? 120 : 96, s ? 90 : 72, s);
  }
  *psx_rewind_panel_current_flag() = 1;
}

}  // namespace

extern "C" int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height) {
  if (psx_rewind_slide() <= 0.01f) {
    if (pixels != nullptr) *pixels = nullptr;
    if (width != nullptr) *width = 0;
    if (height != nullptr) *height = 0;
    return 0;
  }
  if (*psx_rewind_panel_current_flag() == 0) redraw();
  if (pixels != nullptr) *pixels = s_panel;
  if (width != nullptr) *width = kW;
  if (height != nullptr) *height = kH;
  return 1;
}
