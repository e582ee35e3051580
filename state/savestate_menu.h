// The save-state slot menu's picture, which the host's pause loop drives.
#pragma once

#include <cstdint>

extern "C" {
// Open (1) or closed (0) on slot 0..11.
void psx_savestate_menu_set_state(int open, int slot);
int psx_savestate_menu_needs_present(void);
// The menu's ARGB image; 0 when there is none.
int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* w, int* h);
}
