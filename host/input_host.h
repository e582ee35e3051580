// The host input services start-up and the shut-down call: gamepad maps,
// player devices, keyboard bindings, host hotkeys and the local mouse.
#pragma once

// Whether any input source of player 1 is enabled.
int dev_any_input_enabled(void);
// Drops the mod mouse policy and releases the mouse.
void psx_local_mouse_clear(void);

#include <cstdint>

#include "host/host_keymap.h"
#include "host/keybinds.h"
#include "host/player_devices.h"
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
// Player 1's pad word from every source (active-low).
uint16_t pad_buttons_for(int player);
