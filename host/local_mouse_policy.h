// The local mouse policy a mod may install (mouse capture and its mapping
// onto the pad).
#pragma once

#include <cstdint>

#include "host/sdl/sdl_adapter.h"

// Releases the mouse and drops the policy.
void psx_local_mouse_clear(void);
// Once per frame (and around the event drains): whether pad extensions
// are live decides whether the mouse stays captured.
void psx_local_mouse_begin(sdl::Window* window, bool live);
// Forgets held mouse buttons and motion (menus opening, pauses).
void psx_local_mouse_reset(void);
// Whether the policy took the event.
bool psx_local_mouse_event(const sdl::Event* event);
// A policy is installed.
bool psx_local_mouse_installed(void);
// A mod's registration: 1 installed, 0 refused (with a line on standard
// error).
struct PSXModMousePolicy;
extern "C" int psx_mod_set_local_mouse_policy(const PSXModMousePolicy* policy);
// The pad as resolved this frame; the policy may move the right stick.
void psx_local_mouse_pad(bool pad_valid, bool pad_analog, uint16_t buttons, uint8_t* rx, uint8_t* ry);
