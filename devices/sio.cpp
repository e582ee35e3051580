// Serial port 0 (see sio.h): the registers, the byte exchange that routes each
// byte to the controller (sio_pad.cpp) or the memory card (sio_card.cpp) and
// parks a card transfer across a controller exchange, the shift, acknowledge
// and interrupt timing, the savestate section and the port's diagnostics.
#include "devices/sio.h"

#include <cstring>

#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_env.h"
#include "core/psx_generated.h"
#include "devices/sio_internal.h"
#include "diag/card_data_writes.h"
#include "diag/debug_link.h"
#include "diag/debug_trace.h"
#include "diag/event_ring.h"
#include "support/bytes.h"

extern "C" {
// Gates the cycle-driven work: sio_advance and walk do nothing while it is zero. transmit sets it
// when it starts a shift or schedules a synchronous acknowledge; update_timing_active clears it
// once no shift, buffered byte or acknowledge is left.
int32_t g_sio_timing_active = 0;
// The countdown is measured in calls of sio_tick, not in cycles: step_countdown takes one off per
// call, and sio_read and sio_write each make such a call.
int32_t sio_irq_pending = 0, sio_irq_countdown = 0;
}

namespace sio_internal __attribute__((visibility("hidden"))) {

// The registers the devices answer into, and the device the port talks to.
uint8_t sio_rx_data;
uint16_t sio_stat, sio_ctrl;
// DEV_NONE means that the next byte is taken as an address: 0x81 opens the card, 0x01 the
// controller, and another value may resume a parked card transfer.
int32_t active_device;
// Bytes exchanged so far: the byte trace's sequence.
uint32_t s_trace_seq;

}  // namespace sio_internal

using namespace sio_internal;

