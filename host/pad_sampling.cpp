/*
 * Turns keyboard, gamepad, mouse, touch and mod input into one pad state per frame and hands it to
 * the emulated SIO port. sample_pad_into_sio starts the normal path: sample_local_pad gives
 * pad_ext_resolve a table of callbacks, and the host's own devices are read through
 * capture_pad_slot_view. Button words are active-low throughout, so sources are merged with AND
 * and 0xFFFF means nothing pressed; sticks are bytes ordered lx, ly, rx, ry with 0x80 as centre.
 * The player slot is g_players[0], whatever port is asked for. The override functions write
 * straight to the SIO, so they take effect only when called after the sampling.
 */
#include "host/pad_sampling.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "devices/sio.h"
#include "diag/debug_hooks.h"
#include "diag/latency_ring.h"
#include "host/host_events.h"
#include "host/host_settings.h"
#include "host/keybinds.h"
#include "host/local_mouse_policy.h"
#include "host/mod_owned.h"
#include "host/pad_ext.h"
#include "host/player_devices.h"
#include "host/sdl/sdl_adapter.h"
#include "host/startup_state.h"
#include "host/touch_pad.h"
#include "state/psx_rewind.h"
#include "state/psx_selfcheck.h"
#include "support/text_trim.h"

namespace {

// Gamepad button index of Back, the modifier held for shortcuts that may not fire on their own.
constexpr int kBack = 4;

// Gamepads that any-device input opened, by instance id; they stay open.
std::unordered_map<uint32_t, sdl::Gamepad*> s_any_pads;

// A deadzone of 0 or less means the slot has none of its own, so the global one applies.
int dz_or_default(int dz) { return dz > 0 ? dz : controller_deadzone; }

// The axis tests are strict: with dz 8000 a reading of 8000 is still inactive and 8001 is active.
// An unbound or unknown kind counts as inactive.
bool source_active(sdl::Gamepad* pad, const ControllerSource& s, int dz) {
  switch (s.kind) {
    case ControllerSource::Button: return sdl::GetGamepadButton(pad, s.index);
    case ControllerSource::AxisPositive: return sdl::GetGamepadAxis(pad, s.index) > dz;
    case ControllerSource::AxisNegative: return sdl::GetGamepadAxis(pad, s.index) < -dz;
    default: return false;
  }
}

bool any_source_active(sdl::Gamepad* pad, const PsxButtonMap& in, int dz) {
  for (const ControllerSource& s : in.sources) {
    if (source_active(pad, s, dz)) return true;
  }
  return false;
}

const bool* keyboard(void) { return sdl::GetKeyboardState(nullptr); }

// The policy governs port 0 alone; other ports keep the mode they were configured with.
bool policy_installed(int port) { return port == 0 && g_mod_controller_policy.callback != nullptr; }

// True when a multitap is in use and its analog option is off; the pad must then be presented as
// digital whatever the slot, the mode override or the policy asks for.
bool analog_blocked_by_multitap(void) { return sio_pad_on_multitap() != 0 && sio_get_multitap_analog() == 0; }

// Every connected gamepad with its GUID text, opened when needed.
template <typename Fn>
void for_each_gamepad(Fn fn) {
  // Gamepads unplugged since the last walk are closed and forgotten.
  for (auto it = s_any_pads.begin(); it != s_any_pads.end();) {
    // A null entry is left in place here: it marks a gamepad that failed to open, and the walk
    // below tries it again.
    if (it->second != nullptr && !sdl::GamepadConnected(it->second)) {
      sdl::CloseGamepad(it->second);
      it = s_any_pads.erase(it);
    } else {
      ++it;
    }
  }
  // The count returned may exceed the array, so the loop is bounded by both n and 64; devices past
  // the 64th are ignored.
  uint32_t ids[64];
  const int n = sdl::GetJoysticks(ids, 64);
  for (int i = 0; i < n && i < 64; ++i) {
    const uint32_t id = ids[i];
    if (id == 0 || !sdl::IsGamepad(id)) continue;
    // The reference points into the map, so a successful open is stored at once and later walks
    // reuse the handle. A failed open leaves null behind and is retried on the next walk.
    sdl::Gamepad*& pad = s_any_pads[id];
    if (pad == nullptr) pad = sdl::OpenGamepad(id);
    if (pad == nullptr) continue;
    // Only the GUID is filled in; callbacks pass this temporary slot to controller_map_for to get
    // the mapping for this gamepad instead of the player's.
    PlayerInput temp;
    sdl::GetJoystickGUIDForID(id, temp.guid, sizeof temp.guid);
    fn(pad, temp);
  }
}

// Measures the left stick's distance from the centre, not each axis by itself. The squares are
// taken in double: two axes at -32768 sum to 2147483648, one more than a 32-bit int holds.
bool stick_outside(sdl::Gamepad* pad, int dz) {
  const double x = sdl::GetGamepadAxis(pad, 0), y = sdl::GetGamepadAxis(pad, 1);
  return std::sqrt(x * x + y * y) > dz;
}

// True when left stick inputs 16 to 19 each have exactly one source, on the expected half of axis
// 0 or 1. Only then can pad_sticks_for pass the raw axes through; one extra or moved source makes
// it treat the directions as on/off.
bool stock_left_stick(const PsxButtonMap* map) {
  const struct {
    int input;
    uint32_t kind;
    int axis;
  } kStock[4] = {{16, 3, 1}, {17, 2, 1}, {18, 3, 0}, {19, 2, 0}};
  for (const auto& s : kStock) {
    const auto& src = map[s.input].sources;
    if (src.size() != 1 || src[0].kind != s.kind || src[0].index != s.axis) return false;
  }
  return true;
}

void print_invalid_mode(uint32_t result, int player) {
  std::fprintf(stderr, "velkarion: mod controller policy returned invalid mode %u (player %u)\n", result,
               static_cast<unsigned>(player));
}

// Mode 1 is analog and 2 digital. The multitap block is applied here, ahead of the slot's own
// setting.
int port_mode(const PlayerInput& slot) { return analog_blocked_by_multitap() ? 2 : slot.pad_mode; }

// ---- The host callbacks of the external pad pipeline ------------------------

int pad_ext_guard_active(void*) { return savestate_input_guard_active(); }

int pad_ext_capture_local(void*, int port, PsxNetPad* out, int guard) {
  return capture_pad_slot_view(port, out, guard != 0, false);
}

int pad_ext_source_sample(void*, int port, PSXModControllerState* state, int* released) {
  return mod_controller_source_sample(static_cast<uint32_t>(port), state, released);
}

// Builds the single neutral frame after a mod source goes away. The pad stays valid, and its type
// comes from the policy's initial mode when one is installed, because the policy callback is not
// run here. The connection state returns to what the host devices justify, so the port is
// disconnected if neither a device nor any-device input drives it.
void pad_ext_source_release(void*, int port, PsxNetPad* out) {
  const PlayerInput& slot = g_players[0];
  const int mode = port_mode(slot);
  const int presented = policy_installed(port) ? g_mod_controller_policy.initial_mode : mode;
  sio_set_pad_connected(port, slot.device_kind != 0 || (dev_any_input_enabled() != 0 && port == 0) ? 1 : 0);
  sio_set_pad_config_capable(port, policy_installed(port) ? g_mod_controller_policy.config_capable
                                                          : (mode != 2 || slot.wheel) ? 1 : 0);
  *out = PsxNetPad{0xFFFF, 0x80, 0x80, 0x80, 0x80, static_cast<uint8_t>(presented == 1 ? 1 : 0), 1};
}

// Turns a mod source's state into a pad. out->buttons must already be filled by the caller: it is
// read for the policy call but not copied from state.
void pad_ext_source_resolve(void*, int port, const PSXModControllerState* state, int guard, PsxNetPad* out) {
  const PlayerInput& slot = g_players[0];
  out->lx = static_cast<uint8_t>(state->lx);
  out->ly = static_cast<uint8_t>(state->ly);
  out->rx = static_cast<uint8_t>(state->rx);
  out->ry = static_cast<uint8_t>(state->ry);
  out->valid = 1;
  const bool blocked = analog_blocked_by_multitap();
  int mode = port_mode(slot);
  // Order matters: the override beats the slot's mode but not the multitap block, and a source
  // that reports digital beats the override on the next line.
  if (g_mod_controller_mode_override >= 0 && !blocked) mode = g_mod_controller_mode_override;
  if (state->analog == 0) mode = 2;
  const PadSources sources{static_cast<uint8_t>(slot.device_kind != 0), 1,
                           static_cast<uint8_t>(dev_any_input_enabled() != 0 && port == 0)};
  const uint8_t sticks[4] = {out->lx, out->ly, out->rx, out->ry};
  const int resolved = controller_policy_resolve_mode(port, port + 1, mode, sources, slot, out->buttons, sticks);
  // Checked again after the policy, which may answer 1 even though it was given mode 2. A digital
  // pad has no sticks, so they are centred along with the type.
  if (state->analog == 0 || blocked || resolved != 1) {
    out->type = 0;
    out->lx = out->ly = out->rx = out->ry = 0x80;
  } else {
    out->type = 1;
  }
  // The guard blanks the input only after the type is settled, so the game sees an idle pad of the
  // same type and not a change of controller.
  if (guard != 0) {
    out->buttons = 0xFFFF;
    out->lx = out->ly = out->rx = out->ry = 0x80;
  }
  sio_set_pad_connected(port, 1);
  sio_set_pad_config_capable(port, policy_installed(port) ? g_mod_controller_policy.config_capable : mode != 2);
}

void pad_ext_mouse_reset(void*) { psx_local_mouse_reset(); }

void pad_ext_mouse_fold(void*, int valid, int type, uint16_t buttons, uint8_t* rx, uint8_t* ry) {
  psx_local_mouse_pad(valid != 0, type != 0, buttons, rx, ry);
}

// Scales 0..32767 to 0..255, rounding to nearest by adding half the divisor: 64 gives 0, 65 gives
// 1 and 16384 gives 128. Negative readings count as released.
uint32_t trigger_byte(int v) {
  if (v <= 0) return 0;
  if (v >= 32767) return 255;
  return (static_cast<uint32_t>(v) * 255u + 16383u) / 32767u;
}

// Reports trigger pressure only for a real gamepad in the player's slot. The flag bits let a
// transform tell a trigger at rest from a gamepad without that axis, since both read 0.
void pad_ext_host_extras(void*, int port, uint32_t* flags, uint32_t* lt, uint32_t* rt) {
  *flags = *lt = *rt = 0;
  const PlayerInput& slot = g_players[0];
  if (port != 0 || slot.device_kind != 2 || slot.gamepad == nullptr) return;
  *flags = 1;
  if (sdl::GamepadHasAxis(slot.gamepad, 4)) {
    *flags |= 2;
    *lt = trigger_byte(sdl::GetGamepadAxis(slot.gamepad, 4));
  }
  if (sdl::GamepadHasAxis(slot.gamepad, 5)) {
    *flags |= 4;
    *rt = trigger_byte(sdl::GetGamepadAxis(slot.gamepad, 5));
  }
}

int pad_ext_pad_transform(void*, int port, const PSXModPadFrame* frame, const PSXModPadOutput* def,
                          PSXModPadOutput* out) {
  return mod_pad_transform_run(static_cast<uint32_t>(port), frame, def, out);
}

// Samples the host's own devices without the guard and with sticks requested, so stick positions
// are delivered even while the pad is in digital mode.
int pad_ext_host_pad(void*, int port, uint16_t* buttons, uint8_t sticks[4]) {
  if (port != 0) return 0;
  PsxNetPad temp{};
  if (capture_pad_slot_view(0, &temp, false, true) == 0) return 0;
  *buttons = temp.buttons;
  sticks[0] = temp.lx;
  sticks[1] = temp.ly;
  sticks[2] = temp.rx;
  sticks[3] = temp.ry;
  return 1;
}

bool env_on_word(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return false;
  std::string t = trim_copy(v);
  // The cast to unsigned char is required: tolower is undefined for negative values other than
  // EOF, which a plain char above 0x7F can be.
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t == "1" || t == "true" || t == "yes" || t == "on";
}

}  // namespace

