// Records of the host's input: gamepad map entries and the player slot.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sdl {
struct Gamepad;
}

// One gamepad source of a PlayStation input: a button, or one direction of
// an axis.
struct ControllerSource {
  enum Kind : uint32_t { Button = 1, AxisPositive = 2, AxisNegative = 3 };
  uint32_t kind = Button;
  int32_t index = 0;  // SDL gamepad button or axis number
};

// One PlayStation input of a gamepad map.
struct PsxButtonMap {
  uint16_t mask = 0;            // active-low button word bit it presses
  const char* name = "";        // "up", "cross", "ls_left", ...
  std::vector<ControllerSource> sources;
  uint16_t digital_mask = 0;    // extra bit pressed in digital pad mode
};

// One host player slot; only slot 1 exists.
struct PlayerInput {
  int device_kind = 0;       // 0 none, 1 keyboard, 2 gamepad
  char guid[40] = {};        // the SDL GUID text of the gamepad wanted
  int pad_mode = 1;          // 1 analog, 2 digital
  int deadzone = 3277;
  sdl::Gamepad* gamepad = nullptr;
  int instance_id = -1;
  int last_instance_id = -1;
  uint8_t rumble_small = 0;  // last strengths sent
  uint8_t rumble_large = 0;
  uint8_t rumble_valid = 0;        // a rumble was sent
  uint8_t rumble_error_shown = 0;  // a refusal was noticed
  bool wheel = false;
};

extern PlayerInput g_players[1];
