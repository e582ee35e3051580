// The memory-card read summary and its two commands.
#include "diag/card_read_summary.h"

#include <cstdio>
#include <cstring>

#include "core/psx_cycles.h"
#include "core/psx_generated.h"
#include "diag/command_reply.h"
#include "diag/debug_trace.h"

namespace {

CardReadRecord s_ring[CARD_READ_SUMMARY_CAP];
// Number of filled entries and also the next free index. Unlike a ring, the table stops when full,
// so the earliest reads are kept.
uint32_t s_count = 0;
uint64_t s_seq = 0;

}  // namespace

extern "C" {

// Arguments are narrowed to the record's field widths, so a sector keeps its low 16 bits and the
// other card values their low 8.
void card_read_summary_record(uint32_t port, uint32_t command, uint32_t sector, uint32_t checksum,
                              uint32_t data_index, const uint8_t* data) {
  if (s_count >= CARD_READ_SUMMARY_CAP) return;
  CardReadRecord& r = s_ring[s_count++];
  // Clears the whole entry first, so dest_ram reads 0 until it is set and data stays zero when no
  // pointer is given.
  r = CardReadRecord{};
  r.seq = s_seq++;
  r.cyc = psx_get_cycle_count();
  r.current_func = g_debug_current_func_addr;
  r.last_store_pc = g_debug_last_store_pc;
  r.sector = uint16_t(sector);
  r.slot = uint8_t(port);
  r.cmd = uint8_t(command);
  r.checksum = uint8_t(checksum);
  r.data_idx = uint8_t(data_index);
  // A non-null pointer must have at least 16 readable bytes, the size of r.data.
  if (data != nullptr) std::memcpy(r.data, data, sizeof r.data);
}

// Works on the last filled entry, so call it after the read has been recorded and before the next
// one is.
void card_read_summary_set_dest(uint32_t address) {
  if (s_count > 0) s_ring[s_count - 1].dest_ram = address;
}

// The pointer refers to the live table: later records and a reset show through it. Null is
// accepted when just the count is wanted.
uint32_t card_read_summary_get(CardReadRecord** out) {
  if (out != nullptr) *out = s_ring;
  return s_count;
}

// Frees all entries for recording again and restarts seq at 0, so seq matches the entry's index in
// the table.
void card_read_summary_reset(void) {
  std::memset(s_ring, 0, sizeof s_ring);
  s_count = 0;
  s_seq = 0;
}

}  // extern "C"

// Sends the filled entries in the order they were recorded, as one JSON line built in a static
// buffer that successive calls share.
void handle_card_read_summary(int id, const char*) {
  static char buf[16384];
  size_t len = size_t(std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"count\":%u,\"cap\":%d,\"entries\":[", id,
                                    s_count, int(CARD_READ_SUMMARY_CAP)));
  for (uint32_t i = 0; i < s_count && len <= 15871; ++i) {
    const CardReadRecord& r = s_ring[i];
    char peek[33];
    // Each call writes two digits and a terminator that the next call overwrites. The last one, at
    // offset 30, puts its terminator in peek[32], which is why the array has 33 bytes.
    for (int k = 0; k < 16; ++k) std::snprintf(peek + 2 * k, 3, "%02X", r.data[k]);
    const int w = std::snprintf(
        buf + len, sizeof buf - len,
        "%s{\"seq\":%llu,\"cyc\":%llu,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":%u,\"checksum\":\"0x%02X\",\"data_idx\":%u,"
        "\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"dest_ram\":\"0x%08X\",\"data_peek\":\"%s\"}",
        i == 0 ? "" : ",", static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.cyc), unsigned(r.slot),
        unsigned(r.cmd), unsigned(r.sector), unsigned(r.checksum), unsigned(r.data_idx), r.current_func, r.last_store_pc,
        r.dest_ram, peek);
    // Stops before an entry that would leave no room for "]}" and the terminator; len is not
    // advanced, so the reply remains well-formed JSON.
    if (w < 0 || size_t(w) >= sizeof buf - len - 3) break;
    len += size_t(w);
  }
  std::snprintf(buf + len, sizeof buf - len, "]}");
  debug_server_send_line(buf);
}

void handle_card_read_summary_reset(int id, const char*) {
  card_read_summary_reset();
  send_ok(id);
}
