// The host control API: the plain, unmangled functions through which the
// launcher's in-game menu, compiled-in mods and the diagnostics change or
// read the host settings, and the launcher's in-game menu record with the
// queries on it. Main thread only; none of them takes a lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/game_menu.h"
#include "host/mod_owned.h"

extern "C" {
// ---- In-game menu --------------------------------------------------------
void psx_game_menu_register(const PsxGameMenuHooks* hooks);
// 1 while a registered menu says it is open.
int psx_game_menu_visible(void);
// The hint picture while the menu is closed; 0 when there is none.
int psx_game_menu_hint_image(const uint32_t** argb, int* w, int* h);
// Asks the next host frame to leave the game for the launcher; 1.
int psx_mod_request_return_to_launcher(void);

// ---- For the launcher's in-game menu -------------------------------------
// Window size in pixels (0, 0 without a window); either pointer may be null.
void psx_host_window_size(int* w, int* h);
// Player 1's gamepad buttons (bit i: SDL button i), the left stick folded
// into the D-pad bits; 0 without a gamepad.
uint32_t psx_host_p1_buttons(void);
void psx_host_osd(const char* text, int duration_ms);
// Slot 0..11; the request's result or 0.
int psx_host_save_state(int slot);
int psx_host_load_state(int slot);
// Records the exit origin "game_menu_quit", shuts down, exits with status 0.
[[noreturn]] void psx_host_quit(void);
void psx_host_set_scanlines(int on, float strength);
void psx_host_set_crt(int on, float mask, float bloom);
// The colour model in effect (0 raw, 1 crt, 2 composite, 3 trinitron).
int psx_host_set_screen_kind(int kind);
// 0..3, any other value 0; returns the filter applied.
int psx_host_set_texture_filter(int filter);
// A fixed display aspect; a wider one also turns native widescreen on.
// 1 when accepted.
int psx_host_set_display_aspect(int num, int den);
void psx_host_set_volume(int volume);
int psx_host_get_volume(void);
// Loads the HD texture pack at path in the background; null or empty
// unloads it (1).
int psx_host_set_hd_pack(const char* path);
void psx_host_set_perspective(int on);
void psx_host_set_geometry(int on);

// ---- Mod setters (1 accepted, 0 rejected with a "velkarion: mod rejected"
// line on standard error and nothing changed) ------------------------------
int psx_smooth_60fps_set(int on);
void psx_video_set_scanlines(int on, float strength);
// The on flag; the strength when the pointer is given.
int psx_video_get_scanlines(float* strength);
// 0..2; other values are ignored silently.
void psx_mod_set_texture_filter(int filter);
int psx_mod_allow_direct_shortcut(uint32_t shortcut);
int psx_mod_set_rewind_blocked(int blocked);
int psx_mod_set_savestate_blocked(int blocked);
int psx_mod_set_host_rumble(uint32_t player, int on, uint32_t strength);
int psx_mod_set_widescreen_hud_size(uint32_t proportional);
int psx_mod_set_fixed_display_aspect(uint32_t num, uint32_t den);
int psx_mod_set_adaptive_display_aspect(uint32_t max_num, uint32_t max_den);
int psx_mod_set_native_vblank_rate(uint32_t fps);
int psx_mod_set_frame_interpolation(uint32_t presents_per_second);
int psx_mod_set_frame_interpolation_blend(uint32_t blend);
int psx_mod_set_frame_interpolation_source(uint32_t source);
int psx_mod_set_auto_skip_fmv(uint32_t on);
int psx_mod_set_ntsc_timing(uint32_t on);
int psx_mod_set_bezel_artwork(const char* path);
int psx_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames);
int psx_mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget);
int psx_mod_set_controller_mode_override(uint32_t player, uint32_t mode);
int psx_mod_set_controller_presentation_policy(uint32_t player,
                                               int (*callback)(const PSXModControllerPolicyInput* input),
                                               uint32_t initial_mode, int config_capable);
int psx_mod_set_display_aspect_live(int num, int den);
void psx_mod_get_display_aspect(uint32_t* num, uint32_t* den);
void psx_ws_set_native_wide(int on);
int psx_ws_get_native_wide(void);
// Registers the setters the compiled-in plugins call, the display-aspect
// query and the return to the launcher with the plugin host
// (mods/mod_plugin_host.h); start-up calls it before any plugin runs.
void psx_mod_setters_register(void);

// ---- Diagnostics -----------------------------------------------------------
int psx_debug_display_aspect(int num, int den, int adaptive);
int psx_debug_window_size(int w, int h);
// Each pointer is skipped when null: internal-resolution lines, reference
// lines, requested scale, HiDPI flag, window size, window size in pixels.
void psx_video_resolution_info(int* internal_lines, int* ref_lines, int* requested_scale, int* hidpi,
                               int* window_w, int* window_h, int* pixel_w, int* pixel_h);
int psx_presentation_fast_forward(void);
int psx_debug_toggle_key(int key, char* buf, size_t size);
}