// Builds the active-low word from the 24 inputs of a map; an input is pressed when at least one of
// its sources is active. With analog set, stick movement must not also press buttons, so stick
// axes are skipped and digital_mask is left alone. claimed is a bit mask of gamepad buttons to
// withhold from the game. A null gamepad or map reads as nothing pressed.
uint16_t controller_pad_buttons(const PsxButtonMap* map, sdl::Gamepad* gamepad, bool analog, int deadzone,
                                uint32_t claimed) {
  if (gamepad == nullptr || map == nullptr) return 0xFFFF;
  const int dz = dz_or_default(deadzone);
  uint16_t word = 0xFFFF;
  for (int i = 0; i < 24; ++i) {
    bool active = false;
    for (const ControllerSource& s : map[i].sources) {
      // Axes 0 to 3 are the two sticks. Higher axes, the triggers, still press their buttons in
      // analog mode.
      if (analog && s.kind != ControllerSource::Button && s.index >= 0 && s.index <= 3) continue;
      // Only this source is dropped; another source bound to the same input can still press it.
      if (s.kind == ControllerSource::Button && s.index >= 0 && s.index < 32 && (claimed & (1u << s.index)) != 0)
        continue;
      if (source_active(gamepad, s, dz)) {
        active = true;
        break;
      }
    }
    if (!active) continue;
    word = static_cast<uint16_t>(word & ~map[i].mask);
    if (!analog) word = static_cast<uint16_t>(word & ~map[i].digital_mask);
  }
  return word;
}

