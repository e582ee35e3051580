// Serial port 0: the controller on port 1 and the memory cards on ports 1 and
// 2, as the guest sees them through 0x1F801040-0x1F80104E.
//
// A byte written to the data register shifts for 1,088 cycles; then the
// addressed device answers into the receive register, and when it
// acknowledges, the acknowledge (and interrupt 7) follows 170 cycles later.
// Time is guest cycles, walked by the device service loop (sio_advance) and
// on every register access (sio_tick with 0).
#pragma once

#include <cstdint>

extern "C" {

// --- Port -------------------------------------------------------------------

void sio_init(void);
uint32_t sio_read(uint32_t address);
void sio_write(uint32_t address, uint32_t value);
void sio_advance(int32_t cycles);
uint32_t sio_cycles_to_irq(uint32_t interrupt_mask);
// The interrupt countdown that each I_STAT read moves on, while pending.
extern int32_t sio_irq_pending, sio_irq_countdown;
// 1 while an interrupt countdown runs that each I_STAT read moves on.
inline int sio_read_tick_pending(void) { return sio_irq_pending && sio_irq_countdown > 0 ? 1 : 0; }
uint32_t sio_tick(int32_t cycles);
void sio_tick_quantum(void);
int sio_card_protocol_active(void);
int sio_hold_present_for_card(void);

extern int32_t g_sio_timing_active;

// Tests only: where interrupt 7 goes (null restores psx_irq_raise).
void sio_set_irq_sink_for_tests(void (*sink)(uint32_t line, uint32_t detail));

// --- Savestate section ------------------------------------------------------

enum : uint32_t { SIO_SNAPSHOT_BYTES = 549 };
uint32_t sio_snapshot_bytes(void);
void sio_snapshot_write(uint8_t* buffer);
int sio_snapshot_validate(const uint8_t* buffer, uint32_t length);
int sio_snapshot_read(const uint8_t* buffer, uint32_t length);
// Ends of the registers, controller, cards, shifter and the whole section.
void sio_snapshot_section_ends(uint32_t out[5]);

// --- Controller (player index first; only player 0 is wired) ---------------

void sio_set_pad_state_slot(int player, uint16_t buttons);
void sio_set_pad_state(uint16_t buttons);
void sio_set_pad_sticks(int player, uint8_t s0, uint8_t s1, uint8_t s2, uint8_t s3);
void sio_set_pad_negcon(int player, uint8_t first, uint8_t second, uint8_t third);
// Types: 0 digital, 1 analog, 2 JogCon, 3 NeGcon.
void sio_set_pad_type(int player, int type, uint8_t s0, uint8_t s1, uint8_t s2, uint8_t s3);
void sio_request_pad_type(int player, int type);
void sio_set_pad_analog(int player, int analog, uint8_t s0, uint8_t s1, uint8_t s2, uint8_t s3);
void sio_set_pad_config_capable(int player, int on);
void sio_set_pad_connected(int player, int on);
void sio_connect_pad(int player);
void sio_set_legacy_cfg(int on);
uint8_t sio_get_pad_rumble(int player, uint8_t* small_motor, uint8_t* large_motor);
uint16_t sio_get_pad_buttons(void);
uint16_t sio_get_pad_buttons_slot(int player);
int sio_get_pad_connected(int player);
int sio_get_pad_analog(int player);
void sio_get_pad_sticks(int player, uint8_t out[4]);
void sio_get_pad_negcon(int player, uint8_t out[3]);
int sio_get_pad_mode_locked(int player);
int sio_get_legacy_cfg(void);
void sio_netplay_canonicalize_session_pads(int ignored);
void sio_set_multitap(int on);
void sio_set_multitap_port(int port, int on);
int sio_get_multitap(void);
int sio_get_multitap_port(void);
int sio_pad_on_multitap(void);
void sio_set_multitap_analog(int on);
int sio_get_multitap_analog(void);

// --- Diagnostics --------------------------------------------------------------

struct SioTraceRecord {
  uint32_t seq;
  uint8_t tx;
  uint8_t rx;
  uint8_t mc_state_before;
  uint8_t mc_state_after;
  uint8_t device_before;
  uint8_t device_after;
  uint16_t ctrl;
  uint32_t func;
  uint8_t card_abort;
  uint8_t countdown;
  uint8_t in_exception;
  uint8_t guest_byte;
  uint32_t sr;
  uint8_t parked_state[2];
};
static_assert(sizeof(SioTraceRecord) == 28, "byte trace record layout");

struct SioIrqRecord {
  uint32_t seq;
  uint32_t byte_seq;
  uint32_t i_stat_before;
  uint32_t i_stat_after;
  uint32_t mc_state;
  uint32_t device;
  uint32_t ctrl;
  uint32_t func;
  uint32_t guest_byte;
  uint8_t source;  // 1 memory card, 2 controller
  uint8_t slot;
  uint8_t delay;
};

struct SioCardTxn {
  uint32_t seq;
  uint32_t first_byte_seq;
  uint32_t last_byte_seq;
  uint32_t func_start;
  uint32_t func_end;
  uint8_t port;
  uint8_t command;
  int32_t sector;  // -1 none
  uint32_t acks;
  uint32_t final_state;
  // 1 completed, 2 restarted by 0x81, 3 port reset, 4 other port addressed,
  // 5 rejected command, 6 ended elsewhere or deselected
  uint8_t end_reason;
  uint32_t byte_count;
  uint8_t sent[256];
  uint8_t received[256];
};

struct SioCardHandoffRecord {
  uint8_t kind;  // 1 probe abort, 2 mask bit 7 set, 3 cleared, 4 transmit, 5 card acknowledge
  uint8_t byte;
  uint16_t i_mask;
  uint32_t pc;
  uint32_t func;
  uint32_t ctrl;
  uint32_t stat;
  uint32_t card_state;
  uint64_t cycle;
};

struct SioArmAudit {
  uint32_t tx_total;
  uint32_t armed;
  uint32_t no_ack;
  uint32_t no_ackirqen;
  uint32_t ctrl_last;
  uint32_t stat_pre_last;
  uint32_t stat_post_last;
  uint32_t countdown;
};

struct SioBurstStats {
  uint64_t calls;
  uint64_t iters_total;
  uint64_t iter_max;
  uint64_t break_idle;
  uint64_t break_mode_clear;
  uint64_t break_capped;
  uint64_t fires_in_burst;
  uint64_t last_iters;
  uint64_t last_break_reason;
  uint64_t reserved;
};
static_assert(sizeof(SioBurstStats) == 80, "burst statistics record");

enum : uint32_t {
  SIO_TRACE_RING = 1048576,
  SIO_IRQ_RING = 1048576,
  SIO_TXN_RING = 65536,
  SIO_HANDOFF_RING = 256,
};

uint32_t sio_get_trace(const SioTraceRecord** ring, uint32_t* next_index);
uint32_t sio_get_seq(void);
uint32_t sio_get_irq_ring(const SioIrqRecord** ring, uint32_t* next_index);
uint32_t sio_get_card_txns(const SioCardTxn** ring, uint32_t* next_index, int* open);
const SioCardTxn* sio_get_card_txn_live(void);
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
const SioCardHandoffRecord* sio_get_card_handoff(uint32_t* next_index, uint32_t* count);
uint32_t sio_card_handoff_cap(void);
int sio_card_handoff_armed(void);
void sio_get_card_arm_audit(SioArmAudit out[3]);
int32_t sio_get_card_arm_countdown_after(void);
// Records one transmitted byte routed to a device (0 card, 1 controller, 2 none).
void sio_card_arm_audit_record(int device, int armed, uint32_t ctrl, uint32_t stat_before,
                               uint32_t stat_after, uint32_t countdown);
int sio_get_mc_probe_count(void);
int sio_get_mc_ack_count(void);
int sio_get_mc_cmd_count(void);
int sio_get_mc_read_count(void);
int sio_get_mc_read_done(void);
int sio_get_mc_abort_count(void);
int sio_get_mc_abort_state(void);
uint32_t sio_get_mc_abort_ctrl(void);
int sio_get_mc_max_state(void);
uint32_t sio_get_mc_last_caller(void);
int sio_get_tx_writes(void);
int sio_get_tx_gated(void);
uint32_t sio_get_last_ctrl_on_tx(void);
uint16_t sio_peek_stat(void);
uint16_t sio_peek_ctrl(void);
uint8_t sio_peek_rx_data(void);
void sio_get_freeze_diag(uint32_t* irq_pending, uint32_t* countdown, uint16_t* stat, uint16_t* ctrl,
                         uint32_t* card_active);
void sio_get_pace_state(uint64_t out[16]);
void sio_get_burst_stats(SioBurstStats* out);
uint64_t sio_get_advance_called(void);
uint64_t sio_get_advance_with_work(void);

}  // extern "C"
