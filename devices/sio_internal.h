// State shared by the pieces of serial port 0: sio.cpp (the registers, the
// byte exchange, the acknowledge and interrupt timing, the savestate section),
// sio_pad.cpp (the controller protocol and the controller's setters) and
// sio_card.cpp (the memory-card protocol, the card transactions and their
// diagnostics). Everything is hidden inside the runtime, so the byte exchange
// reaches it as directly as the file-static state it was; nothing outside
// devices/sio*.cpp includes this header.
#pragma once

#include <cstdint>
#include <cstring>

#include "devices/sio.h"

// Controller switches that keep their C names (set through sio.h).
extern "C" {
extern int32_t g_pad_legacy_cfg;
extern int32_t sio_multitap_analog_hack;
}

namespace sio_internal __attribute__((visibility("hidden"))) {

constexpr uint16_t ST_TX_READY = 0x0001, ST_RX_READY = 0x0002, ST_TX_DONE = 0x0004,
                   ST_ACK = 0x0080, ST_IRQ = 0x0200;
constexpr uint16_t CT_TX_EN = 0x0001, CT_SELECT = 0x0002, CT_ACK = 0x0010, CT_RESET = 0x0040,
                   CT_ACK_IRQ_EN = 0x1000, CT_PORT = 0x2000;

enum Device : int32_t { DEV_NONE = 0, DEV_PAD = 1, DEV_CARD = 2 };

// ---- The port (sio.cpp): what the devices answer into ----
extern uint8_t sio_rx_data;
extern uint16_t sio_stat, sio_ctrl;
extern int32_t active_device;
// Bytes exchanged so far: the byte trace's sequence.
extern uint32_t s_trace_seq;

// ---- The controller (sio_pad.cpp) ----
extern uint16_t pad_buttons;
extern uint8_t pad_stick[4];
extern uint8_t pad_negcon_analog[3];
extern uint8_t pad_analog, pad_analog_device;
extern int8_t pad_type_req;
extern uint8_t pad_supports_config, pad_in_config, analog_mode_locked, pad_connected;
extern uint8_t pad_rumble_map[6];
extern uint8_t pad_rumble_small, pad_rumble_large;
extern int8_t pad_jogcon_last_steering;
extern uint8_t pad_jogcon_motor_command;
extern int32_t pad_state;
extern uint8_t pad_response[8];
extern uint8_t pad_response_len, pad_response_idx, pad_current_cmd;
extern int32_t pad_active_logical;
// Controller bytes exchanged while a card transfer sat in its data phase.
extern uint64_t s_pad_bytes_in_card_data;

inline void pad_clear_jogcon() {
  pad_jogcon_last_steering = 0;
  pad_jogcon_motor_command = 0;
}

inline void pad_reset_transfer() {
  pad_state = 0;
  pad_response_len = 0;
  pad_response_idx = 0;
  pad_current_cmd = 0;
  std::memset(pad_response, 0, sizeof pad_response);
  pad_active_logical = -1;
}

// One byte of an exchange addressed to the controller: returns whether the
// controller acknowledges.
bool pad_process_byte(uint8_t byte, int port);

// ---- The memory cards (sio_card.cpp) ----
// The transfer in progress on the addressed slot.
extern int32_t mc_state, mc_slot;
extern uint8_t mc_cmd;
extern uint16_t mc_sector;
extern uint8_t mc_sector_msb, mc_sector_lsb;
extern uint8_t mc_data[128];
extern int32_t mc_data_idx;
extern uint8_t mc_checksum, mc_flag;
// The card transaction being recorded, and whether the hand-off watch runs.
extern SioCardTxn s_txn_live;
extern int s_txn_open;
extern int s_handoff_armed;

// Records one hand-off event (kinds as in SioCardHandoffRecord).
void handoff_record(uint8_t kind, uint8_t byte);
// Ends the open card transaction with a reason (as in SioCardTxn::end_reason).
void txn_close(uint8_t reason);
// One byte addressed to the card, recorded in its transaction: returns whether
// the card acknowledges.
bool route_to_card(uint8_t byte, int port);

}  // namespace sio_internal
