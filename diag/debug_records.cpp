// Stores of the debug server shared by several command families: the
// BIOS-call ring with its table of distinct calls, and the JSON form of one
// memory-card transaction.
#include "diag/debug_records.h"

#include "core/interrupts.h"
#include "diag/command_reply.h"
#include "diag/debug_trace.h"
#include "support/frame_count.h"

BiosCallRecord s_bioscall_ring[kBiosCallRing];
uint64_t s_bioscall_seq = 0;
BiosCallCount s_bioscall_unique[kBiosCallUnique];
uint32_t s_bioscall_unique_count = 0;

extern "C" {

void psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1, uint32_t a2,
                         uint32_t a3, uint32_t ra) {
  BiosCallRecord& r = s_bioscall_ring[s_bioscall_seq % kBiosCallRing];
  r.seq = s_bioscall_seq;
  r.table = table;
  r.index = index;
  r.func = func;
  r.a0 = a0;
  r.a1 = a1;
  r.a2 = a2;
  r.a3 = a3;
  r.ra = ra;
  r.current_func = g_debug_current_func_addr;
  r.frame = uint32_t(frame_count());
  r.in_exc = psx_get_in_exception() != 0 ? 1 : 0;
  ++s_bioscall_seq;
  // Distinct (table, index) pairs by open addressing.
  uint16_t slot = uint16_t(uint16_t((table >> 2) ^ uint16_t(index * 433u)) % kBiosCallUnique);
  for (uint32_t probe = 0; probe < kBiosCallUnique; ++probe) {
    BiosCallCount& c = s_bioscall_unique[slot];
    if (c.count == 0) {
      c = BiosCallCount{table, index, 1};
      ++s_bioscall_unique_count;
      return;
    }
    if (c.table == table && c.index == index) {
      ++c.count;
      return;
    }
    slot = uint16_t((slot + 1) % kBiosCallUnique);
  }
}

void emit_card_txn_json(const SioCardTxn* t, int live) {
  static const char* const kReasons[] = {"open",        "success",       "abort_reselect", "abort_reset",
                                         "abort_slot",  "abort_bad_cmd", "abort_other"};
  const char* reason = t->end_reason < 7 ? kReasons[t->end_reason] : "unknown";
  debug_server_send_fmt(
      "{\"txn_seq\":%u,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":\"0x%04X\",\"bytes\":%u,\"acks\":%u,"
      "\"start_byte_seq\":%u,\"end_byte_seq\":%u,\"start_func\":\"0x%08X\",\"end_func\":\"0x%08X\","
      "\"end_reason\":\"%s\",\"terminal_state\":%u,\"live\":%s,\"tx\":[",
      t->seq, unsigned(t->port), unsigned(t->command), unsigned(uint32_t(t->sector) & 0xFFFFu), t->byte_count, t->acks,
      t->first_byte_seq, t->last_byte_seq, t->func_start, t->func_end, reason, t->final_state,
      live != 0 ? "true" : "false");
  const uint32_t n = t->byte_count < 256 ? t->byte_count : 256;
  if (n != 0) {
    debug_server_send_fmt("\"0x%02X\"", unsigned(t->sent[0]));
    for (uint32_t i = 1; i < n; ++i) {
      debug_server_send_line(",");
      debug_server_send_fmt("\"0x%02X\"", unsigned(t->sent[i]));
    }
    debug_server_send_line("],\"rx\":[");
    debug_server_send_fmt("\"0x%02X\"", unsigned(t->received[0]));
    for (uint32_t i = 1; i < n; ++i) {
      debug_server_send_line(",");
      debug_server_send_fmt("\"0x%02X\"", unsigned(t->received[i]));
    }
  } else {
    debug_server_send_line("],\"rx\":[");
  }
  debug_server_send_line("]}");
}

}  // extern "C"
