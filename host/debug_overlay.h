// The in-game debug overlay's draw recorder.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
// Registers the recorder below as the GPU's draw observer (start-up).
void psx_dbgov_register(void);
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

// Each of stats, inspect and freeze-selection: -1 leaves it, else sets it.
void psx_dbgov_set_modes(int stats, int inspect, int freeze_selection);
// Picture freeze (-1 leaves it), steps to add while frozen, toggle the
// selection's mark.
void psx_dbgov_set_pause(int freeze, int steps, int mark);
// Puts the pointer on a guest pixel.
void psx_dbgov_point_guest(uint32_t gx, uint32_t gy);
// The panel lines joined by newlines.
void psx_dbgov_panel_text(char* buf, size_t size);
// The last frame's draws near a guest point, one line each; the length.
int psx_dbgov_draws_near(int gx, int gy, char* buf, size_t size);
// The presenter's geometry: guest size, viewport (origin bottom left) and
// window height in pixels.
void psx_dbgov_set_present_geometry(int, int, int guest_w, int guest_h, int vp_x, int vp_y, int vp_w, int vp_h, int,
                                    int win_h);
void psx_dbgov_render_tick(void);
int psx_dbgov_needs_present(const uint32_t** pixels, int* w, int* h);
int psx_dbgov_overlay_image(const uint32_t** pixels, int* w, int* h);
// A mark's box in window pixels: 1, -1 (empty or no geometry), 0 (stop).
int psx_dbgov_mark_rect(int index, int* x, int* y, int* w, int* h);
int psx_dbgov_highlight(int* x, int* y, int* w, int* h, uint32_t* colour);
}

// Tests: puts the overlay back to its initial state, and roots the /proc
// and /sys files it reads under another folder ("" the real ones).
void dbgov_reset(void);
void dbgov_set_system_root(const char* root);
// The panel's line wrapping (80 characters, continuations indented by two).
void dbgov_panel_clear(void);
void dbgov_panel_add(const char* text);
// The stats panel's GPU busy figure ("%ld%%" or "n/a") and resident MB.
void dbgov_gpu_busy_text(char* buf, int size);
long dbgov_resident_mb(void);
