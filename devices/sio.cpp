// Serial port 0 with the controller and memory-card protocols (see sio.h).
#include "devices/sio.h"

#include <cstring>
#include <initializer_list>

#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_env.h"
#include "core/psx_generated.h"
#include "devices/memcard.h"
#include "diag/card_data_writes.h"
#include "diag/card_read_summary.h"
#include "diag/debug_link.h"
#include "diag/debug_trace.h"
#include "diag/event_ring.h"
#include "support/bytes.h"

extern "C" {
int32_t g_sio_timing_active = 0;
int32_t g_pad_legacy_cfg = 0;
int32_t sio_multitap_analog_hack = 0;
int32_t sio_irq_pending = 0, sio_irq_countdown = 0;
}

namespace {

constexpr int32_t kShiftCycles = 1088;
constexpr int32_t kAckDelay = 170;
constexpr int32_t kSyncAckDelay = 1258;
constexpr uint64_t kPresentHoldCycles = 5644800;

constexpr uint16_t ST_TX_READY = 0x0001, ST_RX_READY = 0x0002, ST_TX_DONE = 0x0004,
                   ST_ACK = 0x0080, ST_IRQ = 0x0200;
constexpr uint16_t CT_TX_EN = 0x0001, CT_SELECT = 0x0002, CT_ACK = 0x0010, CT_RESET = 0x0040,
                   CT_ACK_IRQ_EN = 0x1000, CT_PORT = 0x2000;

enum Device : int32_t { DEV_NONE = 0, DEV_PAD = 1, DEV_CARD = 2 };

// --- Registers and shifter -------------------------------------------------
uint8_t sio_tx_data, sio_rx_data;
uint16_t sio_stat, sio_mode, sio_ctrl, sio_baud;
int32_t sio_shift_active, sio_shift_remaining, sio_shift_ack_irq_en;
uint8_t sio_shift_byte;
int32_t sio_tx_buffered, sio_tx_buffer_ack_irq_en;
uint8_t sio_tx_buffer;
int32_t sio_pending_ack, sio_ack_remaining, sio_pending_ack_irq_en;
int32_t sio_ack_visible_reads;
int32_t sio_bus_owner, sio_bus_byte_index;
int32_t active_device, selected_slot;
uint8_t sio_irq_pending_source, sio_irq_pending_slot, sio_irq_pending_delay, sio_irq_pending_mc_state;
uint32_t sio_irq_pending_byte_seq;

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

// --- Memory cards ----------------------------------------------------------------
struct McSlotRecord {
  int32_t state;
  uint8_t cmd;
  uint16_t sector;
  uint8_t msb, lsb;
  uint8_t data[128];
  int32_t data_idx;
  uint8_t checksum;
  uint8_t flag;
};
int32_t mc_state, mc_slot;
uint8_t mc_cmd;
uint16_t mc_sector;
uint8_t mc_sector_msb, mc_sector_lsb;
uint8_t mc_data[128];
int32_t mc_data_idx;
uint8_t mc_checksum, mc_flag;
McSlotRecord mc_slots[2];

// --- Diagnostics ----------------------------------------------------------------
SioTraceRecord s_trace[SIO_TRACE_RING];
uint32_t s_trace_seq;
SioIrqRecord s_irq_ring[SIO_IRQ_RING];
uint32_t s_irq_seq;
SioCardTxn s_txns[SIO_TXN_RING];
uint32_t s_txn_seq;
SioCardTxn s_txn_live;
int s_txn_open;
SioCardHandoffRecord s_handoff[SIO_HANDOFF_RING];
uint32_t s_handoff_idx, s_handoff_count;
int s_handoff_armed;
SioArmAudit s_audit[3];
int32_t s_card_countdown_after;
int s_mc_probe_count, s_mc_ack_count, s_mc_cmd_count, s_mc_read_count, s_mc_read_done;
int s_mc_abort_count, s_mc_abort_state, s_mc_max_state;
uint32_t s_mc_abort_ctrl, s_mc_last_caller;
int s_tx_writes, s_tx_gated;
uint32_t s_last_ctrl_on_tx;
uint64_t s_tx_buffered_count, s_tx_dropped_busy, s_buffer_promotions, s_buffer_promotions_card,
    s_pad_bytes_in_card_data;
uint64_t s_advance_called, s_advance_with_work;
uint32_t s_access_count;
uint8_t s_byte_abort;  // a card transfer was abandoned during the current byte
int s_hold_armed;
uint32_t s_hold_seq;
uint64_t s_hold_cycle;

void (*s_irq_sink)(uint32_t, uint32_t) = psx_irq_raise;

PsxEnvSwitch s_pad_sync_rx = {"PSX_SIO_PAD_SYNC_RX", PSX_ENV_ONE};

uint8_t guest_probe_byte() { return static_cast<uint8_t>(psx_read_byte(0x00007514)); }

// --- Card transactions and the hand-off watch ---------------------------------

void handoff_record(uint8_t kind, uint8_t byte) {
  SioCardHandoffRecord& r = s_handoff[s_handoff_idx];
  r.kind = kind;
  r.byte = byte;
  r.i_mask = static_cast<uint16_t>(i_mask);
  r.pc = g_debug_last_store_pc;
  r.func = g_debug_current_func_addr;
  r.ctrl = sio_ctrl;
  r.stat = sio_stat;
  r.card_state = static_cast<uint32_t>(mc_state);
  r.cycle = psx_get_cycle_count();
  s_handoff_idx = (s_handoff_idx + 1) % SIO_HANDOFF_RING;
  s_handoff_count++;
}

void txn_close(uint8_t reason) {
  if (!s_txn_open) return;
  s_txn_live.end_reason = reason;
  s_txn_live.final_state = static_cast<uint32_t>(mc_state);
  s_txn_live.func_end = g_debug_current_func_addr;
  if (s_txn_live.command == 'R' && s_txn_live.byte_count >= 3 && reason != 1 && !s_handoff_armed) {
    s_handoff_armed = 1;
    handoff_record(1, 0x52);
  }
  s_txn_live.seq = s_txn_seq;
  s_txns[s_txn_seq % SIO_TXN_RING] = s_txn_live;
  s_txn_seq++;
  s_txn_open = 0;
}

void txn_open(uint8_t port) {
  std::memset(&s_txn_live, 0, sizeof s_txn_live);
  s_txn_live.first_byte_seq = s_trace_seq;
  s_txn_live.func_start = g_debug_current_func_addr;
  s_txn_live.port = port;
  s_txn_live.sector = -1;
  s_txn_open = 1;
}

void txn_note_byte(uint8_t tx, uint8_t rx, bool ack) {
  if (!s_txn_open) return;
  if (s_txn_live.byte_count < 256) {
    s_txn_live.sent[s_txn_live.byte_count] = tx;
    s_txn_live.received[s_txn_live.byte_count] = rx;
  }
  s_txn_live.byte_count++;
  s_txn_live.last_byte_seq = s_trace_seq;
  if (ack) s_txn_live.acks++;
}

void count_abort(uint32_t ctrl) {
  s_mc_abort_count++;
  s_mc_abort_state = mc_state;
  s_mc_abort_ctrl = ctrl;
  s_byte_abort = 1;
}

// --- Card protocol ----------------------------------------------------------------

void mc_load(int port) {
  const McSlotRecord& r = mc_slots[port];
  mc_state = r.state;
  mc_cmd = r.cmd;
  mc_sector = r.sector;
  mc_sector_msb = r.msb;
  mc_sector_lsb = r.lsb;
  std::memcpy(mc_data, r.data, sizeof mc_data);
  mc_data_idx = r.data_idx;
  mc_checksum = r.checksum;
  mc_flag = r.flag;
}

void mc_park(int port) {
  McSlotRecord& r = mc_slots[port];
  r.state = mc_state;
  r.cmd = mc_cmd;
  r.sector = mc_sector;
  r.msb = mc_sector_msb;
  r.lsb = mc_sector_lsb;
  std::memcpy(r.data, mc_data, sizeof r.data);
  r.data_idx = mc_data_idx;
  r.checksum = mc_checksum;
  r.flag = mc_flag;
}

void mc_clear_transfer_keep_flags() {
  mc_state = 0;
  for (auto& r : mc_slots) {
    uint8_t flag = r.flag;
    std::memset(&r, 0, sizeof r);
    r.flag = flag;
  }
}

uint8_t mc_compute_checksum() {
  uint8_t x = mc_sector_msb ^ mc_sector_lsb;
  for (uint8_t b : mc_data) x ^= b;
  return x;
}

// One byte addressed to the card: returns whether the card acknowledges.
bool mc_process_byte(uint8_t byte, int port) {
  bool ack = true;
  uint8_t rx = 0xFF;
  switch (mc_state) {
    case 0:
      if (byte != 0x81) {
        ack = false;
        break;
      }
      mc_slot = port;
      s_mc_last_caller = g_debug_current_func_addr;
      if (memcard_is_present(static_cast<uint32_t>(port))) {
        mc_state = 1;
        s_mc_ack_count++;
      } else {
        ack = false;
      }
      break;
    case 1:
      if (byte == 'R' || byte == 'W' || byte == 'S') {
        mc_cmd = byte;
        rx = mc_flag;
        mc_state = 2;
        s_mc_cmd_count++;
        if (byte == 'R') s_mc_read_count++;
        if (s_txn_open) s_txn_live.command = byte;
      } else {
        ack = false;
        mc_state = 0;
        txn_close(5);
      }
      break;
    case 2:
      rx = 0x5A;
      mc_state = 3;
      break;
    case 3:
      rx = 0x5D;
      mc_state = mc_cmd == 'S' ? 19 : 4;
      break;
    case 4:
      mc_sector_msb = byte;
      rx = 0x00;
      mc_state = 5;
      break;
    case 5:
      mc_sector_lsb = byte;
      mc_sector = static_cast<uint16_t>(mc_sector_msb << 8 | mc_sector_lsb);
      if (s_txn_open) s_txn_live.sector = mc_sector;
      mc_data_idx = 0;
      if (mc_cmd == 'R') {
        if (mc_sector_msb > 3 ||
            memcard_read_sector(static_cast<uint32_t>(mc_slot), mc_sector, mc_data) != 0)
          std::memset(mc_data, 0xFF, sizeof mc_data);
        mc_checksum = mc_compute_checksum();
        rx = 0x00;
        mc_state = 6;
      } else {
        rx = mc_sector_msb;
        mc_state = 13;
      }
      break;
    case 6:
      rx = 0x5C;
      mc_state = 7;
      break;
    case 7:
      rx = 0x5D;
      mc_state = 8;
      break;
    case 8:
      rx = mc_sector_msb;
      mc_state = 9;
      break;
    case 9:
      rx = mc_sector_lsb;
      mc_state = 10;
      break;
    case 10:
      rx = mc_data_idx >= 0 && mc_data_idx < 128 ? mc_data[mc_data_idx] : 0xFF;
      if (++mc_data_idx >= 128) mc_state = 11;
      break;
    case 11:
      rx = mc_checksum;
      mc_state = 12;
      break;
    case 12:
      rx = mc_sector < 1024 ? 'G' : 0xFF;
      ack = false;
      mc_state = 0;
      s_mc_read_done++;
      card_read_summary_record(static_cast<uint32_t>(mc_slot), mc_cmd, mc_sector, mc_checksum,
                               static_cast<uint32_t>(mc_data_idx), mc_data);
      break;
    case 13:
      mc_data[0] = byte;
      mc_data_idx = 1;
      rx = mc_sector_lsb;
      mc_state = 14;
      break;
    case 14:
      if (mc_data_idx >= 0 && mc_data_idx < 128) mc_data[mc_data_idx] = byte;
      rx = 0x00;
      if (++mc_data_idx >= 128) mc_state = 15;
      break;
    case 15: {
      bool match = byte == mc_compute_checksum();
      if (mc_sector >= 1024) {
        mc_checksum = 0xFF;
      } else if (match &&
                 memcard_write_sector(static_cast<uint32_t>(mc_slot), mc_sector, mc_data) == 0) {
        memcard_flush(static_cast<uint32_t>(mc_slot));
        mc_checksum = 'G';
      } else {
        mc_checksum = 'N';
      }
      rx = 0x00;
      mc_state = 16;
      break;
    }
    case 16:
      rx = 0x5C;
      mc_state = 17;
      break;
    case 17:
      rx = 0x5D;
      mc_state = 18;
      break;
    case 18:
      rx = mc_checksum;
      ack = false;
      mc_state = 0;
      mc_flag = 0x00;
      break;
    case 19:
      rx = 0x04;
      mc_state = 20;
      break;
    case 20:
      rx = 0x00;
      mc_state = 21;
      break;
    case 21:
      rx = 0x00;
      mc_state = 22;
      break;
    case 22:
      rx = 0x80;
      ack = false;
      mc_state = 0;
      break;
    default:
      ack = false;
      mc_state = 0;
      break;
  }
  if (mc_state > s_mc_max_state) s_mc_max_state = mc_state;
  sio_rx_data = rx;
  sio_stat |= ST_TX_READY | ST_RX_READY | ST_TX_DONE;
  if (ack) sio_stat |= ST_ACK;
  return ack;
}

// --- Controller protocol ------------------------------------------------------------

bool is_negcon(int type) { return type == 3; }

void pad_clear_jogcon() {
  pad_jogcon_last_steering = 0;
  pad_jogcon_motor_command = 0;
}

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

void pad_reset_transfer() {
  pad_state = 0;
  pad_response_len = 0;
  pad_response_idx = 0;
  pad_current_cmd = 0;
  std::memset(pad_response, 0, sizeof pad_response);
  pad_active_logical = -1;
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

// --- Routing ------------------------------------------------------------------------

void nobody_answers() {
  sio_rx_data = 0xFF;
  sio_stat |= ST_TX_READY | ST_TX_DONE;
}

bool route_to_card(uint8_t byte, int port) {
  // 0x81 starts a transaction only at the idle card; inside a transfer it is data.
  const bool starting = mc_state == 0 && byte == 0x81;
  if (starting) {
    if (s_txn_open) txn_close(2);
    txn_open(static_cast<uint8_t>(port));
    s_mc_probe_count++;
  }
  bool ack = mc_process_byte(byte, port);
  txn_note_byte(byte, sio_rx_data, ack);
  if (s_txn_open && mc_state == 0) txn_close(starting ? 6 : 1);  // no card, or the last byte
  return ack;
}

bool sio_process_byte(uint8_t byte) {
  const int port = (sio_ctrl & CT_PORT) ? 1 : 0;
  selected_slot = port;
  const uint8_t mc_before = static_cast<uint8_t>(mc_state);
  const uint8_t dev_before = static_cast<uint8_t>(active_device);
  s_byte_abort = 0;
  bool ack = false;
  switch (active_device) {
    case DEV_PAD:
      ack = pad_process_byte(byte, port);
      break;
    case DEV_CARD:
      if (mc_state != 0) {
        ack = route_to_card(byte, port);
      } else if (byte == 0x81) {
        ack = route_to_card(byte, port);
      } else if (byte == 0x01) {
        active_device = DEV_PAD;
        ack = pad_process_byte(byte, port);
      } else {
        active_device = DEV_NONE;
        nobody_answers();
      }
      break;
    default:
      active_device = DEV_NONE;
      if (byte == 0x81) {
        if (s_txn_open && s_txn_live.port != port) txn_close(4);
        mc_load(port);
        if (mc_state != 0) {
          count_abort(sio_ctrl);
          mc_state = 0;
        }
        active_device = DEV_CARD;
        ack = route_to_card(byte, port);
      } else if (byte == 0x01) {
        if (mc_state != 0) {
          mc_park(mc_slot);
          mc_state = 0;
        }
        active_device = DEV_PAD;
        ack = pad_process_byte(byte, port);
      } else {
        if (s_txn_open && s_txn_live.port != port) txn_close(4);
        mc_load(port);
        if (mc_state != 0 && port == mc_slot) {
          active_device = DEV_CARD;
          ack = route_to_card(byte, port);
        } else {
          mc_state = 0;
          nobody_answers();
        }
      }
      break;
  }
  // A finished controller exchange releases the port, so that a parked card
  // transfer can resume with the next byte.
  if (active_device == DEV_PAD && pad_state == 0) active_device = DEV_NONE;
  // Byte trace.
  SioTraceRecord& t = s_trace[s_trace_seq % SIO_TRACE_RING];
  t.seq = s_trace_seq;
  t.tx = byte;
  t.rx = sio_rx_data;
  t.mc_state_before = mc_before;
  t.mc_state_after = static_cast<uint8_t>(mc_state);
  t.device_before = dev_before;
  t.device_after = static_cast<uint8_t>(active_device);
  t.ctrl = sio_ctrl;
  t.func = g_debug_current_func_addr;
  t.card_abort = s_byte_abort;
  t.countdown = static_cast<uint8_t>(sio_irq_countdown < 0 ? 0 : sio_irq_countdown > 255 ? 255 : sio_irq_countdown);
  t.in_exception = static_cast<uint8_t>(psx_get_in_exception() ? 1 : 0);
  t.guest_byte = guest_probe_byte();
  t.sr = memory_get_sr();
  t.parked_state[0] = static_cast<uint8_t>(mc_slots[0].state);
  t.parked_state[1] = static_cast<uint8_t>(mc_slots[1].state);
  s_trace_seq++;
  // Who the interrupt that may follow belongs to.
  sio_irq_pending_source = active_device == DEV_CARD ? 1 : active_device == DEV_PAD ? 2 : 0;
  sio_irq_pending_slot = static_cast<uint8_t>(port);
  sio_irq_pending_delay = static_cast<uint8_t>(kAckDelay);
  sio_irq_pending_mc_state = static_cast<uint8_t>(mc_state);
  sio_irq_pending_byte_seq = s_trace_seq;
  return ack;
}

// --- Interrupts -----------------------------------------------------------------------

void record_irq(uint32_t stat_before) {
  SioIrqRecord& r = s_irq_ring[s_irq_seq % SIO_IRQ_RING];
  r.seq = s_irq_seq;
  r.byte_seq = s_trace_seq;
  r.i_stat_before = stat_before;
  r.i_stat_after = i_stat;
  r.mc_state = static_cast<uint32_t>(mc_state);
  r.device = static_cast<uint32_t>(active_device);
  r.ctrl = sio_ctrl;
  r.func = g_debug_current_func_addr;
  r.guest_byte = guest_probe_byte();
  r.source = sio_irq_pending_source;
  r.slot = sio_irq_pending_slot;
  r.delay = sio_irq_pending_delay;
  s_irq_seq++;
}

void raise_irq7(uint32_t detail) {
  uint32_t before = i_stat;
  s_irq_sink(7, detail);
  record_irq(before);
}

bool card_io() {
  return mc_state != 0 || mc_slots[0].state != 0 || mc_slots[1].state != 0 || active_device == DEV_CARD;
}

void fire_ack() {
  sio_pending_ack = 0;
  sio_stat |= ST_ACK;
  sio_ack_visible_reads = 2;
  if (sio_pending_ack_irq_en || (sio_ctrl & CT_ACK_IRQ_EN)) {
    sio_stat |= ST_IRQ;
    raise_irq7(0);
    event_ring_record(10, 28);
    if (s_handoff_armed && card_io()) handoff_record(5, sio_rx_data);
  }
}

void start_shift(uint8_t byte, int32_t ack_irq_en) {
  sio_shift_active = 1;
  sio_shift_byte = byte;
  sio_shift_remaining = kShiftCycles;
  sio_shift_ack_irq_en = ack_irq_en;
}

void complete_shift() {
  sio_shift_active = 0;
  bool ack = sio_process_byte(sio_shift_byte);
  if (ack) {
    sio_pending_ack = 1;
    sio_ack_remaining = kAckDelay;
    sio_pending_ack_irq_en = sio_shift_ack_irq_en;
  }
  sio_stat &= static_cast<uint16_t>(~ST_ACK);
  if (sio_tx_buffered) {
    sio_tx_buffered = 0;
    start_shift(sio_tx_buffer, sio_tx_buffer_ack_irq_en);
    sio_stat |= ST_RX_READY | ST_TX_DONE;
    s_buffer_promotions++;
    if (card_io()) s_buffer_promotions_card++;
  } else {
    sio_stat |= ST_TX_READY | ST_RX_READY | ST_TX_DONE;
  }
}

void update_timing_active() {
  if (!sio_shift_active && !sio_tx_buffered && !sio_pending_ack) g_sio_timing_active = 0;
}

// Consumes n cycles event by event in time order.
void walk(int32_t n) {
  while (n > 0 && g_sio_timing_active) {
    int32_t step = n;
    if (sio_shift_active && sio_shift_remaining < step) step = sio_shift_remaining;
    if (sio_pending_ack && sio_ack_remaining < step) step = sio_ack_remaining;
    if (step < 0) step = 0;
    if (sio_shift_active) sio_shift_remaining -= step;
    if (sio_pending_ack) sio_ack_remaining -= step;
    n -= step;
    if (sio_pending_ack && sio_ack_remaining <= 0) fire_ack();
    if (sio_shift_active && sio_shift_remaining <= 0) complete_shift();
    update_timing_active();
  }
}

bool step_countdown() {
  if (!sio_irq_pending || sio_irq_countdown <= 0) return false;
  if (--sio_irq_countdown > 0) return false;
  sio_irq_pending = 0;
  sio_stat |= 0x0285;
  sio_ack_visible_reads = 2;
  raise_irq7(1);
  return true;
}

void cancel_shifter() {
  sio_shift_active = 0;
  sio_shift_remaining = 0;
  sio_tx_buffered = 0;
  sio_pending_ack = 0;
  sio_ack_remaining = 0;
  g_sio_timing_active = 0;
}

void reset_bus_tracking() {
  sio_bus_owner = 0;
  sio_bus_byte_index = 0;
}

// --- Register writes ---------------------------------------------------------------------

void transmit(uint8_t byte) {
  sio_tx_data = byte;
  s_tx_writes++;
  s_last_ctrl_on_tx = sio_ctrl;
  if (!(sio_ctrl & CT_TX_EN)) {
    s_tx_gated++;
    return;
  }
  if (sio_bus_owner == 0) sio_bus_owner = byte == 0x81 ? 1 : byte == 0x01 ? 2 : 3;
  sio_bus_byte_index = static_cast<int32_t>(static_cast<uint32_t>(sio_bus_byte_index) + 1);
  if (byte == 0x81 && (sio_ctrl & CT_SELECT) && !s_handoff_armed) s_handoff_armed = 1;
  if (s_handoff_armed && (byte == 0x81 || byte == 0x52 || byte == 0x53 || byte == 0x57))
    handoff_record(4, byte);

  const bool to_pad = (active_device == DEV_NONE && byte == 0x01) || active_device == DEV_PAD;
  if (to_pad && psx_env_switch(&s_pad_sync_rx)) {
    // Synchronous controller mode: the byte is exchanged at once.
    uint32_t stat_before = sio_stat;
    bool ack = sio_process_byte(byte);
    bool armed = false;
    if (ack && (sio_ctrl & CT_ACK_IRQ_EN)) {
      sio_stat &= static_cast<uint16_t>(~(ST_TX_READY | ST_TX_DONE | ST_ACK));
      sio_pending_ack = 1;
      sio_ack_remaining = kSyncAckDelay;
      sio_pending_ack_irq_en = 1;
      g_sio_timing_active = 1;
      event_ring_record_aux(9, 28, kSyncAckDelay);
      armed = true;
    } else {
      sio_stat &= static_cast<uint16_t>(~ST_ACK);
      sio_stat |= ST_TX_READY | ST_TX_DONE;
    }
    sio_card_arm_audit_record(1, armed ? 1 : 0, sio_ctrl, stat_before, sio_stat,
                              static_cast<uint32_t>(sio_irq_countdown));
    return;
  }
  if (!sio_shift_active) {
    start_shift(byte, (sio_ctrl & CT_ACK_IRQ_EN) ? 1 : 0);
    sio_stat &= static_cast<uint16_t>(~(ST_TX_READY | ST_TX_DONE));
    g_sio_timing_active = 1;
  } else if (!sio_tx_buffered) {
    sio_tx_buffered = 1;
    sio_tx_buffer = byte;
    sio_tx_buffer_ack_irq_en = (sio_ctrl & CT_ACK_IRQ_EN) ? 1 : 0;
    sio_stat &= static_cast<uint16_t>(~ST_TX_DONE);
    s_tx_buffered_count++;
  } else {
    s_tx_dropped_busy++;
  }
}

void write_ctrl(uint16_t v) {
  const uint16_t old = sio_ctrl;
  sio_ctrl = v;
  if (v & CT_ACK) {
    sio_stat &= static_cast<uint16_t>(~(ST_ACK | ST_IRQ));
    sio_ack_visible_reads = 0;
  }
  if (v & CT_RESET) {
    if (mc_state != 0) count_abort(v);
    txn_close(3);
    sio_stat = 0x0005;
    sio_mode = sio_ctrl = sio_baud = 0;
    pad_reset_transfer();
    mc_clear_transfer_keep_flags();
    active_device = DEV_NONE;
    sio_irq_pending = 0;
    sio_irq_countdown = 0;
    cancel_shifter();
    reset_bus_tracking();
    return;
  }
  if (!(old & CT_SELECT) && (v & CT_SELECT)) reset_bus_tracking();
  if ((old & CT_TX_EN) && !(v & CT_TX_EN) &&
      (sio_shift_active || sio_tx_buffered || sio_pending_ack)) {
    cancel_shifter();
    if (!(v & CT_SELECT)) reset_bus_tracking();
    sio_stat |= ST_TX_READY | ST_TX_DONE;
  }
  if ((old & CT_SELECT) && !(v & CT_SELECT)) {
    if (active_device == DEV_CARD && mc_slot >= 0 && mc_slot <= 1) mc_slots[mc_slot].flag = mc_flag;
    txn_close(6);
    mc_clear_transfer_keep_flags();
    pad_reset_transfer();
    active_device = DEV_NONE;
    cancel_shifter();
    reset_bus_tracking();
    sio_stat |= ST_TX_READY | ST_TX_DONE;
  }
}

void count_access() {
  if (++s_access_count % 1024 == 0) debug_server_poll();
}

// --- Snapshot helpers ---------------------------------------------------------------------

struct Writer {
  uint8_t* p;
  void u8(uint32_t v) { *p++ = static_cast<uint8_t>(v); }
  void u16(uint32_t v) {
    psx_put_le16(p, v);
    p += 2;
  }
  void u32(uint32_t v) {
    psx_put_le32(p, v);
    p += 4;
  }
  void bytes(const uint8_t* d, size_t n) {
    std::memcpy(p, d, n);
    p += n;
  }
};

struct Reader {
  const uint8_t* p;
  uint8_t u8() { return *p++; }
  uint16_t u16() {
    uint16_t v = psx_get_le16(p);
    p += 2;
    return v;
  }
  uint32_t u32() {
    uint32_t v = psx_get_le32(p);
    p += 4;
    return v;
  }
  void bytes(uint8_t* d, size_t n) {
    std::memcpy(d, p, n);
    p += n;
  }
};

// A parked card record in its 143-byte savestate form.
void sio_w_mcslot(Writer& w, const McSlotRecord& r) {
  w.u32(static_cast<uint32_t>(r.state));
  w.u8(r.cmd);
  w.u16(r.sector);
  w.u8(r.msb);
  w.u8(r.lsb);
  w.bytes(r.data, 128);
  w.u32(static_cast<uint32_t>(r.data_idx));
  w.u8(r.checksum);
  w.u8(r.flag);
}

void sio_r_mcslot(Reader& r, McSlotRecord& s) {
  s.state = static_cast<int32_t>(r.u32());
  s.cmd = r.u8();
  s.sector = r.u16();
  s.msb = r.u8();
  s.lsb = r.u8();
  r.bytes(s.data, 128);
  s.data_idx = static_cast<int32_t>(r.u32());
  s.checksum = r.u8();
  s.flag = r.u8();
}

bool snapshot_size_ok(uint32_t length) {
  return length == 549 || length == 547 || length == 545 || length == 537;
}

}  // namespace

extern "C" {

void sio_set_irq_sink_for_tests(void (*sink)(uint32_t, uint32_t)) {
  s_irq_sink = sink != nullptr ? sink : psx_irq_raise;
}

void sio_init(void) {
  sio_tx_data = 0;
  sio_rx_data = 0xFF;
  sio_stat = 0x0005;
  sio_mode = sio_ctrl = sio_baud = 0;
  // Controller.
  pad_buttons = 0xFFFF;
  std::memset(pad_stick, 0x80, sizeof pad_stick);
  std::memset(pad_negcon_analog, 0, sizeof pad_negcon_analog);
  pad_analog = 0;
  pad_analog_device = 1;
  pad_type_req = -1;
  pad_supports_config = 1;
  pad_in_config = 0;
  analog_mode_locked = 0;
  pad_connected = 0;
  std::memset(pad_rumble_map, 0xFF, sizeof pad_rumble_map);
  pad_rumble_small = pad_rumble_large = 0;
  pad_clear_jogcon();
  g_pad_legacy_cfg = 0;
  sio_multitap_analog_hack = 0;
  pad_reset_transfer();
  // Cards.
  mc_state = 0;
  mc_slot = 0;
  mc_cmd = 0;
  mc_sector = 0;
  mc_sector_msb = mc_sector_lsb = 0;
  std::memset(mc_data, 0, sizeof mc_data);
  mc_data_idx = 0;
  mc_checksum = 0;
  mc_flag = 0x08;
  for (auto& r : mc_slots) {
    std::memset(&r, 0, sizeof r);
    r.flag = 0x08;
  }
  // Port.
  active_device = DEV_NONE;
  selected_slot = 0;
  cancel_shifter();
  sio_shift_byte = 0;
  sio_shift_ack_irq_en = sio_tx_buffer_ack_irq_en = sio_pending_ack_irq_en = 0;
  sio_tx_buffer = 0;
  sio_ack_visible_reads = 0;
  sio_irq_pending = sio_irq_countdown = 0;
  reset_bus_tracking();
  sio_irq_pending_source = sio_irq_pending_slot = sio_irq_pending_delay = sio_irq_pending_mc_state = 0;
  sio_irq_pending_byte_seq = 0;
  s_txn_open = 0;
  s_hold_armed = 0;
}

uint32_t sio_read(uint32_t address) {
  count_access();
  sio_tick(0);
  switch (address & 0x1F) {
    case 0x00: {
      uint8_t v = sio_rx_data;
      sio_stat &= static_cast<uint16_t>(~ST_RX_READY);
      if (active_device == DEV_CARD && mc_state >= 10 && mc_state <= 12)
        card_data_writes_arm(v, static_cast<uint32_t>(mc_state), static_cast<uint32_t>(mc_data_idx),
                             static_cast<uint32_t>(mc_slot));
      return v;
    }
    case 0x04: {
      uint16_t v = sio_stat;
      if (sio_ack_visible_reads > 0 && --sio_ack_visible_reads == 0)
        sio_stat &= static_cast<uint16_t>(~ST_ACK);
      return v;
    }
    case 0x08:
      return sio_mode;
    case 0x0A:
      return sio_ctrl;
    case 0x0E:
      return sio_baud;
    default:
      return 0;
  }
}

void sio_write(uint32_t address, uint32_t value) {
  count_access();
  debug_server_log_sio_write(value);
  switch (address & 0x1F) {
    case 0x00:
      transmit(static_cast<uint8_t>(value));
      break;
    case 0x08:
      sio_mode = static_cast<uint16_t>(value);
      break;
    case 0x0A:
      write_ctrl(static_cast<uint16_t>(value));
      break;
    case 0x0E:
      sio_baud = static_cast<uint16_t>(value);
      break;
    default:
      break;
  }
  sio_tick(0);
}

void sio_advance(int32_t cycles) {
  s_advance_called++;
  if (!g_sio_timing_active || cycles <= 0) return;
  s_advance_with_work++;
  walk(cycles);
}

uint32_t sio_cycles_to_irq(uint32_t mask) {
  if (!(mask & 0x80)) return 0xFFFFFFFFu;
  uint32_t next = (sio_irq_pending && sio_irq_countdown > 0) ? static_cast<uint32_t>(sio_irq_countdown)
                                                            : 0xFFFFFFFFu;
  if (g_sio_timing_active) {
    if (sio_pending_ack && sio_ack_remaining > 0 && static_cast<uint32_t>(sio_ack_remaining) < next)
      next = static_cast<uint32_t>(sio_ack_remaining);
    if (sio_shift_active && sio_shift_remaining > 0 &&
        static_cast<uint32_t>(sio_shift_remaining) < next)
      next = static_cast<uint32_t>(sio_shift_remaining);
  }
  return next;
}

uint32_t sio_tick(int32_t cycles) {
  if (cycles > 0) walk(cycles);
  return step_countdown() ? 1 : 0;
}

void sio_tick_quantum(void) { sio_tick(64); }

int sio_card_protocol_active(void) {
  return (mc_state != 0 || mc_slots[0].state != 0 || mc_slots[1].state != 0) ? 1 : 0;
}

int sio_hold_present_for_card(void) {
  if (!sio_card_protocol_active()) {
    s_hold_armed = 0;
    return 0;
  }
  uint64_t now = psx_get_cycle_count();
  if (s_hold_armed && s_hold_seq == s_trace_seq) return now - s_hold_cycle < kPresentHoldCycles ? 1 : 0;
  s_hold_armed = 1;
  s_hold_seq = s_trace_seq;
  s_hold_cycle = now;
  return 1;
}

// --- Snapshot -------------------------------------------------------------------------------

uint32_t sio_snapshot_bytes(void) { return SIO_SNAPSHOT_BYTES; }

void sio_snapshot_write(uint8_t* buffer) {
  if (buffer == nullptr) return;
  Writer w{buffer};
  w.u8(sio_tx_data);
  w.u8(sio_rx_data);
  w.u16(sio_stat);
  w.u16(sio_mode);
  w.u16(sio_ctrl);
  w.u16(sio_baud);
  w.u8(pad_analog);
  w.u8(pad_connected);
  w.u32(static_cast<uint32_t>(pad_state));
  w.u32(static_cast<uint32_t>(selected_slot));
  w.bytes(pad_response, 8);
  w.u8(pad_response_len);
  w.u8(pad_response_idx);
  w.u8(pad_current_cmd);
  w.u8(pad_in_config);
  w.u16(static_cast<uint16_t>(static_cast<int16_t>(pad_type_req)));
  w.u32(static_cast<uint32_t>(mc_state));
  w.u32(static_cast<uint32_t>(mc_slot));
  w.u8(mc_cmd);
  w.u16(mc_sector);
  w.u8(mc_sector_msb);
  w.u8(mc_sector_lsb);
  w.bytes(mc_data, 128);
  w.u32(static_cast<uint32_t>(mc_data_idx));
  w.u8(mc_checksum);
  w.u8(mc_flag);
  sio_w_mcslot(w, mc_slots[0]);
  sio_w_mcslot(w, mc_slots[1]);
  w.u32(static_cast<uint32_t>(active_device));
  w.u32(static_cast<uint32_t>(g_sio_timing_active));
  w.u32(static_cast<uint32_t>(sio_shift_active));
  w.u8(sio_shift_byte);
  w.u32(static_cast<uint32_t>(sio_shift_remaining));
  w.u32(static_cast<uint32_t>(sio_tx_buffered));
  w.u8(sio_tx_buffer);
  w.u32(static_cast<uint32_t>(sio_shift_ack_irq_en));
  w.u32(static_cast<uint32_t>(sio_tx_buffer_ack_irq_en));
  w.u32(static_cast<uint32_t>(sio_pending_ack));
  w.u32(static_cast<uint32_t>(sio_ack_remaining));
  w.u32(static_cast<uint32_t>(sio_pending_ack_irq_en));
  w.u32(static_cast<uint32_t>(sio_bus_owner));
  w.u32(static_cast<uint32_t>(sio_bus_byte_index));
  w.u32(static_cast<uint32_t>(sio_irq_pending));
  w.u32(static_cast<uint32_t>(sio_irq_countdown));
  w.u32(static_cast<uint32_t>(sio_ack_visible_reads));
  w.u8(sio_irq_pending_source);
  w.u8(sio_irq_pending_slot);
  w.u8(sio_irq_pending_delay);
  w.u8(sio_irq_pending_mc_state);
  w.u32(sio_irq_pending_byte_seq);
  w.bytes(pad_rumble_map, 6);
  w.u8(pad_rumble_small);
  w.u8(pad_rumble_large);
  w.u8(static_cast<uint8_t>(pad_jogcon_last_steering));
  w.u8(pad_jogcon_motor_command);
  w.u8(analog_mode_locked);
  w.u8(pad_analog_device);
}

int sio_snapshot_validate(const uint8_t* b, uint32_t length) {
  if (b == nullptr || !snapshot_size_ok(length)) return 0;
  // Indices that the protocols use to address their buffers must be in range;
  // a restored out-of-range index would read or write past them.
  const uint8_t response_len = b[28], response_idx = b[29];
  if (response_len <= 8 && response_idx > 8) return 0;
  const uint32_t card_port = psx_get_le32(b + 38);
  if (card_port > 1) return 0;
  if (psx_get_le32(b + 175) > 128) return 0;  // card data index
  if (psx_get_le32(b + 181 + 137) > 128 || psx_get_le32(b + 324 + 137) > 128) return 0;  // parked data indices
  return 1;
}

int sio_snapshot_read(const uint8_t* b, uint32_t length) {
  if (!sio_snapshot_validate(b, length)) return 0;
  Reader r{b};
  sio_tx_data = r.u8();
  sio_rx_data = r.u8();
  sio_stat = r.u16();
  sio_mode = r.u16();
  sio_ctrl = r.u16();
  sio_baud = r.u16();
  pad_analog = r.u8();
  pad_connected = r.u8();
  pad_state = static_cast<int32_t>(r.u32());
  uint32_t port = r.u32();
  selected_slot = port < 2 ? static_cast<int32_t>(port) : 0;
  pad_active_logical = port < 2 ? static_cast<int32_t>(port) : -1;
  r.bytes(pad_response, 8);
  pad_response_len = r.u8();
  pad_response_idx = r.u8();
  pad_current_cmd = r.u8();
  pad_in_config = r.u8();
  pad_type_req = static_cast<int8_t>(r.u16() & 0xFF);
  if (pad_response_len > 8) {
    int32_t keep_port = pad_active_logical;
    pad_reset_transfer();
    pad_active_logical = keep_port;
  }
  mc_state = static_cast<int32_t>(r.u32());
  mc_slot = static_cast<int32_t>(r.u32());
  mc_cmd = r.u8();
  mc_sector = r.u16();
  mc_sector_msb = r.u8();
  mc_sector_lsb = r.u8();
  r.bytes(mc_data, 128);
  mc_data_idx = static_cast<int32_t>(r.u32());
  mc_checksum = r.u8();
  mc_flag = r.u8();
  sio_r_mcslot(r, mc_slots[0]);
  sio_r_mcslot(r, mc_slots[1]);
  active_device = static_cast<int32_t>(r.u32());
  g_sio_timing_active = static_cast<int32_t>(r.u32());
  sio_shift_active = static_cast<int32_t>(r.u32());
  sio_shift_byte = r.u8();
  sio_shift_remaining = static_cast<int32_t>(r.u32());
  sio_tx_buffered = static_cast<int32_t>(r.u32());
  sio_tx_buffer = r.u8();
  sio_shift_ack_irq_en = static_cast<int32_t>(r.u32());
  sio_tx_buffer_ack_irq_en = static_cast<int32_t>(r.u32());
  sio_pending_ack = static_cast<int32_t>(r.u32());
  sio_ack_remaining = static_cast<int32_t>(r.u32());
  sio_pending_ack_irq_en = static_cast<int32_t>(r.u32());
  sio_bus_owner = static_cast<int32_t>(r.u32());
  sio_bus_byte_index = static_cast<int32_t>(r.u32());
  sio_irq_pending = static_cast<int32_t>(r.u32());
  sio_irq_countdown = static_cast<int32_t>(r.u32());
  sio_ack_visible_reads = static_cast<int32_t>(r.u32());
  sio_irq_pending_source = r.u8();
  sio_irq_pending_slot = r.u8();
  sio_irq_pending_delay = r.u8();
  sio_irq_pending_mc_state = r.u8();
  sio_irq_pending_byte_seq = r.u32();
  s_trace_seq = sio_irq_pending_byte_seq;
  if (length >= 545) {
    r.bytes(pad_rumble_map, 6);
    pad_rumble_small = r.u8();
    pad_rumble_large = r.u8();
  } else {
    static const uint8_t kDefaultMap[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(pad_rumble_map, kDefaultMap, 6);
    pad_rumble_small = pad_rumble_large = 0;
  }
  if (length >= 547) {
    pad_jogcon_last_steering = static_cast<int8_t>(r.u8());
    pad_jogcon_motor_command = r.u8();
  } else {
    pad_clear_jogcon();
  }
  if (length >= 549) {
    analog_mode_locked = r.u8() != 0 ? 1 : 0;
    pad_analog_device = r.u8() == 2 ? 2 : 1;
  } else {
    analog_mode_locked = 0;
    pad_analog_device = pad_analog == 2 ? 2 : 1;
  }
  s_txn_open = 0;
  return 1;
}

void sio_snapshot_section_ends(uint32_t out[5]) {
  if (out == nullptr) return;
  out[0] = 10;
  out[1] = 34;
  out[2] = 471;
  out[3] = 529;
  out[4] = 549;
}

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

// --- Diagnostics ------------------------------------------------------------------------------

uint32_t sio_get_trace(const SioTraceRecord** ring, uint32_t* next_index) {
  if (ring != nullptr) *ring = s_trace;
  if (next_index != nullptr) *next_index = s_trace_seq % SIO_TRACE_RING;
  return s_trace_seq;
}

uint32_t sio_get_seq(void) { return s_trace_seq; }

uint32_t sio_get_irq_ring(const SioIrqRecord** ring, uint32_t* next_index) {
  if (ring != nullptr) *ring = s_irq_ring;
  if (next_index != nullptr) *next_index = s_irq_seq % SIO_IRQ_RING;
  return s_irq_seq;
}

uint32_t sio_get_card_txns(const SioCardTxn** ring, uint32_t* next_index, int* open) {
  if (ring != nullptr) *ring = s_txns;
  if (next_index != nullptr) *next_index = s_txn_seq % SIO_TXN_RING;
  if (open != nullptr) *open = s_txn_open;
  return s_txn_seq;
}

const SioCardTxn* sio_get_card_txn_live(void) { return s_txn_open ? &s_txn_live : nullptr; }

void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask) {
  if (!s_handoff_armed) return;
  if (!(old_mask & 0x80) && (new_mask & 0x80)) handoff_record(2, 0);
  if ((old_mask & 0x80) && !(new_mask & 0x80)) handoff_record(3, 0);
}

const SioCardHandoffRecord* sio_get_card_handoff(uint32_t* next_index, uint32_t* count) {
  if (next_index != nullptr) *next_index = s_handoff_idx;
  if (count != nullptr) *count = s_handoff_count;
  return s_handoff;
}

uint32_t sio_card_handoff_cap(void) { return SIO_HANDOFF_RING; }
int sio_card_handoff_armed(void) { return s_handoff_armed; }

void sio_get_card_arm_audit(SioArmAudit out[3]) {
  if (out != nullptr) std::memcpy(out, s_audit, sizeof s_audit);
}

int32_t sio_get_card_arm_countdown_after(void) { return s_card_countdown_after; }

void sio_card_arm_audit_record(int device, int armed, uint32_t ctrl, uint32_t stat_before,
                               uint32_t stat_after, uint32_t countdown) {
  if (device < 0 || device > 2) device = 2;
  SioArmAudit& a = s_audit[device];
  a.tx_total++;
  if (armed)
    a.armed++;
  else if (!(stat_after & ST_ACK))
    a.no_ack++;
  else if (!(ctrl & CT_ACK_IRQ_EN))
    a.no_ackirqen++;
  a.ctrl_last = ctrl;
  a.stat_pre_last = stat_before;
  a.stat_post_last = stat_after;
  a.countdown = countdown;
  if (device == 0) s_card_countdown_after = static_cast<int32_t>(countdown);
}

int sio_get_mc_probe_count(void) { return s_mc_probe_count; }
int sio_get_mc_ack_count(void) { return s_mc_ack_count; }
int sio_get_mc_cmd_count(void) { return s_mc_cmd_count; }
int sio_get_mc_read_count(void) { return s_mc_read_count; }
int sio_get_mc_read_done(void) { return s_mc_read_done; }
int sio_get_mc_abort_count(void) { return s_mc_abort_count; }
int sio_get_mc_abort_state(void) { return s_mc_abort_state; }
uint32_t sio_get_mc_abort_ctrl(void) { return s_mc_abort_ctrl; }
int sio_get_mc_max_state(void) { return s_mc_max_state; }
uint32_t sio_get_mc_last_caller(void) { return s_mc_last_caller; }
int sio_get_tx_writes(void) { return s_tx_writes; }
int sio_get_tx_gated(void) { return s_tx_gated; }
uint32_t sio_get_last_ctrl_on_tx(void) { return s_last_ctrl_on_tx; }
uint16_t sio_peek_stat(void) { return sio_stat; }
uint16_t sio_peek_ctrl(void) { return sio_ctrl; }
uint8_t sio_peek_rx_data(void) { return sio_rx_data; }

void sio_get_freeze_diag(uint32_t* irq_pending, uint32_t* countdown, uint16_t* stat, uint16_t* ctrl,
                         uint32_t* card_active) {
  if (irq_pending != nullptr) *irq_pending = static_cast<uint32_t>(sio_irq_pending);
  if (countdown != nullptr) *countdown = static_cast<uint32_t>(sio_irq_countdown);
  if (stat != nullptr) *stat = sio_stat;
  if (ctrl != nullptr) *ctrl = sio_ctrl;
  if (card_active != nullptr) *card_active = static_cast<uint32_t>(sio_card_protocol_active());
}

void sio_get_pace_state(uint64_t out[16]) {
  if (out == nullptr) return;
  uint64_t v[16] = {1,
                    64,
                    static_cast<uint64_t>(sio_shift_active),
                    static_cast<uint64_t>(static_cast<int64_t>(sio_shift_remaining)),
                    static_cast<uint64_t>(sio_tx_buffered),
                    static_cast<uint64_t>(sio_pending_ack),
                    static_cast<uint64_t>(static_cast<int64_t>(sio_ack_remaining)),
                    static_cast<uint64_t>(sio_bus_owner),
                    static_cast<uint64_t>(sio_bus_byte_index),
                    s_tx_buffered_count,
                    s_tx_dropped_busy,
                    0,
                    s_buffer_promotions,
                    s_buffer_promotions_card,
                    s_pad_bytes_in_card_data,
                    0};
  std::memcpy(out, v, sizeof v);
}

void sio_get_burst_stats(SioBurstStats* out) {
  if (out != nullptr) std::memset(out, 0, sizeof *out);
}

uint64_t sio_get_advance_called(void) { return s_advance_called; }
uint64_t sio_get_advance_with_work(void) { return s_advance_with_work; }

}  // extern "C"
