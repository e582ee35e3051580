// The memory cards on ports 1 and 2: the read, write and identify protocol
// that the port's byte exchange (sio.cpp) hands each card byte to, with the
// card transactions, the hand-off watch and the counters that the diagnostics
// read (see sio.h). Sectors go to and from the card files through
// devices/memcard. The protocol's helpers stay in this unit, beside the
// per-byte handler that inlines them.
#include <cstring>

#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/psx_generated.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/sio_internal.h"
#include "diag/card_read_summary.h"
#include "diag/debug_trace.h"

namespace sio_internal __attribute__((visibility("hidden"))) {

// --- Memory cards ----------------------------------------------------------------
int32_t mc_state;
int32_t mc_slot;
uint8_t mc_cmd;
uint16_t mc_sector;
uint8_t mc_sector_msb, mc_sector_lsb;
uint8_t mc_data[128];
int32_t mc_data_idx;
uint8_t mc_checksum, mc_flag;

SioCardTxn s_txn_live;
int s_txn_open;
int s_handoff_armed;

}  // namespace sio_internal

using namespace sio_internal;

namespace {

// --- Diagnostics ----------------------------------------------------------------
SioCardTxn s_txns[SIO_TXN_RING];
uint32_t s_txn_seq;
SioCardHandoffRecord s_handoff[SIO_HANDOFF_RING];
uint32_t s_handoff_idx, s_handoff_count;
SioArmAudit s_audit[3];
int32_t s_card_countdown_after;
int s_mc_probe_count, s_mc_ack_count, s_mc_cmd_count, s_mc_read_count, s_mc_read_done;
int s_mc_max_state;
uint32_t s_mc_last_caller;

}  // namespace

namespace sio_internal __attribute__((visibility("hidden"))) {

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

}  // namespace sio_internal

namespace {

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

// --- Card protocol ----------------------------------------------------------------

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
      } else if (match && memcard_save_sector(static_cast<uint32_t>(mc_slot), mc_sector, mc_data) == 0) {
        // The file was written (temporary file, sync, rename) here, three
        // bytes before the end byte is answered, all within this byte's
        // exchange: 'G' is said only for a frame that is on disk.
        mc_checksum = 'G';
      } else {
        // A bad checksum, or a frame the card file could not take: the
        // card's error answer, and the card keeps its old frame.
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

}  // namespace

namespace sio_internal __attribute__((visibility("hidden"))) {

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

}  // namespace sio_internal

extern "C" {

// --- Diagnostics ------------------------------------------------------------------------------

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
int sio_get_mc_max_state(void) { return s_mc_max_state; }
uint32_t sio_get_mc_last_caller(void) { return s_mc_last_caller; }

}  // extern "C"
