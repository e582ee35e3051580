// The controller on port 1: the answers to the poll and configuration
// commands that the port's byte exchange (sio.cpp) hands each controller byte
// to, and the setters and getters through which the host drives the
// controller (see sio.h). The protocol's helpers stay in this unit, beside
// the per-byte handler that inlines them.
#include <cstring>
#include <initializer_list>

#include "devices/sio.h"
#include "devices/sio_internal.h"

extern "C" {
int32_t g_pad_legacy_cfg = 0;
int32_t sio_multitap_analog_hack = 0;
}

namespace sio_internal __attribute__((visibility("hidden"))) {

// --- Controller ----------------------------------------------------------------
uint16_t pad_buttons;
uint8_t pad_stick[4];
uint8_t pad_negcon_analog[3];
uint8_t pad_analog, pad_analog_device;
int8_t pad_type_req;
uint8_t pad_supports_config, pad_in_config, analog_mode_locked, pad_connected;
uint8_t pad_rumble_map[6];
uint8_t pad_rumble_small, pad_rumble_large;
int8_t pad_jogcon_last_steering;
uint8_t pad_jogcon_motor_command;
int32_t pad_state;
uint8_t pad_response[8];
uint8_t pad_response_len, pad_response_idx, pad_current_cmd;
int32_t pad_active_logical;
uint64_t s_pad_bytes_in_card_data;

}  // namespace sio_internal

using namespace sio_internal;

