// The host frame: one call of the VBlank callback per emulated VBlank, on
// the main thread, while the guest is frozen. It paces the frame to the
// guest's video standard, reads events and input, runs the pause loops,
// moves the frame's audio and presents the picture.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
// 1 when the driver's vsync paces presentation.
int psx_present_vsync_owns_cadence(void);
}

// Cadence: the guest frame period in ms (20.0 PAL, 1000 / 59.94 NTSC; 0
// uncapped), the wall-clock pacing period in use, the display's refresh and
// the highest refresh it offers at the current resolution.
extern double g_guest_frame_period_ms;
extern double g_frame_period_ms;
extern double g_host_refresh_hz;
extern double g_host_refresh_max_hz;
extern int g_host_refresh_display_idx;
extern uint64_t g_host_refresh_last_probe_ms;
extern int g_video_timing_generation_seen;
extern bool g_netplay_vsync_forced_off;
// The pacer's next deadline (ticks of the pacer's clock; 0 restarts pacing).
extern uint64_t s_frame_pacer;
// Fast-forward toggled on; this frame runs faster than real time.
extern int g_manual_turbo_latched;
extern int s_presentation_fast_forward;
// A mod asked to return to the launcher.
extern int s_return_to_launcher;
// Buttons of player 1 held back until released.
extern uint32_t g_p1_claim_latched;
extern uint32_t g_rumble_vblank;
// The 4:3 boot hold (1 until the game starts, 0 after) and the widescreen
// projection mode (-1 to be derived again).
extern int g_ws_engaged;
extern int g_ws_projection_mode;

// Screenshots of the presented frame: a request staged for the next
// present (0 for an empty path, a headless run or a presenter without
// read-back), the number of staged shots handled, and whether the last one
// was written.
int present_shot_request(const char* path);
int present_shot_seq(void);
int present_shot_ok(void);

// One host frame: the GPU's VBlank callback.
void sdl_vblank_present(void);
// The frame body; bit 0 netplay active, bit 32 speed-skipped (ended
// without presenting because of fast-forward, load turbo, movie skipping or
// a headless run).
uint64_t sdl_vblank_present_body(void);
constexpr uint64_t kHostFrameNetplay = 1ull;
constexpr uint64_t kHostFrameSpeedSkipped = 1ull << 32;

// Clears the host frame's per-run state (presentation skip counters, the
// 24-bit cut-over, the frame-rate title, the frame pacer, the audio fade-in
// and the 60 fps smoothing) before a run starts.
void host_frame_reset_for_run(void);
// The display cadence: probes the panel's refresh (at most once a second
// unless forced) and chooses the pacing period and swap interval.
void refresh_host_display_cadence(int force, int force_probe);
void sync_guest_cadence_to_video_standard(void);
// The swap interval the presenters use: 0 (none), 1 or -1 (adaptive).
int present_effective_swap_interval(void);
void log_present_cadence(void);
// Whether the wall-clock pacer runs this frame.
int present_should_wall_pace(void);
// Whether pad extensions are live for the local mouse.
bool local_mouse_live(void);
// Dynamic resolution after the renderer is up.
void dynres_setup(void);

// The pieces of the body, exposed for their tests.
void host_frame_update_pad_claims(void);
void update_controller_rumble(void);
void host_frame_adaptive_aspect(void);

// Test seam: called with the name of each step of the body as it starts.
extern void (*g_host_frame_step_note)(const char* step);
// Test seam: the fast-forward multiplier and the Turbo key (null: the
// input module's and the keyboard's).
extern int (*g_host_frame_ff_multiplier)(void);
extern bool (*g_host_frame_turbo_key)(void);