// Claimed buttons and the extra keyboard apply to player 1 only. AND adds the keyboard's presses
// to the gamepad's: 0xFFFE with 0xFFF7 gives 0xFFF6, both buttons held.
uint16_t pad_buttons_for(const PlayerInput& slot, int player, bool analog) {
  if (slot.device_kind == 2) {
    uint16_t word = controller_pad_buttons(controller_map_for(slot), slot.gamepad, analog, slot.deadzone,
                                           player == 1 ? g_p1_claimed_buttons : 0u);
    if (player == 1 && g_p1_keyboard_too) word = static_cast<uint16_t>(word & psx_keybinds_pad_word(keyboard(), 1));
    return word;
  }
  if (slot.device_kind == 1) return psx_keybinds_pad_word(keyboard(), player);
  return 0xFFFF;
}

// Fills the sticks from the slot's device and leaves them centred when there is none. Each gamepad
// stick is handled separately, so remapping one keeps the other proportional.
void pad_sticks_for(const PlayerInput& slot, int player, uint8_t sticks[4]) {
  sticks[0] = sticks[1] = sticks[2] = sticks[3] = 0x80;
  if (slot.device_kind == 2 && slot.gamepad != nullptr) {
    const PsxButtonMap* map = controller_map_for(slot);
    const int dz = dz_or_default(slot.deadzone);
    if (stock_left_stick(map)) {
      psx_stick_to_dualshock(sdl::GetGamepadAxis(slot.gamepad, 0), sdl::GetGamepadAxis(slot.gamepad, 1), dz,
                             controller_anti_deadzone, &sticks[0], &sticks[1]);
    } else {
      // Remapped directions have no magnitude, so they push the stick fully. With opposite
      // directions held, the later test wins: right over left and down over up.
      if (any_source_active(slot.gamepad, map[18], dz)) sticks[0] = 0x00;
      if (any_source_active(slot.gamepad, map[19], dz)) sticks[0] = 0xFF;
      if (any_source_active(slot.gamepad, map[16], dz)) sticks[1] = 0x00;
      if (any_source_active(slot.gamepad, map[17], dz)) sticks[1] = 0xFF;
    }
    // The right stick: read raw when its four directions are on axes 2 and
    // 3 as shipped, else from its sources.
    bool stock_right = true;
    const struct {
      int input;
      uint32_t kind;
      int axis;
    } kStockRight[4] = {{20, 3, 3}, {21, 2, 3}, {22, 3, 2}, {23, 2, 2}};
    for (const auto& s : kStockRight) {
      const auto& src = map[s.input].sources;
      if (src.size() != 1 || src[0].kind != s.kind || src[0].index != s.axis) stock_right = false;
    }
    if (stock_right) {
      psx_stick_to_dualshock(sdl::GetGamepadAxis(slot.gamepad, 2), sdl::GetGamepadAxis(slot.gamepad, 3), dz,
                             controller_anti_deadzone, &sticks[2], &sticks[3]);
    } else {
      if (any_source_active(slot.gamepad, map[22], dz)) sticks[2] = 0x00;
      if (any_source_active(slot.gamepad, map[23], dz)) sticks[2] = 0xFF;
      if (any_source_active(slot.gamepad, map[20], dz)) sticks[3] = 0x00;
      if (any_source_active(slot.gamepad, map[21], dz)) sticks[3] = 0xFF;
    }
  } else if (slot.device_kind == 1) {
    psx_keybinds_sticks(keyboard(), player, sticks);
  }
}

