// VRAM dirty-row tracking: which of the 512 VRAM rows changed since a
// baseline, so that a mirror of VRAM can be kept current by copying only the
// changed rows. While tracking is off no marks are kept and every query
// answers that everything changed.
#pragma once

#include <cstdint>

extern "C" {
// The switch, read inline by every writer before it marks a row.
extern int g_psx_vram_dirty_tracking;

void gpu_vram_dirty_set_tracking(int on);
int gpu_vram_dirty_tracking(void);
// Sets the bit of row & 511 without testing the switch.
void gpu_vram_dirty_mark_row_impl(unsigned row);
void gpu_vram_dirty_mark_rows(unsigned y, unsigned count);
void gpu_vram_dirty_mark_all(void);
// x takes part only in the emptiness test.
void gpu_vram_dirty_mark_rect(int x, unsigned y, int w, int h);
// Makes the current VRAM the baseline (tracking on only).
void gpu_vram_dirty_clear(void);
int gpu_vram_dirty_any(void);
unsigned gpu_vram_dirty_row_count(void);
// Eight 64-bit words, row r is bit (r & 63) of word r >> 6.
const uint64_t* gpu_vram_dirty_mask(void);
// PSX_NET_VRAM_DIRTY_VERIFY, read once.
int gpu_vram_dirty_verify_enabled(void);
}

// Marks one row when tracking is on: the cost with tracking off is one load.
inline void gpu_vram_dirty_mark_row(unsigned row) {
  if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(row);
}
