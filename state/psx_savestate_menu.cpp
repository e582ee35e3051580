// The save-state menu panel (see psx_savestate_menu.h).
#include "state/psx_savestate_menu.h"

#include <cstdio>
#include <ctime>

#include "state/panel_draw.h"
#include "state/savestate.h"
#include "state/state_frontend.h"

namespace {

// Draws three neighbouring slots as cards into a static buffer, using the open state and selection
// pushed in by the host. The setters only mark the panel stale; drawing waits until an image is
// asked for while the menu is open. A redraw reads the thumbnails and the shown slots' times
// again, so it picks up new saves.
constexpr int kW = 640, kH = 480;
constexpr uint32_t kBg = 0xFF0F1118u, kBand = 0xFF171B25u, kGold = 0xFFFFD24Du, kKeys = 0xFFB8BDC8u;
constexpr uint32_t kRange = 0xFF7F8796u, kCardSel = 0xFF2B2830u, kCard = 0xFF191D27u, kCardLine = 0xFF303746u;
constexpr uint32_t kLabel = 0xFFE2E5EBu, kEmptyFill = 0xFF242A35u, kEmptyLine = 0xFF3A4352u, kNew = 0xFF707887u;
constexpr uint32_t kDateSel = 0xFFFFFFFFu, kDate = 0xFFB2B8C2u;

int s_open = 0;
int s_selected = 0;
uint8_t s_dirty = 0;  // 1 while the panel is current
uint32_t s_panel[kW * kH];
uint32_t s_thumbs[12][128 * 96];
int s_have_thumb[12];

void redraw() {
  const PanelImage img{s_panel, kW, kH};
  panel_fill(img, 0, 0, kW, kH, kBg);
  panel_fill(img, 0, 0, kW, 46, kBand);
  panel_text(img, 24, 14, "SAVE STATES", kGold, 2);
  char key[32];
  state_frontend_keymap_label(6, key, sizeof key);
  char line[96];
  std::snprintf(line, sizeof line, "%s MENU", key[0] != '\0' ? key : "F7");
  panel_text(img, 432, 18, line, kKeys, 1);
  for (int s = 0; s < 12; ++s) s_have_thumb[s] = savestate_read_thumb(s, s_thumbs[s], 128, 96);
  // First shown slot, counted from 1. The selection sits in the middle row except at the ends: 5
  // gives slots 05 to 07 with 06 selected, while 0 gives m = 1 and 11 gives m = 10, so m + 2 stays
  // within 12.
  const int m = s_selected < 1 ? 1 : (s_selected > 10 ? 10 : s_selected);
  std::snprintf(line, sizeof line, "%02d-%02d / %02d", m, m + 2, 12);
  panel_text(img, 24, 42, line, kRange, 1);
  for (int r = 0; r < 3; ++r) {
    const int c = m - 1 + r;
    const int y = 58 + 114 * r;
    const bool sel = c == s_selected;
    panel_fill(img, 28, y, 584, 108, sel ? kCardSel : kCard);
    panel_stroke(img, 28, y, 584, 108, sel ? kGold : kCardLine);
    std::snprintf(line, sizeof line, "SLOT %02d", c + 1);
    panel_text(img, 46, y + 18, line, sel ? kGold : kLabel, 1);
    if (s_have_thumb[c]) {
      for (int dy = 0; dy < 102; ++dy)
        for (int dx = 0; dx < 136; ++dx) {
          // Nearest-pixel scaling from 128 x 96 to 136 x 102; the last column, 135, reads 127 and
          // the last row, 101, reads 95.
          const uint32_t p = s_thumbs[c][(dy * 96 / 102) * 128 + dx * 128 / 136];
          s_panel[(y + 3 + dy) * kW + 146 + dx] = p | 0xFF000000u;
        }
    } else {
      panel_fill(img, 146, y + 3, 136, 102, kEmptyFill);
      panel_stroke(img, 146, y + 3, 136, 102, kEmptyLine);
      panel_text(img, 197, y + 46, "NEW", kNew, 1);
    }
    time_t t = 0;
    // Asked for apart from the thumbnail, so a slot without a readable thumbnail can still show
    // its date.
    if (savestate_slot_mtime(c, &t)) {
      struct tm tmv;
      localtime_r(&t, &tmv);
      std::strftime(line, sizeof line, "%Y-%m-%d %H:%M", &tmv);
    } else {
      std::snprintf(line, sizeof line, "NEW SLOT");
    }
    panel_text(img, 306, y + 42, line, sel ? kDateSel : kDate, 1);
    if (sel) panel_text(img, 524, y + 82, "SELECT", kGold, 1);
  }
  panel_fill(img, 0, 410, kW, 70, kBand);
  panel_button(img, 32, 433, 'd', kBand);
  panel_text(img, 56, 428, "SLOT", kLabel, 1);
  panel_button(img, 132, 433, 'x', kBand);
  panel_text(img, 156, 428, "LOAD", kLabel, 1);
  panel_button(img, 230, 433, 's', kBand);
  panel_text(img, 254, 428, "SAVE", kLabel, 1);
  panel_button(img, 328, 433, 'o', kBand);
  panel_text(img, 352, 428, "BACK", kLabel, 1);
  panel_text(img, 32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK", kKeys, 1);
  s_dirty = 1;
}

}  // namespace

extern "C" {

void psx_savestate_menu_set_state(int open, int selected) {
  // Reduced to 0 or 1 so that two different nonzero values do not count as a change below.
  open = open != 0;
  selected = selected < 0 ? 0 : (selected > 11 ? 11 : selected);
  // Zero marks the panel stale; repeating the same values on each loop causes no redraw.
  if (open != s_open || selected != s_selected) s_dirty = 0;
  s_open = open;
  s_selected = selected;
}

// A save changes neither the selection nor the open state, so without this call the old thumbnail
// and date would stay on the panel.
void psx_savestate_menu_note_slots_changed(void) { s_dirty = 0; }

int psx_savestate_menu_needs_present(void) { return s_open; }

int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
  if (!s_open) {
    if (pixels != nullptr) *pixels = nullptr;
    if (width != nullptr) *width = 0;
    if (height != nullptr) *height = 0;
    return 0;
  }
  if (!s_dirty) redraw();
  if (pixels != nullptr) *pixels = s_panel;
  if (width != nullptr) *width = kW;
  if (height != nullptr) *height = kH;
  return 1;
}

}  // extern "C"