namespace {

// --- Controller protocol ------------------------------------------------------------

bool is_negcon(int type) { return type == 3; }

// Applies a type change with its side effects.
void pad_change_type(int type) {
  int old = pad_analog;
  if (type != old) pad_clear_jogcon();
  if (is_negcon(type) != is_negcon(old)) {
    pad_in_config = 0;
    analog_mode_locked = 0;
    std::memset(pad_rumble_map, 0xFF, sizeof pad_rumble_map);
    pad_rumble_small = pad_rumble_large = 0;
  }
  pad_analog = static_cast<uint8_t>(type);
  if (type == 1 || type == 2) pad_analog_device = static_cast<uint8_t>(type);
}

void pad_fill_jogcon_poll(uint8_t id) {
  int16_t steering = static_cast<int16_t>(static_cast<int>(pad_stick[0]) - 128);
  int8_t now = static_cast<int8_t>(steering);
  uint8_t dir = now > pad_jogcon_last_steering ? 1 : now < pad_jogcon_last_steering ? 2 : 0;
  pad_jogcon_last_steering = now;
  uint8_t r[8] = {id,
                  0x5A,
                  static_cast<uint8_t>(pad_buttons & 0xFF),
                  static_cast<uint8_t>(pad_buttons >> 8),
                  static_cast<uint8_t>(steering & 0xFF),
                  static_cast<uint8_t>((steering >> 8) & 0xFF),
                  static_cast<uint8_t>((pad_jogcon_motor_command << 4) | dir),
                  0x00};
  std::memcpy(pad_response, r, 8);
  pad_response_len = 8;
}

void pad_fill_analog_poll(uint8_t id) {
  uint8_t r[8] = {id,
                  0x5A,
                  static_cast<uint8_t>(pad_buttons & 0xFF),
                  static_cast<uint8_t>(pad_buttons >> 8),
                  pad_stick[2],
                  pad_stick[3],
                  pad_stick[0],
                  pad_stick[1]};
  std::memcpy(pad_response, r, 8);
  pad_response_len = 8;
}

void pad_fill_poll() {
  switch (pad_analog) {
    case 3: {
      uint8_t r[8] = {0x23,
                      0x5A,
                      static_cast<uint8_t>(pad_buttons & 0xFF),
                      static_cast<uint8_t>(pad_buttons >> 8),
                      pad_stick[0],
                      pad_negcon_analog[0],
                      pad_negcon_analog[1],
                      pad_negcon_analog[2]};
      std::memcpy(pad_response, r, 8);
      pad_response_len = 8;
      break;
    }
    case 2:
      pad_fill_jogcon_poll(pad_in_config ? 0xF3 : 0xE3);
      break;
    case 1:
      pad_fill_analog_poll(pad_in_config ? 0xF3 : 0x73);
      break;
    default:
      if (pad_in_config) {
        pad_fill_analog_poll(0xF3);
      } else {
        uint8_t r[4] = {0x41, 0x5A, static_cast<uint8_t>(pad_buttons & 0xFF),
                        static_cast<uint8_t>(pad_buttons >> 8)};
        std::memset(pad_response, 0, sizeof pad_response);
        std::memcpy(pad_response, r, 4);
        pad_response_len = 4;
      }
      break;
  }
}

void pad_fill(std::initializer_list<uint8_t> bytes) {
  std::memset(pad_response, 0, sizeof pad_response);
  size_t i = 0;
  for (uint8_t b : bytes) pad_response[i++] = b;
  pad_response_len = 8;
}

// Sets up the answer to a command; false when the command is rejected.
bool pad_setup_command(uint8_t cmd) {
  const bool legacy = g_pad_legacy_cfg != 0;
  const bool cfg = pad_in_config != 0;
  const bool jog = pad_analog == 2;
  if (cmd == 0x42) {
    pad_fill_poll();
    return true;
  }
  if (!pad_supports_config) return false;
  switch (cmd) {
    case 0x43:
      if (legacy || cfg)
        pad_fill({0xF3, 0x5A, 0, 0, 0, 0, 0, 0});
      else
        pad_fill_poll();
      return true;
    case 0x44:
      if (!cfg || legacy) return false;
      pad_fill({0xF3, 0x5A, 0, 0, 0, 0, 0, 0});
      return true;
    case 0x45:
      if (!legacy && !cfg) return false;
      if (jog && cfg && !legacy)
        pad_fill({0xF3, 0x5A, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00});
      else
        pad_fill({0xF3, 0x5A, 0x03, static_cast<uint8_t>(pad_analog != 0 ? 1 : 0), 0x01, 0x02, 0x01,
                  0x00});
      return true;
    case 0x46:
      if (!legacy && !cfg) return false;
      if (jog && cfg && !legacy)
        pad_fill({0xF3, 0x5A, 0, 0, 0, 0, 0, 0});
      else
        pad_fill({0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A});
      return true;
    case 0x47:
      if (!legacy && !cfg) return false;
      pad_fill({0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00});
      return true;
    case 0x4C:
      if (!legacy && !cfg) return false;
      if (jog && cfg && !legacy)
        pad_fill({0xF3, 0x5A, 0, 0, 0, 0, 0, 0});
      else
        pad_fill({0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00});
      return true;
    case 0x4D:
      if (!legacy && !cfg) return false;
      if (legacy)
        pad_fill({0xF3, 0x5A, 0, 0, 0, 0, 0, 0});
      else
        pad_fill({0xF3, 0x5A, pad_rumble_map[0], pad_rumble_map[1], pad_rumble_map[2],
                  pad_rumble_map[3], pad_rumble_map[4], pad_rumble_map[5]});
      return true;
    case 0x4F:
      if (!cfg || legacy) return false;
      pad_fill({0xF3, 0x5A, 0, 0, 0, 0, 0, 0});
      return true;
    default:
      return false;
  }
}

// The host byte sent against answer position pos acts on the controller.
void pad_act_on_host_byte(uint8_t pos, uint8_t byte) {
  const bool legacy = g_pad_legacy_cfg != 0;
  const bool jog = pad_analog == 2;
  switch (pad_current_cmd) {
    case 0x42:
      if (pad_analog != 3 && pos >= 2 && pos <= 7) {
        uint8_t map = pad_rumble_map[pos - 2];
        if (map == 0x00) {
          if (jog)
            pad_jogcon_motor_command = byte >> 4;
          else
            pad_rumble_small = byte;
        } else if (map == 0x01) {
          pad_rumble_large = byte;
        }
      }
      break;
    case 0x43:
      if (!legacy && pos == 2) pad_in_config = byte == 0x01 ? 1 : 0;
      break;
    case 0x44:
      if (legacy) break;
      if (pos == 2) {
        pad_analog = byte == 0x01 ? pad_analog_device : 0;
        pad_type_req = -1;
      } else if (pos == 3) {
        if (byte == 0x02) analog_mode_locked = 0;
        if (byte == 0x03) analog_mode_locked = 1;
      }
      break;
    case 0x46:
      if (jog && pos == 2) {
        if (byte == 0x01) {
          pad_response[4] = 0x01, pad_response[5] = 0x01, pad_response[6] = 0x01, pad_response[7] = 0x14;
        } else if (byte == 0x00) {
          pad_response[4] = 0x01, pad_response[5] = 0x02, pad_response[6] = 0x00, pad_response[7] = 0x0A;
        }
      }
      break;
    case 0x47:
      if (jog && pos == 2 && byte != 0) std::memset(pad_response + 4, 0, 4);
      break;
    case 0x4C:
      if (jog && pos == 2) {
        if (byte == 0x01) pad_response[4] = 0x03;
        if (byte == 0x00) pad_response[5] = 0x04;
      }
      break;
    case 0x4D:
      if (pos >= 2 && pos <= 7) pad_rumble_map[pos - 2] = byte;
      break;
    default:
      break;
  }
}

}  // namespace

