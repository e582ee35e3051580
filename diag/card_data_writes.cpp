// The card data-write catcher and its two commands.
#include "diag/card_data_writes.h"

#include <cstdio>
#include <cstring>

#include "core/psx_cycles.h"
#include "core/psx_generated.h"
#include "diag/command_reply.h"
#include "diag/command_request.h"
#include "diag/debug_trace.h"

extern "C" {
// Has external linkage, so code outside can test whether a watch is pending without a call.
int g_card_data_writes_armed = 0;
}

namespace {

constexpr uint32_t kRing = CARD_DATA_WRITES_RING;

// A reference to the exported flag, not a copy: both names are the same int.
int& s_armed = g_card_data_writes_armed;
uint8_t s_armed_value = 0;
uint16_t s_armed_state = 0;
uint8_t s_armed_idx = 0;
uint8_t s_armed_slot = 0;
CardDataWrite s_ring[kRing];
// Next slot to write. It equals s_seq % kRing, so whatever changes one must change the other.
uint32_t s_head = 0;
uint64_t s_seq = 0;

}  // namespace

extern "C" {

// Keeps a single pending watch; the state, index and port are held here until a matching store
// copies them into its record.
void card_data_writes_arm(uint32_t value, uint32_t state, uint32_t index, uint32_t port) {
  s_armed_value = uint8_t(value);
  s_armed_state = uint16_t(state);
  s_armed_idx = uint8_t(index);
  s_armed_slot = uint8_t(port);
  s_armed = 1;
}

int card_data_writes_check(uint32_t addr, uint32_t value, uint32_t width) {
  // Compares low bytes, so a watch for 0x78 matches a store of 0x12345678. A store that differs
  // leaves the watch armed. A match shows equal values, not that the byte was really copied from
  // the card: common values such as 0 can match an unrelated store.
  if (s_armed == 0 || uint8_t(value) != s_armed_value) return 0;
  CardDataWrite& r = s_ring[s_head];
  r.seq = s_seq++;
  r.cyc = psx_get_cycle_count();
  r.addr = addr;
  r.store_pc = g_debug_last_store_pc;
  r.func = g_debug_current_func_addr;
  r.value = value;
  r.mc_state = s_armed_state;
  r.mc_idx = s_armed_idx;
  r.width = uint8_t(width);
  r.slot = s_armed_slot;
  s_head = (s_head + 1) % kRing;
  // Disarming makes the watch one-shot; later stores are ignored until the next arm call.
  s_armed = 0;
  return 1;
}

// Hands out the live ring, not a copy, and skips null outputs. Once the ring has wrapped, the
// oldest record is at head: after 5000 catches head is 904 and 4096 records are held.
uint32_t card_data_writes_get(CardDataWrite** ring, uint64_t* seq, uint32_t* head) {
  if (ring != nullptr) *ring = s_ring;
  if (seq != nullptr) *seq = s_seq;
  if (head != nullptr) *head = s_head;
  return uint32_t(s_seq < kRing ? s_seq : kRing);
}

// Also drops a pending watch, so a byte read before the reset cannot produce the first new record.
void card_data_writes_reset(void) {
  std::memset(s_ring, 0, sizeof s_ring);
  s_seq = 0;
  s_head = 0;
  s_armed = 0;
}

}  // extern "C"

// Replies with the newest records, oldest of them first.
void handle_card_data_writes(int id, const char* req) {
  int64_t want = 256;
  json_get_int(req, "count", &want);
  if (want < 2) want = 1;
  if (want > kRing) want = kRing;
  const uint32_t avail = uint32_t(s_seq < kRing ? s_seq : kRing);
  const uint32_t n = uint32_t(want) < avail ? uint32_t(want) : avail;
  // Static to keep 64 KB off the stack; successive calls share it, so the handler is not
  // reentrant.
  static char buf[65536];
  size_t len = size_t(std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"total_seq\":%llu,\"avail\":%u,\"count\":%d,\"entries\":[",
                                    id, static_cast<unsigned long long>(s_seq), avail, int(n)));
  for (uint32_t i = 0; i < n && len < 65024; ++i) {
    // Adding kRing undoes the unsigned wrap when the span crosses the ring's start: with s_head 2
    // and n 5 the first slot is 4093, then 4094, 4095, 0 and 1.
    const CardDataWrite& r = s_ring[(s_head - n + i + kRing) % kRing];
    const int w = std::snprintf(
        buf + len, sizeof buf - len,
        "%s{\"seq\":%llu,\"cyc\":%llu,\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"width\":%u,\"mc_state\":%u,\"mc_idx\":%u,"
        "\"slot\":%u,\"store_pc\":\"0x%08X\",\"func\":\"0x%08X\"}",
        i == 0 ? "" : ",", static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.cyc), r.addr, r.value,
        unsigned(r.width), unsigned(r.mc_state), unsigned(r.mc_idx), unsigned(r.slot), r.store_pc, r.func);
    // Reserves 3 bytes for the closing "]}" and its terminator. An entry that does not fit is
    // dropped whole: len stays put and the closing text overwrites the partial entry.
    if (w < 0 || size_t(w) >= sizeof buf - len - 3) break;
    len += size_t(w);
  }
  std::snprintf(buf + len, sizeof buf - len, "]}");
  debug_server_send_line(buf);
}

void handle_card_data_writes_reset(int id, const char*) {
  card_data_writes_reset();
  send_ok(id);
}
