// Keyboard bindings: "keybinds.ini" binds keys and mouse buttons to the 24
// PlayStation inputs of five player slots (a primary and a second binding
// each), and turns the keyboard state into pad words and stick bytes.
//
// A binding code is 0 (unbound), 1..511 (an SDL scancode) or 513..517 (the
// mouse buttons 1..5). A keyboard state is SDL's array of 512 entries
// indexed by scancode. Players are 1..5, inputs 0..23. Main thread only.
#pragma once

#include <cstdint>

extern "C" {

// Chooses the file (PSX_KEYBINDS_INI, else beside the base path) and loads
// it, writing the current bindings there when it cannot be read.
int psx_keybinds_init(const char* base_path);
// Writes the file; 0 when it cannot be written.
int psx_keybinds_save(void);
// The primary table: 5 rows of 24 codes.
const int* psx_keybinds_get(void);
int psx_keybinds_button_count(void);
const char* psx_keybinds_button_name(int index);
const char* psx_keybinds_button_label(int index);
int psx_keybinds_get_button(int player, int index);
void psx_keybinds_set_button(int player, int index, int code);
int psx_keybinds_get_button_alt(int player, int index);
void psx_keybinds_set_button_alt(int player, int index, int code);
void psx_keybinds_reset_player(int player);
// A suppressed code does not count for the player until it is seen up.
void psx_keybinds_suppress_control(int player, int code);
void psx_keybinds_release_control(int player, int code);
int psx_keybinds_control_suppressed(int player, int code);
// The keyboard state without player 1's suppressed keys (512 bytes out).
void psx_keybinds_host_keys(const bool* state, uint8_t* out);
// The active-low pad word of the player's held inputs 0..15.
uint16_t psx_keybinds_pad_word(const bool* state, int player);
// Overwrites the stick bytes (lx, ly, rx, ry) of held stick directions.
void psx_keybinds_sticks(const bool* state, int player, uint8_t* sticks);
// 1 when a D-pad input of the player is held.
int psx_keybinds_dpad_active(const bool* state, int player);

}  // extern "C"

// The binding code of a key name ("X", "Left Shift", "lshift", "Mouse1",
// "LMB", "None"); 0 when it names nothing.
int keybinds_name_to_code(const char* name);
