// The in-game debug overlay's draw recorder.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
// Draws must be recorded (inspector on, not frozen, statistics off).
int psx_dbgov_wants_draws(void);
// The inspector's turn at the start of every HD-texture draw lookup.
void psx_dbgov_service(void);
// One draw: 2-4 vertices, texel box {u_min, v_min, u_max, v_max}.
void psx_dbgov_note_draw(const int* xs, const int* ys, int count, const int texel_box[4],
                         int clut_x, int clut_y, int texpage, uint32_t texture_window, int semi);

// The overlay as the host frame and the pause loops drive it.
void psx_dbgov_frame_end(void);
// The overlay froze the game.
int psx_dbgov_paused(void);
void psx_dbgov_toggle_pause(void);
void psx_dbgov_toggle_stats(void);
void psx_dbgov_toggle_inspect(void);
int psx_dbgov_inspect_active(void);
void psx_dbgov_cycle(int direction);
void psx_dbgov_mouse_click(void);
void psx_dbgov_mouse_motion(int x, int y);
void psx_dbgov_paused_tick(void);
// Toggles the debug tool bound to the key character and describes the new
// state in state (size bytes); 1 when something was toggled.
int psx_debug_toggle_key(int key, char* state, size_t size);
// The inspector as the debug server drives it: modes (-1 unchanged), the
// guest screen position pointed at, freeze/cycle/mark, and the texts of the
// draws near a position and of the panel.
void psx_dbgov_set_modes(int stats, int inspect, int frozen);
void psx_dbgov_point_guest(uint32_t x, uint32_t y);
void psx_dbgov_set_pause(int pause, int cycle, int mark);
int psx_dbgov_draws_near(int x, int y, char* buf, size_t size);
void psx_dbgov_panel_text(char* buf, size_t size);
}