// Converts one stick to two bytes with a circular deadzone, stretching the remaining travel over
// the full range. With x 20000, y 0, deadzone 8000 and no anti-deadzone, t is 12000/24767, the
// scaled x about 15876, and the result 62 + 128 = 190. An anti-deadzone of 4000 starts the output
// at that level, which raises the same reading to 198.
void psx_stick_to_dualshock(int x, int y, int deadzone, int anti_deadzone, uint8_t* out_x, uint8_t* out_y) {
  *out_x = *out_y = 0x80;
  const int anti = anti_deadzone < 0 ? 0 : anti_deadzone > 32767 ? 32767 : anti_deadzone;
  // A deadzone this large would make the divisor 32767 - dz zero or negative, so the stick just
  // stays centred.
  if (deadzone >= 32767) return;
  const int dz = deadzone < 0 ? 0 : deadzone;
  const double m = std::sqrt(double(x) * x + double(y) * y);
  // A stick exactly on the deadzone edge is still centred. Past this line m is above zero, which
  // the division by m below relies on.
  if (m <= dz || m == 0.0) return;
  // Diagonals can reach an m of about 46340, so it is capped for t. The scale still divides by the
  // real m, which keeps the direction and holds the output to a circle: x and y both at 32767 give
  // 218 each, not 255.
  double t = (std::min(m, 32767.0) - dz) / (32767.0 - dz);
  t = t < 0.0 ? 0.0 : t > 1.0 ? 1.0 : t;
  const double scale = ((32767.0 - anti) * t + anti) / m;
  auto to_byte = [&](int v) {
    // floor, not truncation, gives each byte an equal span of 256 and maps the ends exactly:
    // -32768 becomes 0 and 32767 becomes 255. Without the clamp on the next line the cast could
    // wrap.
    double s = std::round(v * scale);  // halves away from zero
    s = s < -32768.0 ? -32768.0 : s > 32767.0 ? 32767.0 : s;
    return static_cast<uint8_t>(static_cast<int>(std::floor(s / 256.0)) + 128);
  };
  *out_x = to_byte(x);
  *out_y = to_byte(y);
}

// The environment is read on the first call only; later changes to PSX_DEV_INPUT have no effect in
// the running process.
int dev_any_input_enabled(void) {
  static int cached = -1;
  if (cached < 0) cached = env_on_word("PSX_DEV_INPUT") ? 1 : 0;
  return cached;
}

