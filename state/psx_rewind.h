// Rewind: the last moments of play in a snapshot ring (the newest as a raw
// container, each older one as its deflated difference from the next),
// one every few frames, each with a 128 x 96 thumbnail; a strip to pick one,
// loaded at the next safe point. Captures and loads run in the interrupt
// check's poll; frame counting, navigation and the animation in the host
// frame. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu_state.h"

// One thumbnail of the strip: the frame it was taken at and its pixels.
struct RewindThumb {
  uint32_t frame;
  uint32_t px[128 * 96];
};
static_assert(sizeof(RewindThumb) == 49156);

extern "C" {
// The player's settings (PSX_REWIND, when set, wins over enabled); depth in
// snapshots snaps to 50, 100, 150, 200 and the interval in frames to 1, 4,
// 8, 12, 15.
void psx_rewind_set_enabled(int enabled);
void psx_rewind_set_depth(int snapshots);
void psx_rewind_set_interval(int frames);
// Allocates the ring and the lists when rewind is wanted; 1 when it is on.
int psx_rewind_configure(uint32_t bios_checksum, uint32_t entry);
// Frees the ring and its thumbnails.
void psx_rewind_shutdown(void);

int psx_rewind_enabled(void);
int psx_rewind_is_open(void);
uint32_t psx_rewind_snap_count(void);
int psx_rewind_title_blocked(void);
int psx_rewind_needs_present(void);
// The running title's rewind block; blocking cancels a due capture and
// closes the strip. Returns the new flag.
int psx_rewind_set_title_blocked(int blocked);

void psx_rewind_note_frame(void);
void psx_rewind_poll(CPUState* ctx, uint32_t resume_pc);
int psx_rewind_toggle(void);
void psx_rewind_nav_held(int left, int right, int accept, int cancel, double now_ms);
void psx_rewind_cancel(void);
void psx_rewind_accept(void);
void psx_rewind_move(int delta);
void psx_rewind_present_tick(double now_ms);
float psx_rewind_slide(void);

// The settled values (for the settings screen and the tests).
uint32_t psx_rewind_depth(void);
uint32_t psx_rewind_interval(void);
uint32_t psx_rewind_fmv_interval(void);

// The strip image (640 x 176 ARGB) while the strip is visible.
int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height);
}

// The raw container of the moment taken at that frame, rebuilt bit for bit
// (a new heap buffer the caller frees); null when no moment of that frame
// is held. The load uses it.
uint8_t* psx_rewind_snapshot(uint32_t frame, size_t* out_len);
// The memory rewind holds: every snapshot blob in the ring, the thumbnails
// and the frame list (0 while rewind is off).
uint64_t psx_rewind_bytes_held(void);

// For the strip image: the thumbnail list (oldest first), its length, the
// selection, and the flag that says the image is current.
const RewindThumb* psx_rewind_thumb_list(uint32_t* count, uint32_t* selected);
uint8_t* psx_rewind_panel_current_flag(void);
