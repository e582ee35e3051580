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