namespace {

constexpr int32_t kShiftCycles = 1088;
constexpr int32_t kAckDelay = 170;
// Equals kShiftCycles + kAckDelay (1088 + 170), so a byte exchanged at once is acknowledged as
// late as one that went through the shifter.
constexpr int32_t kSyncAckDelay = 1258;
// Longest time that sio_hold_present_for_card answers 1 without a new byte on the port, in units
// of psx_get_cycle_count.
constexpr uint64_t kPresentHoldCycles = 5644800;

// --- Registers and shifter -------------------------------------------------
uint8_t sio_tx_data;
uint16_t sio_mode, sio_baud;
// The interrupt enable is sampled when the byte is written and travels with it: from the buffer to
// the shifter to the pending acknowledge. Clearing the control bit later therefore does not
// silence a byte already sent.
int32_t sio_shift_active, sio_shift_remaining, sio_shift_ack_irq_en;
uint8_t sio_shift_byte;
// The buffer is one byte deep and is filled only while the shifter is busy; complete_shift moves
// it on.
int32_t sio_tx_buffered, sio_tx_buffer_ack_irq_en;
uint8_t sio_tx_buffer;
int32_t sio_pending_ack, sio_ack_remaining, sio_pending_ack_irq_en;
// Number of status reads that still show ST_ACK. With 2, the first read lowers it to 1 and the
// second to 0; both return the bit set, and the third no longer does.
int32_t sio_ack_visible_reads;
// Owner is 0 until the first byte sent after a reset of the tracking, then 1 for 0x81, 2 for 0x01
// and 3 for another first byte.
int32_t sio_bus_owner, sio_bus_byte_index;
int32_t selected_slot;
uint8_t sio_irq_pending_source, sio_irq_pending_slot, sio_irq_pending_delay, sio_irq_pending_mc_state;
uint32_t sio_irq_pending_byte_seq;

// --- Memory cards: the transfer parked on each slot ------------------------------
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
McSlotRecord mc_slots[2];

// --- Diagnostics ----------------------------------------------------------------
SioTraceRecord s_trace[SIO_TRACE_RING];
SioIrqRecord s_irq_ring[SIO_IRQ_RING];
uint32_t s_irq_seq;
int s_mc_abort_count, s_mc_abort_state;
uint32_t s_mc_abort_ctrl;
int s_tx_writes, s_tx_gated;
uint32_t s_last_ctrl_on_tx;
uint64_t s_tx_buffered_count, s_tx_dropped_busy, s_buffer_promotions, s_buffer_promotions_card;
uint64_t s_advance_called, s_advance_with_work;
uint32_t s_access_count;
uint8_t s_byte_abort;  // a card transfer was abandoned during the current byte
// The hold remembers the byte sequence and the cycle at which it was armed; a changed sequence
// means that the card transfer moved on and the time starts again.
int s_hold_armed;
uint32_t s_hold_seq;
uint64_t s_hold_cycle;

// raise_irq7 goes through this pointer, which lets a test catch interrupts without touching the
// interrupt controller.
void (*s_irq_sink)(uint32_t, uint32_t) = psx_irq_raise;

PsxEnvSwitch s_pad_sync_rx = {"PSX_SIO_PAD_SYNC_RX", PSX_ENV_ONE};

uint8_t guest_probe_byte() { return static_cast<uint8_t>(psx_read_byte(0x00007514)); }

// --- Parked card transfers ------------------------------------------------------

void count_abort(uint32_t ctrl) {
  s_mc_abort_count++;
  s_mc_abort_state = mc_state;
  s_mc_abort_ctrl = ctrl;
  s_byte_abort = 1;
}

// Makes the port's record the live transfer, flag included. Whatever was live is overwritten, so a
// transfer still needed must be parked first.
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

// Inverse of mc_load. The live variables stay as they are, so the caller zeroes mc_state itself to
// mark that no transfer is live.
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

// Ends the live transfer and both parked ones. The flag of each record is carried across the
// memset because it belongs to the card, not to the transfer; the live mc_flag is not copied here,
// so a caller that wants it kept stores it first.
void mc_clear_transfer_keep_flags() {
  mc_state = 0;
  for (auto& r : mc_slots) {
    uint8_t flag = r.flag;
    std::memset(&r, 0, sizeof r);
    r.flag = flag;
  }
}

// --- Routing ------------------------------------------------------------------------

void nobody_answers() {
  sio_rx_data = 0xFF;
  sio_stat |= ST_TX_READY | ST_TX_DONE;
}

// Hands one byte to the device in charge and returns whether that device acknowledges it. The
// reply is left in sio_rx_data; timing the acknowledge is up to the caller, either complete_shift
// or the synchronous path of transmit.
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
      // In the middle of a transfer every byte is data for the card, even 0x01 or 0x81, so the
      // state must be tested before the byte's value.
      if (mc_state != 0) {
        ack = route_to_card(byte, port);
      } else if (byte == 0x81) {
        ack = route_to_card(byte, port);
      } else if (byte == 0x01) {
        // The card is idle, so the same byte can open a controller exchange without a deselect in
        // between.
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
        // Loaded even though a new transfer begins, because the slot's flag comes with the record.
        // A state that comes along with it belongs to an unfinished transfer, which is counted as
        // abandoned and dropped.
        mc_load(port);
        if (mc_state != 0) {
          count_abort(sio_ctrl);
          mc_state = 0;
        }
        active_device = DEV_CARD;
        ack = route_to_card(byte, port);
      } else if (byte == 0x01) {
        if (mc_state != 0) {
          // Saved under mc_slot, the slot that the transfer belongs to, and not under port, which
          // may already select the other one.
          mc_park(mc_slot);
          mc_state = 0;
        }
        active_device = DEV_PAD;
        ack = pad_process_byte(byte, port);
      } else {
        if (s_txn_open && s_txn_live.port != port) txn_close(4);
        // Neither address byte: this may be the next byte of a transfer that a controller exchange
        // interrupted. It resumes only if the record is in progress and the port is still the
        // transfer's own slot; otherwise the byte goes unanswered.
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
  // Clamped to fit the record's byte: a countdown of 300 is stored as 255 and a negative one as 0.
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
  // Taken after the increment, so it is one more than the seq of this byte's trace record: the
  // byte traced as 41 leaves 42 here. sio_snapshot_read restores s_trace_seq from this value.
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

// Wider than sio_card_protocol_active: it also counts an addressed card whose state is still 0.
bool card_io() {
  return mc_state != 0 || mc_slots[0].state != 0 || mc_slots[1].state != 0 || active_device == DEV_CARD;
}

// Ends the wait for an acknowledge. ST_ACK fades after two status reads, whereas ST_IRQ stays
// until the control register is written with CT_ACK or CT_RESET.
void fire_ack() {
  sio_pending_ack = 0;
  sio_stat |= ST_ACK;
  sio_ack_visible_reads = 2;
  // Either the enable sampled with the byte or the one in force now is enough, so a game that
  // turns the interrupt on between the write and the acknowledge still gets it.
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

// The device sees the byte only now, at the end of the shift, so sio_rx_data keeps the previous
// reply for the whole 1,088 cycles. Called from walk once the shift has run out.
void complete_shift() {
  sio_shift_active = 0;
  bool ack = sio_process_byte(sio_shift_byte);
  if (ack) {
    sio_pending_ack = 1;
    // A buffered byte starts shifting in this same call, and 170 is less than 1,088, so this
    // acknowledge fires well before that byte can finish and set its own.
    sio_ack_remaining = kAckDelay;
    sio_pending_ack_irq_en = sio_shift_ack_irq_en;
  }
  sio_stat &= static_cast<uint16_t>(~ST_ACK);
  // A waiting byte goes straight into the shifter without a gap. This branch does not raise
  // ST_TX_READY because the shifter is busy again; ST_TX_DONE tells that the buffer is free.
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
    // A negative remainder, which a restored savestate can hold, would otherwise add cycles to n.
    // With a step of 0 the overdue event still fires in this pass, so the loop goes on.
    if (step < 0) step = 0;
    if (sio_shift_active) sio_shift_remaining -= step;
    if (sio_pending_ack) sio_ack_remaining -= step;
    n -= step;
    // The acknowledge comes first: if both fall due in the same cycle, the earlier byte's
    // acknowledge fires before complete_shift schedules a new one in the same variables.
    if (sio_pending_ack && sio_ack_remaining <= 0) fire_ack();
    if (sio_shift_active && sio_shift_remaining <= 0) complete_shift();
    update_timing_active();
  }
}

// True only in the call that takes the countdown from 1 to 0. At 0 or below it does nothing, so
// the interrupt is raised once.
bool step_countdown() {
  if (!sio_irq_pending || sio_irq_countdown <= 0) return false;
  if (--sio_irq_countdown > 0) return false;
  sio_irq_pending = 0;
  sio_stat |= 0x0285;
  sio_ack_visible_reads = 2;
  raise_irq7(1);
  return true;
}

// Drops the byte in the shifter, the buffered byte and the waiting acknowledge. The status bits
// are left alone: start_shift's caller cleared the transmit bits, so whoever cancels must set them
// again or the game would wait for a byte that never completes.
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
  // With the transmitter off the byte is only latched and counted. It reaches no device and is not
  // sent later when the transmitter is turned on.
  if (!(sio_ctrl & CT_TX_EN)) {
    s_tx_gated++;
    return;
  }
  if (sio_bus_owner == 0) sio_bus_owner = byte == 0x81 ? 1 : byte == 0x01 ? 2 : 3;
  // Added as unsigned, because overflow of a signed integer is undefined.
  sio_bus_byte_index = static_cast<int32_t>(static_cast<uint32_t>(sio_bus_byte_index) + 1);
  if (byte == 0x81 && (sio_ctrl & CT_SELECT) && !s_handoff_armed) s_handoff_armed = 1;
  if (s_handoff_armed && (byte == 0x81 || byte == 0x52 || byte == 0x53 || byte == 0x57))
    handoff_record(4, byte);

  // Card bytes stay out of the synchronous mode and take the shifter even when the switch is on.
  const bool to_pad = (active_device == DEV_NONE && byte == 0x01) || active_device == DEV_PAD;
  if (to_pad && psx_env_switch(&s_pad_sync_rx)) {
    // Synchronous controller mode: the byte is exchanged at once.
    uint32_t stat_before = sio_stat;
    bool ack = sio_process_byte(byte);
    bool armed = false;
    // Only an acknowledge that can interrupt is scheduled here; in the other case the port is
    // ready again at once and timing is not started.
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
  // Three quick writes A, B and C show the three branches: A starts shifting, B waits in the
  // buffer, and C is counted as dropped because both places are taken.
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

// Works on the edges between the old and the new value, so old is read before the register is
// replaced. The acknowledge comes before the reset test, and a reset returns early, since it
// leaves no edges to handle.
void write_ctrl(uint16_t v) {
  const uint16_t old = sio_ctrl;
  sio_ctrl = v;
  if (v & CT_ACK) {
    sio_stat &= static_cast<uint16_t>(~(ST_ACK | ST_IRQ));
    sio_ack_visible_reads = 0;
  }
  if (v & CT_RESET) {
    // Counted before mc_clear_transfer_keep_flags zeroes the state that count_abort records.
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
  // Turning the transmitter off in mid-byte discards what is in flight but leaves the device and
  // its transfer state alone. While the port stays selected the owner and byte index are kept too,
  // so the exchange can go on.
  if ((old & CT_TX_EN) && !(v & CT_TX_EN) &&
      (sio_shift_active || sio_tx_buffered || sio_pending_ack)) {
    cancel_shifter();
    if (!(v & CT_SELECT)) reset_bus_tracking();
    sio_stat |= ST_TX_READY | ST_TX_DONE;
  }
  // Deselecting ends every exchange, including both parked card transfers: a parked transfer
  // survives a controller exchange only as long as select stays on.
  if ((old & CT_SELECT) && !(v & CT_SELECT)) {
    // The next mc_load overwrites the live flag with the record's, so a change made during the
    // transfer would be lost if it were not stored here, before active_device is reset.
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

// Keeps the debug connection served while a game does nothing but poll the port: once in 1,024
// register accesses.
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

// Counterpart of Writer, equally unchecked: the length must be validated before the first read,
// and fields must be read in the order they were written.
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

// The format grew at its end: 537 bytes is the base, 545 adds 8 bytes of rumble state, 547 adds 2
// for the jogcon and 549 adds 2 for the analog lock and device. sio_snapshot_read fills in what a
// shorter one lacks.
bool snapshot_size_ok(uint32_t length) {
  return length == 549 || length == 547 || length == 545 || length == 537;
}

}  // namespace

extern "C" {

void sio_set_irq_sink_for_tests(void (*sink)(uint32_t, uint32_t)) {
  s_irq_sink = sink != nullptr ? sink : psx_irq_raise;
}

// Puts the port, the controller and the card transfers in their power-on state. The trace rings,
// their sequence numbers and the diagnostic counters are not reset, so they run on across a
// restart.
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
    // The records need the same starting flag as mc_flag, because mc_load replaces the live flag
    // with the record's at the first card access.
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
  // Steps the interrupt countdown before the register is read, so a status read that brings it to
  // 0 already shows the new bits.
  sio_tick(0);
  switch (address & 0x1F) {
    case 0x00: {
      uint8_t v = sio_rx_data;
      // Only the ready bit is cleared; the byte stays, and a second read returns it again until
      // another byte is exchanged.
      sio_stat &= static_cast<uint16_t>(~ST_RX_READY);
      if (active_device == DEV_CARD && mc_state >= 10 && mc_state <= 12)
        card_data_writes_arm(v, static_cast<uint32_t>(mc_state), static_cast<uint32_t>(mc_data_idx),
                             static_cast<uint32_t>(mc_slot));
      return v;
    }
    case 0x04: {
      uint16_t v = sio_stat;
      // v was copied before this, so the read that uses up the count still returns ST_ACK.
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
  // After the write has taken effect, so that a reset or CT_ACK in this write acts before the
  // countdown moves on.
  sio_tick(0);
}

void sio_advance(int32_t cycles) {
  s_advance_called++;
  if (!g_sio_timing_active || cycles <= 0) return;
  s_advance_with_work++;
  walk(cycles);
}

// Tells a scheduler how far it may run before the port needs attention; 0xFFFFFFFF means no event,
// or interrupt 7 masked out (bit 0x80). The end of a shift counts although it raises nothing
// itself, since it can schedule an acknowledge 170 cycles later. With 500 cycles of shift and 120
// of acknowledge left, the answer is 120.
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

// The result reports only the countdown's interrupt; one raised by an acknowledge during walk is
// not reflected in it. A call with 0 cycles still takes one step off the countdown.
uint32_t sio_tick(int32_t cycles) {
  if (cycles > 0) walk(cycles);
  return step_countdown() ? 1 : 0;
}

void sio_tick_quantum(void) { sio_tick(64); }

int sio_card_protocol_active(void) {
  return (mc_state != 0 || mc_slots[0].state != 0 || mc_slots[1].state != 0) ? 1 : 0;
}

// Answers 1 while a card transfer is under way and bytes keep coming. Each new byte restarts the
// time; if none arrives for kPresentHoldCycles the answer turns to 0, so a stalled transfer cannot
// hold for good, and it stays 0 until the next byte or until the transfer ends.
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

// The field order is the savestate format. sio_snapshot_read, the fixed offsets in
// sio_snapshot_validate and the sums in sio_snapshot_section_ends must change with it, and new
// fields belong at the end.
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
  // Sign-extended to 16 bits, of which the reader takes the low byte: -1 is stored as 0xFFFF, and
  // 0xFF reads back as -1.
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
  // A length above 8 is let through on purpose of the format check: sio_snapshot_read then resets
  // the controller transfer instead of using the index.
  if (response_len <= 8 && response_idx > 8) return 0;
  const uint32_t card_port = psx_get_le32(b + 38);
  if (card_port > 1) return 0;
  // Compared as unsigned, so a negative index is refused as well. 128, one past the last data
  // byte, is accepted.
  if (psx_get_le32(b + 175) > 128) return 0;  // card data index
  if (psx_get_le32(b + 181 + 137) > 128 || psx_get_le32(b + 324 + 137) > 128) return 0;  // parked data indices
  return 1;
}

int sio_snapshot_read(const uint8_t* b, uint32_t length) {
  // Checked before the first assignment, so a refused savestate leaves the running port untouched.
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
  // An unknown port is not refused here: the slot falls back to 0, and the controller side is told
  // -1, no active port.
  selected_slot = port < 2 ? static_cast<int32_t>(port) : 0;
  pad_active_logical = port < 2 ? static_cast<int32_t>(port) : -1;
  r.bytes(pad_response, 8);
  pad_response_len = r.u8();
  pad_response_idx = r.u8();
  pad_current_cmd = r.u8();
  pad_in_config = r.u8();
  pad_type_req = static_cast<int8_t>(r.u16() & 0xFF);
  if (pad_response_len > 8) {
    // The reset is meant for the response only, so the port restored just above is carried across
    // it.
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
  // Each later group is read only if the length includes it; otherwise it gets a default, so that
  // no value from before the load remains.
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
    // A savestate without the device field has it derived from the saved analog mode: 2 gives 2,
    // and other modes give 1.
    pad_analog_device = pad_analog == 2 ? 2 : 1;
  }
  // The transaction record is not part of the savestate; one still open would describe bytes from
  // before the load.
  s_txn_open = 0;
  return 1;
}

// Offsets just past each part of the format, counted from its start: registers, controller, cards
// with the active device, shift and interrupt timing, and the remaining fields.
void sio_snapshot_section_ends(uint32_t out[5]) {
  if (out == nullptr) return;
  out[0] = 10;
  out[1] = 34;
  out[2] = 471;
  out[3] = 529;
  out[4] = 549;
}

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

int sio_get_mc_abort_count(void) { return s_mc_abort_count; }
int sio_get_mc_abort_state(void) { return s_mc_abort_state; }
uint32_t sio_get_mc_abort_ctrl(void) { return s_mc_abort_ctrl; }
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

// Callers find the values by position, so the order is fixed; places 11 and 15 hold a constant 0.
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
