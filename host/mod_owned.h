// The settings that mods own.
//
// Compiled-in plug-ins set these through the mod setters while they are
// activated; start-up puts every one of them back to its neutral state
// before the activation (mod_owned_reset, the one list of them, which the
// host control API calls too), and applies what the mods asked for after it
// (mod_owned_apply_after_activation). The controller-mode override,
// g_mod_controller_mode_override, and the bezel path, g_bezel_path, are
// start-up state (host/startup_state.h). Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// The record handed to a mod's controller presentation policy (all u32).
struct PSXModControllerPolicyInput {
  uint32_t struct_size;  // 48
  uint32_t player;       // 1-based
  uint32_t port;         // 0-based
  uint32_t default_mode;  // 1 analog, 2 digital
  uint32_t mode;
  uint32_t stick_active;
  uint32_t dpad_active;
  uint32_t buttons;  // active-low
  uint32_t lx, ly, rx, ry;
};
static_assert(sizeof(PSXModControllerPolicyInput) == 48);
static_assert(offsetof(PSXModControllerPolicyInput, buttons) == 28);

// A mod's controller presentation policy: the callback returns the pad mode
// (1 analog, 2 digital); initial_mode holds until it decides.
struct PsxModControllerPolicy {
  int (*callback)(const PSXModControllerPolicyInput* input);
  int32_t initial_mode;
  int32_t config_capable;
};

// The rumble a mod requests for player 1.
struct PsxModRumble {
  uint8_t on;        // small motor at full strength
  uint8_t strength;  // large motor level
  uint8_t pending;   // a request was made
  uint32_t vblank;   // host VBlank count at the request
};

// Pad hotkeys a mod allows as a single button: bit 0 rewind, bit 1
// save-state menu, bit 2 fast-forward, bit 3 fast-forward toggle.
extern uint32_t g_direct_shortcut_allowed;
extern PsxModRumble g_mod_rumble;
// SDL gamepad buttons of player 1 held back from the game for a hotkey.
extern uint32_t g_p1_claimed_buttons;
extern PsxModControllerPolicy g_mod_controller_policy;
// Load acceleration and disc speed a mod asked for; -1 none.
extern int g_mod_load_wall_multiplier;
extern int g_mod_load_release_frames;
extern int g_mod_disc_speed_divisor;
extern int g_mod_disc_instant_rate;
// Host load acceleration: the wall-clock multiplier (0 uncapped) and the
// frames it continues after loading stops.
extern int g_turbo_load_wall_multiplier;
extern int g_turbo_load_release_frames;
// A mod set the guest VBlank pacing rate.
extern uint8_t g_mod_native_vblank_rate;
// Texture filter forced by a mod; -1 none.
extern int g_mod_texfilter;
// Adaptive display aspect and its widest aspect (0:0 no limit).
extern uint8_t g_ws_adaptive_view;
extern int g_ws_adaptive_max_num;
extern int g_ws_adaptive_max_den;
// Frame interpolation blend mode and source.
extern int g_frame_interpolation_blend;
extern int g_frame_interpolation_source;

// The audio sink during fast loading that "game.toml" opted into; the reset
// puts g_turbo_audio_sink_enabled back to it.
void mod_owned_set_turbo_audio_sink_opt_in(int on);

// Puts every setting that mods own back to its neutral state, in this order:
// controller-mode override, controller source and pad transform, direct
// shortcuts, rumble and claimed buttons, rewind and save-state title blocks,
// controller policy, mod load acceleration and disc speed, the audio sink
// during fast loading, host load acceleration, the mod internal resolution,
// the forced video standard, the local mouse, the native VBlank rate, the
// mod texture filter (re-applying the player's), the adaptive view, the
// automatic UI proportional mode of "game.toml", the widescreen and mod
// scene predicates and switches, the bezel artwork, interpolation blend and
// source, the precise-geometry and render-pass session, and the
// local-view-only widescreen.
void mod_owned_reset(void);

// After the plug-ins were activated: a mod's load acceleration turns fast
// loading on, and a mod's controller-mode override replaces player 1's pad
// mode (*p1_pad_mode).
void mod_owned_apply_after_activation(int* p1_pad_mode);