// Overwrites a stick only when a gamepad has it off centre, so an idle gamepad leaves the caller's
// values in place. If several are moved, the last one in the walk wins.
void dev_any_controller_sticks(uint8_t sticks[4]) {
  for_each_gamepad([&](sdl::Gamepad* pad, const PlayerInput&) {
    uint8_t x = 0x80, y = 0x80;
    psx_stick_to_dualshock(sdl::GetGamepadAxis(pad, 0), sdl::GetGamepadAxis(pad, 1), controller_deadzone,
                           controller_anti_deadzone, &x, &y);
    if (x != 0x80 || y != 0x80) {
      sticks[0] = x;
      sticks[1] = y;
    }
    x = y = 0x80;
    psx_stick_to_dualshock(sdl::GetGamepadAxis(pad, 2), sdl::GetGamepadAxis(pad, 3), controller_deadzone,
                           controller_anti_deadzone, &x, &y);
    if (x != 0x80 || y != 0x80) {
      sticks[2] = x;
      sticks[3] = y;
    }
  });
}

// Lets the mod's policy choose between mode 1 and 2 from the current input. Without a policy the
// mode comes back unchanged, and an answer other than 1 or 2 is logged and replaced by the mode
// passed in.
int controller_policy_resolve_mode(int port, int player, int mode, const PadSources& sources, const PlayerInput& slot,
                                   uint16_t buttons, const uint8_t sticks[4]) {
  if (!policy_installed(port)) return mode;
  PSXModControllerPolicyInput in{};
  in.struct_size = 48;
  in.player = static_cast<uint32_t>(player);
  in.port = static_cast<uint32_t>(port);
  // The policy knows two modes only, so whatever is not 2 is shown to it as 1.
  in.default_mode = in.mode = mode == 2 ? 2u : 1u;
  in.buttons = buttons;
  in.lx = sticks[0];
  in.ly = sticks[1];
  in.rx = sticks[2];
  in.ry = sticks[3];
  const bool own_pad = sources.gamepad != 0 && slot.device_kind == 2 && slot.gamepad != nullptr;
  if (own_pad && stick_outside(slot.gamepad, dz_or_default(slot.deadzone))) in.stick_active = 1;
  // The other gamepads are searched only if the player's own did not already answer; the d-pad
  // check below follows the same order and tries the keyboard last.
  if (in.stick_active == 0 && sources.any_device != 0) {
    for_each_gamepad([&](sdl::Gamepad* pad, const PlayerInput&) {
      if (in.stick_active == 0 && stick_outside(pad, controller_deadzone)) in.stick_active = 1;
    });
  }
  // The four d-pad bits of the active-low word; a result other than 0xF0 means a direction is
  // held, as when up clears 0x10 and leaves 0xE0. The words are read in analog mode so that a
  // moved stick does not count as the d-pad, and with no claimed buttons.
  constexpr uint16_t kDpad = 0x10 | 0x20 | 0x40 | 0x80;
  if (own_pad &&
      (controller_pad_buttons(controller_map_for(slot), slot.gamepad, true, slot.deadzone, 0) & kDpad) != kDpad)
    in.dpad_active = 1;
  if (in.dpad_active == 0 && sources.any_device != 0) {
    for_each_gamepad([&](sdl::Gamepad* pad, const PlayerInput& temp) {
      if (in.dpad_active == 0 &&
          (controller_pad_buttons(controller_map_for(temp), pad, true, controller_deadzone, 0) & kDpad) != kDpad)
        in.dpad_active = 1;
    });
  }
  if (in.dpad_active == 0 && sources.keyboard != 0 && psx_keybinds_dpad_active(keyboard(), player) != 0)
    in.dpad_active = 1;
  const int result = g_mod_controller_policy.callback(&in);
  if (result == 1 || result == 2) return result;
  print_invalid_mode(static_cast<uint32_t>(result), player);
  return mode;
}

