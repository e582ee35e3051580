// The host input services start-up and the shut-down call: gamepad maps,
// player devices, keyboard bindings, host hotkeys and the local mouse.
#pragma once


#include <cstdint>

#include "host/host_keymap.h"
#include "host/keybinds.h"
#include "host/local_mouse_policy.h"
#include "host/player_devices.h"
#include "host/sdl/sdl_adapter.h"

#include "host/pad_sampling.h"
