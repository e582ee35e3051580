// Drawing for the save-state menu and the rewind strip: 8 x 8 text (the
// on-screen display's font, characters 32 to 90), boxes and the four pad
// button glyphs, into an ARGB image; everything outside it is dropped.
#pragma once

#include <cstdint>

struct PanelImage {
  uint32_t* px;
  int w, h;
};

void panel_fill(const PanelImage& img, int x, int y, int w, int h, uint32_t argb);
void panel_stroke(const PanelImage& img, int x, int y, int w, int h, uint32_t argb);
// Lower case is drawn as upper case, anything outside 32..90 as "?".
void panel_text(const PanelImage& img, int x, int y, const char* text, uint32_t argb, int scale);
// glyph 'd' direction pad, 'x' cross, 's' square, 'o' circle; centred near
// row cy; hole is the colour inside the circle's ring.
void panel_button(const PanelImage& img, int x, int cy, char glyph, uint32_t hole);
