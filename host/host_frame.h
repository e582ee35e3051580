// The host frame.
#pragma once

#include <cstdint>

extern "C" {
// Host frame counter, incremented once per emulated VBlank.
extern uint64_t s_frame_count;
// Presents that took too long, and whether vsync was turned off because of
// them.
extern uint32_t g_present_slow_count;
extern int g_present_vsync_disabled;
// The stack profile as JSON (host/present_records.h); returns its length.
int stack_profile_json(char* buf, int size);
}

// The guest frame period in ms (20.0 PAL, 1000 / 59.94 NTSC; 0 until the
// cadence is known) and the display's refresh rate in Hz.
extern double g_guest_frame_period_ms;
extern double g_host_refresh_hz;

// One host frame: the GPU's VBlank callback.
void sdl_vblank_present(void);
// Clears the host frame's per-run state (presentation skip counters, the
// 24-bit cut-over, the frame-rate title, the frame pacer, the audio fade-in
// and the 60 fps smoothing) before a run starts.
void host_frame_reset_for_run(void);
// The display cadence: the panel's refresh, re-read (force) at start-up;
// the guest frame period after a video standard change.
void refresh_host_display_cadence(int force, int log);
void sync_guest_cadence_to_video_standard(void);
// The swap interval the presenters use (0 none).
int present_effective_swap_interval(void);
void log_present_cadence(void);
// Dynamic resolution after the renderer is up.
void dynres_setup(void);