// Samples the host devices into a pad. Buttons are read twice: once as analog to give the policy
// something to judge, then again in the resolved mode, because that mode decides whether stick
// directions press buttons. neutral_buttons gives an idle pad of the right type, and want_sticks
// delivers sticks even to a digital pad. A return of 0 means nothing drives the port, and out is
// then neutral and not valid.
int capture_pad_slot_view(int port, PsxNetPad* out, bool neutral_buttons, bool want_sticks) {
  if (out == nullptr) return 0;
  *out = PsxNetPad{0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 0};
  const PlayerInput& slot = g_players[0];
  const bool any = dev_any_input_enabled() != 0 && port == 0;
  if (!any && slot.device_kind == 0) return 0;
  const PadSources sources{static_cast<uint8_t>(slot.device_kind != 0), 1, static_cast<uint8_t>(any)};
  const int player = port + 1;
  const int mode = port_mode(slot);
  uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
  // The policy needs real stick values even when the mode is digital; they are centred again
  // further down if the pad stays digital.
  if (mode == 1 || slot.wheel || want_sticks || policy_installed(port)) pad_sticks_for(slot, player, sticks);
  const uint16_t preliminary = slot.device_kind != 0 ? pad_buttons_for(slot, player, true) : 0xFFFF;
  const int resolved = controller_policy_resolve_mode(port, player, mode, sources, slot, preliminary, sticks);
  // A wheel keeps type 2 whatever the policy answers.
  const uint8_t type = slot.wheel ? 2 : resolved == 1 ? 1 : 0;
  // This return comes after the policy call so the reported type stays current while the input is
  // held back.
  if (neutral_buttons) {
    *out = PsxNetPad{0xFFFF, 0x80, 0x80, 0x80, 0x80, type, 1};
    return 1;
  }
  const bool analog_sampling = slot.wheel || want_sticks || resolved == 1;
  uint16_t buttons = slot.device_kind != 0 ? pad_buttons_for(slot, player, analog_sampling) : 0xFFFF;
  // The keyboard bindings press together with a gamepad slot too. For a keyboard slot this ANDs in
  // the same word again, which changes nothing.
  buttons = static_cast<uint16_t>(buttons & psx_keybinds_pad_word(keyboard(), player));
  if (any) {
    for_each_gamepad([&](sdl::Gamepad* pad, const PlayerInput& temp) {
      buttons = static_cast<uint16_t>(
          buttons & controller_pad_buttons(controller_map_for(temp), pad, analog_sampling, controller_deadzone, 0));
    });
  }
  // Later steps build on earlier ones: the keyboard gets the sticks already filled from the
  // device, and an off-centre gamepad then replaces them.
  if (want_sticks || resolved == 1) {
    psx_keybinds_sticks(keyboard(), player, sticks);
    if (any) dev_any_controller_sticks(sticks);
  } else if (!slot.wheel) {
    sticks[0] = sticks[1] = sticks[2] = sticks[3] = 0x80;
  }
  *out = PsxNetPad{buttons, sticks[0], sticks[1], sticks[2], sticks[3], type, 1};
  return 1;
}

// Feeds an injected button word to port 0 in place of device input. The sticks are derived from
// the word's d-pad bits, so an analog pad moves as well.
void apply_input_override_to_sio(uint16_t word) {
  const PlayerInput& slot = g_players[0];
  sio_set_pad_state_slot(0, word);
  int mode = slot.device_kind == 0 && dev_any_input_enabled() != 0 ? 1 : slot.pad_mode;
  // The policy input is built by hand here because controller_policy_resolve_mode would read the
  // real devices. stick_active stays 0 and the sticks are sent centred, so only the word can sway
  // the policy.
  if (policy_installed(0)) {
    PSXModControllerPolicyInput in{};
    in.struct_size = 48;
    in.player = 1;
    in.port = 0;
    in.default_mode = in.mode = mode == 2 ? 2u : 1u;
    in.dpad_active = (word & 0xF0u) != 0xF0u ? 1 : 0;
    in.buttons = word;
    in.lx = in.ly = in.rx = in.ry = 128;
    const int result = g_mod_controller_policy.callback(&in);
    if (result == 1 || result == 2) {
      mode = result;
    } else {
      print_invalid_mode(static_cast<uint32_t>(result), 1);
    }
  }
  uint8_t lx = 0x80, ly = 0x80;
  if (mode == 1) {
    // Bits 0x20 and 0x80 are right and left, 0x40 and 0x10 are down and up. Word 0xFFCF holds up
    // and right, giving lx 0xFF and ly 0x00. Right beats left and down beats up when both are
    // held.
    lx = (word & 0x0020u) == 0 ? 0xFF : (word & 0x0080u) == 0 ? 0x00 : 0x80;
    ly = (word & 0x0040u) == 0 ? 0xFF : (word & 0x0010u) == 0 ? 0x00 : 0x80;
  }
  sio_set_pad_sticks(0, lx, ly, 0x80, 0x80);
  const int type = slot.wheel ? 2 : mode == 1 ? 1 : 0;
  sio_request_pad_type(0, type);
  psx_selfcheck_note_pad(0, word, lx, ly, 0x80, 0x80, static_cast<uint8_t>(type));
}

// Resolves port 0 through the external pipeline. Passing false leaves the transform callback null,
// so the mod's pad transform is not run. On failure the touch buttons are not applied either.
int sample_local_pad(PsxNetPad* out, bool with_pad_transform) {
  const PadExtCallbacks cb = {nullptr,
                              pad_ext_guard_active,
                              pad_ext_capture_local,
                              pad_ext_source_sample,
                              pad_ext_source_release,
                              pad_ext_source_resolve,
                              pad_ext_mouse_reset,
                              pad_ext_mouse_fold,
                              pad_ext_host_extras,
                              with_pad_transform ? pad_ext_pad_transform : nullptr,
                              pad_ext_host_pad};
  if (pad_ext_resolve(&cb, 0, out) == 0) return 0;
  // The touch gamepad's held bits are pressed (cleared) in the active-low word.
  out->buttons = static_cast<uint16_t>(out->buttons & ~touch_pad_psx_buttons());
  return 1;
}