namespace sio_internal __attribute__((visibility("hidden"))) {

// One byte of an exchange addressed to the controller: returns whether the
// controller acknowledges.
bool pad_process_byte(uint8_t byte, int port) {
  bool ack = false;
  uint8_t rx = 0xFF;
  switch (pad_state) {
    case 0:
      if (pad_type_req >= 0 && !pad_in_config) {
        bool changes_negcon = is_negcon(pad_type_req) != is_negcon(pad_analog);
        if (!analog_mode_locked || changes_negcon) {
          pad_change_type(pad_type_req);
          pad_type_req = -1;
        }
      }
      if (byte == 0x01 && port == 0 && (pad_connected & 1)) {
        pad_state = 1;
        pad_active_logical = port;
        ack = true;
      }
      break;
    case 1:
      if (!(pad_connected & 1)) {
        pad_reset_transfer();
        break;
      }
      if (pad_analog == 3 && byte != 0x42) {
        rx = 0x23;
        pad_reset_transfer();
        break;
      }
      if (!pad_setup_command(byte)) {
        pad_reset_transfer();
        break;
      }
      pad_current_cmd = byte;
      rx = pad_response[0];
      pad_response_idx = 1;
      pad_state = 2;
      ack = true;
      break;
    case 2:
      if (pad_response_idx >= pad_response_len || pad_response_idx >= 8) {
        pad_reset_transfer();
        break;
      }
      pad_act_on_host_byte(pad_response_idx, byte);
      rx = pad_response[pad_response_idx++];
      if (pad_response_idx >= pad_response_len) {
        pad_state = 0;
      } else {
        ack = true;
      }
      if (mc_state >= 10 && mc_state <= 14) s_pad_bytes_in_card_data++;
      break;
    default:
      pad_reset_transfer();
      break;
  }
  sio_rx_data = rx;
  sio_stat |= ST_TX_READY | ST_RX_READY | ST_TX_DONE;
  if (ack) sio_stat |= ST_ACK;
  return ack;
}

}  // namespace sio_internal

