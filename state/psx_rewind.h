// Rewind: what start-up and the mod setters use.
#pragma once

#include <cstdint>

extern "C" {
// The running title's rewind block; blocking closes an open rewind panel.
// Returns the new flag.
int psx_rewind_set_title_blocked(int blocked);
// The player's rewind preference (PSX_REWIND, when set, wins), its depth in
// snapshots (50, 100, 150, 200) and interval in frames (1, 4, 8, 12, 15).
void psx_rewind_set_enabled(int enabled);
void psx_rewind_set_depth(int snapshots);
void psx_rewind_set_interval(int frames);
// Allocates the ring when rewind is wanted; 0 when it is not.
int psx_rewind_configure(uint32_t bios_checksum, uint32_t entry);
// Frees the ring and its thumbnails.
void psx_rewind_shutdown(void);
// The rewind strip (640 x 176) while it is visible; otherwise 0 with a null
// pointer and 0 sizes.
int psx_rewind_overlay_image(const uint32_t** pixels, int* w, int* h);
// The strip's slide fraction, 0 hidden to 1 fully shown.
float psx_rewind_slide(void);
// Whether rewind is on, its panel open, the title blocking it, and the
// snapshots held.
int psx_rewind_enabled(void);
int psx_rewind_is_open(void);
int psx_rewind_title_blocked(void);
uint32_t psx_rewind_snap_count(void);

// The rewind panel, as the host frame drives it.
void psx_rewind_toggle(void);
void psx_rewind_note_frame(void);
void psx_rewind_present_tick(uint32_t now_ms);
// Navigation of the open panel with the held directions and buttons.
void psx_rewind_nav_held(int left, int right, int accept, int cancel, uint32_t now_ms);
// The panel has changed since it was last presented.
int psx_rewind_needs_present(void);
}
