// Player devices and the gamepad map: "input.ini" with its per-GUID
// sections, the choice and opening of player 1's gamepad, steering wheels
// presented as a JogCon, and the map that applies to a gamepad. Main
// thread only.
#pragma once

#include <string>
#include <vector>

#include "host/input_types.h"

// The dead zone for slots without their own and for gamepads that are not
// the slot's (0..32767), and the stick output floor (host settings).
extern int controller_deadzone;

// The sources an "input.ini" value names ("a, dpup", "leftx-", "lt+", ...);
// unknown items are dropped.
std::vector<ControllerSource> parse_source_list(const std::string& text);
// Replaces the sources of the map's input called name (exact); nothing for
// an unknown name.
void apply_sources_to_map(PsxButtonMap* map, const char* name, const std::string& text);
// Builds the default map and the per-GUID maps from the "input.ini" at
// path, writing the default file there when there is none.
void load_input_ini(const char* path);
// The default "input.ini" text.
const char* input_ini_default_text(void);
// The per-GUID map of the slot's GUID, else the default map.
const PsxButtonMap* controller_map_for(const PlayerInput& slot);
// The gamepad name says steering wheel (the pad is then a JogCon).
bool psx_controller_name_is_wheel(const char* name);
// Brings player 1's gamepad and the controller port's pad description up
// to date with the connected devices.
void refresh_player_devices(void);
// Lets go of the slot's gamepad: an open one has its motors stopped when
// they run and is closed; the slot's rumble and wheel state are cleared.
void player_close_gamepad(PlayerInput* p);
