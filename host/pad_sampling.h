// Pad sampling into the controller port: player 1's gamepad through its
// map, the keyboard bindings, other gamepads when any-device input is on,
// the stick conversion with a radial dead zone, the analog or digital
// presentation (with a mod's policy), the host side of the external pad
// pipeline, the touch gamepad's buttons, and the small operations around
// it (scripted overrides, PSX_HOLD_PADS, pad shortcuts, the fast-forward
// speed, the touch drain, the mod query of the local sticks). Main thread
// only.
#pragma once

#include <cstdint>

#include "host/input_types.h"
#include "state/netplay.h"

namespace sdl {
struct Gamepad;
}

// Which host sources may drive a player this frame.
struct PadSources {
  uint8_t gamepad;     // the slot's kind is not none
  uint8_t keyboard;    // always 1
  uint8_t any_device;  // any-device input is on and the port is 0
};

// The active-low word one gamepad produces through one map (analog: the
// stick axes 0..3 press nothing; claimed: SDL buttons held back).
uint16_t controller_pad_buttons(const PsxButtonMap* map, sdl::Gamepad* gamepad, bool analog, int deadzone,
                                uint32_t claimed);
// The word of a player slot (gamepad or keyboard).
uint16_t pad_buttons_for(const PlayerInput& slot, int player, bool analog);
// The stick bytes (lx, ly, rx, ry) of a slot.
void pad_sticks_for(const PlayerInput& slot, int player, uint8_t sticks[4]);
// SDL axis values (-32768..32767) to two stick bytes.
void psx_stick_to_dualshock(int x, int y, int deadzone, int anti_deadzone, uint8_t* out_x, uint8_t* out_y);
// PSX_DEV_INPUT: every connected gamepad drives player 1.
int dev_any_input_enabled(void);
// The sticks of every gamepad over the bytes (later gamepads win).
void dev_any_controller_sticks(uint8_t sticks[4]);
// The presented mode, 1 analog or 2 digital.
int controller_policy_resolve_mode(int port, int player, int mode, const PadSources& sources, const PlayerInput& slot,
                                   uint16_t buttons, const uint8_t sticks[4]);
// Samples the local host devices of one port; 0 when nothing drives it.
int capture_pad_slot_view(int port, PsxNetPad* out, bool neutral_buttons, bool want_sticks);

// Player 1's pad record for this frame as the pad path resolves it (the
// local devices, the mod controller source and policy, the touch gamepad,
// and a mod's pad transform unless left out); 0 when nothing drives the
// port.
int sample_local_pad(PsxNetPad* out, bool with_pad_transform = true);
// The per-frame entry point.
void sample_pad_into_sio(void);
// A scripted button word (the self-check) into the port.
void apply_input_override_to_sio(uint16_t pad_word);
// PSX_HOLD_PADS over what sampling wrote.
void env_pad_hold_apply(void);
// The debug server's injected input (set_input, press, the input route, the
// host layer, stick and pad-type overrides) over what sampling and
// PSX_HOLD_PADS wrote. new_frame: the frame's first application, which
// counts the overrides' frames down; the late re-sample of low-latency
// input passes false and applies the same words again.
void debug_pad_override_apply(bool new_frame);
// Pad shortcut `which` (0 rewind, 1 save-state menu, 2 fast-forward held,
// 3 fast-forward toggle) bound to `binding` is held now.
bool hotkey_shortcut_down(int which, int binding);
// PSX_FAST_FORWARD_SPEED: 2..16, or -1 for unlimited (default 4).
int manual_fast_forward_multiplier(void);
// Hands queued finger events to the touch gamepad.
void drain_touch_pad_events(void);

extern "C" {
// A mod's read of the local sticks (port 0): 1 when they were read.
int psx_mod_read_local_pad_sticks(uint32_t port, uint8_t* bytes);
}
