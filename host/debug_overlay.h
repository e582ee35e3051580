// The in-game debug overlay's draw recorder.
#pragma once

#include <cstdint>

extern "C" {
// Draws must be recorded (inspector on, not frozen, statistics off).
int psx_dbgov_wants_draws(void);
// The inspector's turn at the start of every HD-texture draw lookup.
void psx_dbgov_service(void);
// One draw: 2-4 vertices, texel box {u_min, v_min, u_max, v_max}.
void psx_dbgov_note_draw(const int* xs, const int* ys, int count, const int texel_box[4],
                         int clut_x, int clut_y, int texpage, uint32_t texture_window, int semi);
}