// Runs one frame of sampling for port 0. A selfcheck override replaces the devices entirely, and
// the mouse is reset so that its movement is not carried past the overridden frame. When nothing
// drives the port, the SIO keeps its earlier state.
void sample_pad_into_sio(void) {
  PsxNetPad mash{0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 0};
  if (psx_selfcheck_mash_override(&mash)) {
    psx_local_mouse_reset();
    apply_input_override_to_sio(mash.buttons);
    return;
  }
  const bool consumer = psx_start_consumer_enabled() != 0;
  const uint32_t frame = consumer ? psx_start_consumer_offline_frame() : 0;
  PsxNetPad result{};
  if (sample_local_pad(&result) == 0) return;
  psx_pad_apply_to_sio(0, &result);
  psx_selfcheck_note_pad(0, result.buttons, result.lx, result.ly, result.rx, result.ry, result.type);
  if (consumer) psx_start_consumer_note(0, frame, result.buttons);
  // Logs the Start button (bit 0x0008, clear when held) at three stages: the raw device, the
  // resolved pad and the SIO. The last is read back, so this must follow psx_pad_apply_to_sio.
  if (psx_start_bisect_enabled() != 0) {
    const PlayerInput& slot = g_players[0];
    int host_start = 0;
    if (slot.device_kind == 1) {
      host_start = (psx_keybinds_pad_word(keyboard(), 1) & 0x0008u) == 0 ? 1 : 0;
    } else if (slot.device_kind == 2 && slot.gamepad != nullptr) {
      host_start = sdl::GetGamepadButton(slot.gamepad, 6) ? 1 : 0;
    }
    const int resolved = (result.buttons & 0x0008u) == 0 ? 1 : 0;
    const int port = (sio_get_pad_buttons_slot(0) & 0x0008u) == 0 ? 1 : 0;
    psx_start_bisect_log("offline", frame, host_start, resolved, resolved, port, 1, 0, 0);
  }
}

// Holds fixed button words on one or two ports, given as hexadecimal in PSX_HOLD_PADS. "fff7" sets
// port 0 only; "fff7,fffe" also connects port 1 and sets it. The variable is parsed once, but the
// words are written on each call, replacing what was sampled.
void env_pad_hold_apply(void) {
  static int count = -1;
  static uint16_t words[2] = {0xFFFF, 0xFFFF};
  if (count < 0) {
    count = 0;
    const char* v = std::getenv("PSX_HOLD_PADS");
    unsigned a = 0xFFFF, b = 0xFFFF;
    if (v != nullptr) {
      const int n = std::sscanf(v, "%x,%x", &a, &b);
      // sscanf returns -1 for an empty string. Turning that into 0 matters, since a negative count
      // means not parsed yet and would cause a new parse on each call.
      count = n > 0 ? n : 0;
      words[0] = static_cast<uint16_t>(a);
      words[1] = static_cast<uint16_t>(b);
    }
    if (count > 0) std::printf("velkarion: PSX_HOLD_PADS %d port(s)\n", count);
  }
  if (count <= 0) return;
  sio_set_pad_state_slot(0, words[0]);
  if (count > 1) {
    sio_set_pad_connected(1, 1);
    sio_set_pad_state_slot(1, words[1]);
  }
}

// Applies the debug overrides in layers, so the order counts: the host pad merges with the sample,
// then the injected values replace the result. With new_frame false the words kept from the last
// frame's read are written again. A negative word or type means no override.
void debug_pad_override_apply(bool new_frame) {
  // The button words are read once a frame: each read counts a frame of a
  // limited override and a step of the route.
  static int word = -1, word_p2 = -1;
  if (new_frame) {
    word = debug_server_get_input_override();
    word_p2 = debug_server_get_input_override_port2();
  }
  // The host layer stands for the player's own pad: its buttons press
  // together with what was sampled, its sticks replace the sampled ones.
  uint16_t host_buttons = 0xFFFF;
  uint8_t host_axes[4] = {0x80, 0x80, 0x80, 0x80};
  if (debug_server_get_host_pad(&host_buttons, host_axes, nullptr, nullptr) != 0) {
    sio_set_pad_state_slot(0, static_cast<uint16_t>(sio_get_pad_buttons_slot(0) & host_buttons));
    sio_set_pad_sticks(0, host_axes[0], host_axes[1], host_axes[2], host_axes[3]);
  }
  // The injected word and sticks replace the pad's.
  if (word >= 0) sio_set_pad_state_slot(0, static_cast<uint16_t>(word));
  uint8_t axes[4];
  if (debug_server_get_axis_override(axes) != 0) sio_set_pad_sticks(0, axes[0], axes[1], axes[2], axes[3]);
  const int type = debug_server_get_pad_type_override();
  if (type >= 0) sio_request_pad_type(0, static_cast<uint8_t>(type));
  if (word_p2 >= 0) {
    sio_set_pad_connected(1, 1);
    sio_set_pad_state_slot(1, static_cast<uint16_t>(word_p2));
  }
}

