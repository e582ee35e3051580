// Services of the host control API and the netplay glue that the host frame
// calls.
#pragma once

// Functions mods registered to run once per host frame, in order.
typedef void (*PsxModFrameHook)(void);
// The current list (it may move when a hook registers another).
const PsxModFrameHook* mod_frame_hooks(int* count);
// Adds a hook; null is ignored. A hook added during a frame runs from the
// next frame on.
void mod_register_frame_hook(PsxModFrameHook hook);
// Re-derives the widescreen projection from the window and the mode.
void refresh_widescreen_projection(void);
// Scanlines on or off with a strength.
extern "C" void psx_video_set_scanlines(int on, float strength);
// The scanline switch, and its strength (0..1) through an optional out.
extern "C" int psx_video_get_scanlines(float* strength);
// Saves (save != 0) or loads a slot; 1 when accepted.
int savestate_submit_slot(int slot, int save);
// The driver's vsync cannot be trusted (WSL).
int host_driver_vsync_unreliable(void);
