// The host input services start-up and the shut-down call: gamepad maps,
// player devices, keyboard bindings, host hotkeys and the local mouse.
#pragma once

// Loads "input.ini" (writing it with its defaults when missing).
void load_input_ini(const char* path);
// Reads the keyboard bindings ("keybinds.ini", or PSX_KEYBINDS_INI).
void psx_keybinds_init(const char* exe_dir);
// Opens or closes player 1's gamepad to match the connected devices.
void refresh_player_devices(void);
// Whether any input source of player 1 is enabled.
int dev_any_input_enabled(void);
// Host hotkeys from the "KeyMap" section of a "config.ini" (null: defaults).
void host_keymap_load(const char* path);
// Drops the mod mouse policy and releases the mouse.
void psx_local_mouse_clear(void);

#include <cstdint>

#include "host/sdl_adapter.h"

// Pad shortcut `which` (0 rewind, 1 save-state menu, 2 fast-forward hold,
// 3 fast-forward toggle) with pad shortcut code `code` is held on player 1.
bool hotkey_shortcut_down(int which, int code);
// Player 1's pad into the controller port; a pad word from an override.
void sample_pad_into_sio(void);
void apply_input_override_to_sio(uint16_t pad_word);
// PSX_PAD_HOLD-style held buttons on top of the sampled pad.
void env_pad_hold_apply(void);
// The fast-forward speed (2..16, negative for unlimited).
int manual_fast_forward_multiplier(void);
// Touch events outside the event drain.
void drain_touch_pad_events(void);
// The keyboard state with player 1's suppressed keys cleared (512 bytes).
void psx_keybinds_host_keys(const bool* state, uint8_t* out);
// Player 1's keyboard pad word (0xFFFF: nothing pressed).
uint16_t psx_keybinds_pad_word(int player, const bool* state);
// Host hotkey action (0..11) bound to the key event / held in the state.
int host_keymap_match_event(int action, uint32_t key, uint32_t scancode, uint16_t mod);
int host_keymap_down(int action, const uint8_t* state, uint16_t mod);
// Player 1's pad word from every source (active-low).
uint16_t pad_buttons_for(int player);
