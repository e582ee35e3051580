// The save-state menu panel: a 640 x 480 ARGB image of three of the twelve
// slots with thumbnails and dates, the button legend and the keys, drawn
// over the picture while the host's menu is open. Redrawn only when the
// selection, the open state or the slot files changed.
#pragma once

#include <cstdint>

extern "C" {
// Called by the host's menu loop; the selection is clamped to 0..11.
void psx_savestate_menu_set_state(int open, int selected);
// After every successful save.
void psx_savestate_menu_note_slots_changed(void);
int psx_savestate_menu_needs_present(void);
// 1 with the panel (640 x 480) while open; 0 with null and 0 x 0 otherwise.
int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height);
}