extern "C" {

// --- Controller setters and getters -----------------------------------------------------------

void sio_set_pad_state_slot(int player, uint16_t buttons) {
  if (player == 0) pad_buttons = buttons;
}
void sio_set_pad_state(uint16_t buttons) { pad_buttons = buttons; }

void sio_set_pad_sticks(int player, uint8_t s0, uint8_t s1, uint8_t s2, uint8_t s3) {
  if (player != 0) return;
  pad_stick[0] = s0;
  pad_stick[1] = s1;
  pad_stick[2] = s2;
  pad_stick[3] = s3;
}

void sio_set_pad_negcon(int player, uint8_t first, uint8_t second, uint8_t third) {
  if (player != 0) return;
  pad_negcon_analog[0] = first;
  pad_negcon_analog[1] = second;
  pad_negcon_analog[2] = third;
}

void sio_set_pad_type(int player, int type, uint8_t s0, uint8_t s1, uint8_t s2, uint8_t s3) {
  if (player != 0) return;
  if (type < 0 || type > 3) type = 0;
  sio_set_pad_sticks(player, s0, s1, s2, s3);
  if (type == 2) pad_supports_config = 1;
  pad_change_type(type);
  pad_type_req = -1;
}

void sio_request_pad_type(int player, int type) {
  if (player != 0) return;
  if (type < 0 || type > 3) type = 0;
  if (type == 2) pad_supports_config = 1;
  pad_type_req = type == pad_analog ? -1 : static_cast<int8_t>(type);
}

void sio_set_pad_analog(int player, int analog, uint8_t s0, uint8_t s1, uint8_t s2, uint8_t s3) {
  if (player != 0) return;
  sio_set_pad_sticks(player, s0, s1, s2, s3);
  int type = analog ? 1 : 0;
  pad_change_type(type);
  if (analog) pad_analog_device = 1;
  pad_type_req = -1;
}

void sio_set_pad_config_capable(int player, int on) {
  if (player != 0) return;
  pad_supports_config = on ? 1 : 0;
  if (!on) {
    pad_in_config = 0;
    pad_rumble_small = pad_rumble_large = 0;
  }
}

void sio_set_pad_connected(int player, int on) {
  if (player != 0) return;
  if (on) {
    pad_connected |= 1;
  } else {
    pad_connected &= static_cast<uint8_t>(~1);
    pad_rumble_small = pad_rumble_large = 0;
    pad_clear_jogcon();
  }
}

void sio_connect_pad(int player) { sio_set_pad_connected(player, 1); }

void sio_set_legacy_cfg(int on) {
  g_pad_legacy_cfg = on;
  pad_in_config = 0;
}

uint8_t sio_get_pad_rumble(int player, uint8_t* small_motor, uint8_t* large_motor) {
  uint8_t s = 0, l = 0;
  if (player == 0 && (pad_connected & 1)) {
    s = pad_rumble_small;
    l = pad_rumble_large;
  }
  if (small_motor != nullptr) *small_motor = s;
  if (large_motor != nullptr) *large_motor = l;
  return s;
}

uint16_t sio_get_pad_buttons(void) { return pad_buttons; }
uint16_t sio_get_pad_buttons_slot(int player) { return player == 0 ? pad_buttons : 0xFFFF; }
int sio_get_pad_connected(int player) { return player == 0 ? (pad_connected & 1) : 0; }
int sio_get_pad_analog(int player) { return player == 0 ? pad_analog : 0; }

void sio_get_pad_sticks(int player, uint8_t out[4]) {
  if (out == nullptr) return;
  if (player == 0)
    std::memcpy(out, pad_stick, 4);
  else
    std::memset(out, 0x80, 4);
}

void sio_get_pad_negcon(int player, uint8_t out[3]) {
  if (out == nullptr) return;
  if (player == 0)
    std::memcpy(out, pad_negcon_analog, 3);
  else
    std::memset(out, 0, 3);
}

int sio_get_pad_mode_locked(int player) { return player == 0 ? analog_mode_locked : 0; }
int sio_get_legacy_cfg(void) { return g_pad_legacy_cfg; }

void sio_netplay_canonicalize_session_pads(int) {
  pad_reset_transfer();
  if (active_device == DEV_PAD) active_device = DEV_NONE;
  if (pad_analog != 0) pad_clear_jogcon();
  pad_analog = 0;
  std::memset(pad_stick, 0x80, sizeof pad_stick);
  pad_buttons = 0xFFFF;
  pad_supports_config = 1;
  pad_analog_device = 1;
  std::memset(pad_rumble_map, 0xFF, sizeof pad_rumble_map);
  pad_connected |= 1;
  pad_in_config = 0;
  analog_mode_locked = 0;
  pad_rumble_small = pad_rumble_large = 0;
  pad_type_req = -1;
}

void sio_set_multitap(int) {}
void sio_set_multitap_port(int, int) {}
int sio_get_multitap(void) { return 0; }
int sio_get_multitap_port(void) { return 0; }
int sio_pad_on_multitap(void) { return 0; }
void sio_set_multitap_analog(int on) { sio_multitap_analog_hack = on; }
int sio_get_multitap_analog(void) { return sio_multitap_analog_hack; }

}  // extern "C"
