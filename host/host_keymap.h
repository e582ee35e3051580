// Host hotkeys: twelve fixed actions (0 Fullscreen, 1 Turbo, 2 VolumeUp,
// 3 VolumeDown, 4 DisplayPerf, 5 Rewind, 6 SaveStateMenu, 7 Scanlines,
// 8 TurboToggle, 9 CaptureMark, 10 DebugStats, 11 DebugInspect) bound from
// the "KeyMap" section of "config.ini", with built-in defaults for every
// action the file does not mention. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Clears the table, reads the file when it opens, fills the defaults.
void host_keymap_load(const char* path);
// 1 when a binding of the action has this keycode and the same modifiers.
int host_keymap_match(int action, uint32_t key, uint16_t mod);
// As host_keymap_match; a scancode of 1 or more also matches by scancode.
int host_keymap_match_event(int action, uint32_t key, uint32_t scancode, uint16_t mod);
// 1 when a binding's scancode is down in the keyboard state with the same
// modifiers.
int host_keymap_down(int action, const uint8_t* state, uint16_t mod);
// The action's key label ("Alt+RETURN", "F8", "" when unbound) in buf.
const char* host_keymap_label(int action, char* buf, size_t size);

}  // extern "C"