// Tells whether a shortcut's binding is held on the player's gamepad. 1 to 26 is button binding -
// 1 and 100 to 111 a half axis, both needing Back held as well; above 1000, the excess is a mask
// of buttons held together. Binding 1080 has mask 80, bits 4 and 6, so Back and button 6. 0 is
// unbound.
bool hotkey_shortcut_down(int which, int binding) {
  sdl::Gamepad* pad = g_players[0].gamepad;
  if (binding == 0 || pad == nullptr) return false;
  bool direct = which >= 0 && which < 32 && (g_direct_shortcut_allowed & (1u << which)) != 0;
  // Shortcut 0 may go without Back only while rewind is enabled and not blocked for the title.
  if (direct && which == 0) direct = g_rewind_enabled != 0 && psx_rewind_title_blocked() == 0;
  if (binding >= 1 && binding <= 999) {
    if (!sdl::GetGamepadButton(pad, kBack)) return false;
    if (binding >= 100 && binding <= 111) {
      // Even numbers are the negative half and odd the positive: 103 gives axis 1 and needs a
      // value above 16000. The threshold is fixed and ignores the player's deadzone.
      const int axis = (binding - 100) / 2;
      const int v = sdl::GetGamepadAxis(pad, axis);
      return (binding % 2) == 1 ? v > 16000 : v < -16000;
    }
    if (binding >= 1 && binding <= 26) return sdl::GetGamepadButton(pad, binding - 1);
    return false;
  }
  if (binding > 1000) {
    const uint32_t mask = static_cast<uint32_t>(binding - 1000);
    // mask & (mask - 1) is zero for a single bit. One button alone is easily pressed during play,
    // so it needs Back unless the shortcut is allowed directly; a chord of two or more does not.
    if (!direct && (mask & (mask - 1)) == 0 && !sdl::GetGamepadButton(pad, kBack)) return false;
    for (int b = 0; b < 32; ++b) {
      if ((mask & (1u << b)) == 0) continue;
      // Button indices end at 25, so a mask with a higher bit set cannot match.
      if (b > 25 || !sdl::GetGamepadButton(pad, b)) return false;
    }
    return true;
  }
  return false;
}

// Returns 2 to 16, or -1 for "max", "MAX" or "0". Other values fall back to 4, so "1" and "17"
// both give 4, while "8x" gives 8 because reading stops at the first non-digit. A cached value of
// 0 means not read yet.
int manual_fast_forward_multiplier(void) {
  static int cached = 0;
  if (cached != 0) return cached;
  const char* v = std::getenv("PSX_FAST_FORWARD_SPEED");
  if (v == nullptr || v[0] == '\0') {
    cached = 4;
  } else if (std::strcmp(v, "max") == 0 || std::strcmp(v, "MAX") == 0 || std::strcmp(v, "0") == 0) {
    cached = -1;
  } else {
    // Decimal from the start: leading white space and a sign allowed, no
    // digits read as 0, saturating so a long number never overflows.
    const char* p = v;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    long n = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
      // Growth stops once n reaches 1000000, so n stays below 10000000, while the remaining digits
      // are still consumed.
      if (n < 1000000) n = n * 10 + (*p - '0');
      ++p;
    }
    if (neg) n = -n;
    cached = n >= 2 && n <= 16 ? static_cast<int>(n) : 4;
  }
  return cached;
}

// Handles finger events ahead of the regular event loop to shorten touch delay. When the touch pad
// takes no touches, the queue is left alone. Only presses the touch pad accepted are traced.
void drain_touch_pad_events(void) {
  if (!touch_pad_takes_touches()) return;
  sdl::Event e;
  while (sdl::PeepFingerEvents(&e, 1) == 1) {
    if (touch_pad_event(&e) && e.type == sdl::EVENT_FINGER_DOWN) {
      const uint64_t now = sdl::GetTicksNS();
      // The times are unsigned, so an event stamped later than now would wrap to a huge delay; it
      // is recorded as 0 instead.
      input_trace_touch(now > e.timestamp ? now - e.timestamp : 0);
    }
  }
}

// Gives a mod the local sticks of port 0. The bytes are centred before the other checks, so a
// non-null buffer is filled even when 0 is returned. Local sticks are refused during netplay and
// resimulation, where unsynchronised input could make the peers diverge.
extern "C" int psx_mod_read_local_pad_sticks(uint32_t port, uint8_t* bytes) {
  if (bytes == nullptr) return 0;
  bytes[0] = bytes[1] = bytes[2] = bytes[3] = 0x80;
  if (port != 0 || psx_netplay_active() != 0 || psx_netplay_is_resimulating() != 0) return 0;
  const PlayerInput& slot = g_players[0];
  if (slot.device_kind == 1 || (slot.device_kind == 2 && slot.gamepad != nullptr)) {
    pad_sticks_for(slot, 1, bytes);
    return 1;
  }
  // Reached with no device, or with a gamepad slot whose gamepad is not open; any-device input can
  // still supply the sticks.
  if (dev_any_input_enabled() == 0) return 0;
  psx_keybinds_sticks(keyboard(), 1, bytes);
  dev_any_controller_sticks(bytes);
  return 1;
}
