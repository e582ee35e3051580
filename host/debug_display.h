// Display controls a debugging client or a mod reaches through the host:
// the presented aspect (fixed or the limit of an adaptive view), the
// window's size and the native-wide switch.
#pragma once

extern "C" {
// A fixed presented aspect num:den (adaptive 0) or the widest aspect an
// adaptive view may reach (adaptive non-zero; 0:0 means no limit). Terms
// 1..99 and at least 4:3 wide; 1 when accepted, 0 (with a message on
// standard error) otherwise.
int psx_debug_display_aspect(int num, int den, int adaptive);
// The adaptive view with its widest aspect (0:0 no limit); 1 when accepted.
int psx_mod_set_adaptive_display_aspect(int num, int den);
// Resizes the host window; 1 when both sides lie in 64..16384 and a window
// exists.
int psx_debug_window_size(int w, int h);
// The native-wide switch; setting it recomputes the widescreen projection.
int psx_ws_get_native_wide(void);
void psx_ws_set_native_wide(int on);
// Internal-resolution preset in force (environment, else the mod's request,
// else the setting), its reference lines, the requested scale, the high-DPI
// flag, the window in points and the drawable in pixels (0 without a
// window); every output is optional.
void psx_video_resolution_info(int* preset, int* reference_lines, int* requested_scale, int* hidpi, int* window_w,
                               int* window_h, int* drawable_w, int* drawable_h);
}
