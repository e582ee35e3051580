// Debug commands over the serial byte trace and the thread context ring,
// and the serial, restore, thread, register-store and probe trace queries
// whose recorders do nothing in this configuration (fixed empty answers).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/scheduler.h"
#include "devices/sio.h"
#include "diag/command_reply.h"
#include "diag/command_request.h"
#include "diag/debug_server_internal.h"

namespace {

// Must equal the capacity of the ring that sio_get_trace hands out, since both listings reduce
// their slot numbers by it. Being a power of two, it also divides 2^32, which the unsigned
// wraparound in handle_sio_trace relies on.
constexpr uint32_t kSioRing = 1048576;

// Sends one bare JSON object with no comma or newline, so the caller must place the separators.
void send_sio_record(const SioTraceRecord& r) {
  debug_server_send_fmt(
      "{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%d,\"mc_post\":%d,\"dev_pre\":%d,\"dev_post\":%d,"
      "\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%d,\"irq_cd\":%d,\"in_exc\":%d,\"ctr\":%d,\"sr\":\"0x%08X\","
      "\"slot0\":%d,\"slot1\":%d}",
      r.seq, unsigned(r.tx), unsigned(r.rx), int(r.mc_state_before), int(r.mc_state_after), int(r.device_before),
      int(r.device_after), unsigned(r.ctrl), r.func, int(r.card_abort), int(r.countdown), int(r.in_exception),
      int(r.guest_byte), r.sr, int(r.parked_state[0]), int(r.parked_state[1]));
}

// The windows of the traces that record nothing: byte_seq is required.
bool byte_seq_field(int id, const char* req, long long* out) {
  *out = json_get_int_or(req, "byte_seq", -1);
  // The default of -1 doubles as the mark for an absent field, so an explicit negative value gets
  // the same reply. On false the error has already been sent and the caller must only return.
  if (*out < 0) {
    debug_send_error(id, "missing byte_seq");
    return false;
  }
  return true;
}

}  // namespace

// Lists the newest records, oldest first, sending the reply in pieces: header, entries, then the
// closing line.
void handle_sio_trace(int id, const char* req) {
  long long count = json_get_int_or(req, "count", 64);
  // Zero or a negative count still lists one record here, while handle_thread_ctx_ring turns it
  // into an empty list.
  if (count < 1) count = 1;
  if (count > kSioRing) count = kSioRing;
  const SioTraceRecord* ring = nullptr;
  uint32_t next = 0;
  const uint32_t total = sio_get_trace(&ring, &next);
  // The total keeps counting past the ring's capacity, but count is already capped to it, so n
  // exceeds neither the records made nor the slots that exist. With total 10 and count 64, n is
  // 10.
  const uint32_t n = total < uint64_t(count) ? total : uint32_t(count);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, total, int(n));
  // A long listing can pass the reply limit; the server then answers
  // "reply too large", so the rest need not be formatted.
  for (uint32_t i = 0; i < n && ring != nullptr && !debug_server_reply_overflowed(); ++i) {
    if (i > 0) debug_server_send_line(",");
    // Takes next as the slot after the newest record. With next 3 and n 5, next - n wraps below
    // zero, and the modulo still yields slots 1048574, 1048575, 0, 1 and 2 in turn.
    send_sio_record(ring[(next - n + i + kSioRing) % kSioRing]);
  }
  debug_server_send_line("]}\n");
}

// Lists the records from seq - before to seq + after, both ends included, cut down to what the
// ring still holds.
void handle_sio_trace_window(int id, const char* req) {
  const long long seq = json_get_int_or(req, "seq", -1);
  if (seq < 0) {
    debug_send_error(id, "missing seq");
    return;
  }
  long long before = json_get_int_or(req, "before", 8);
  long long after = json_get_int_or(req, "after", 16);
  if (before < 1) before = 0;
  if (after < 1) after = 0;
  const SioTraceRecord* ring = nullptr;
  uint32_t next = 0;
  const uint32_t total = sio_get_trace(&ring, &next);
  // The lowest sequence number not yet overwritten: a total of 1048580 gives 4.
  const uint64_t oldest = total > kSioRing ? total - kSioRing : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"oldest\":%u,\"seq\":%d,\"entries\":[", id, total,
                        uint32_t(oldest), int(seq));
  int emitted = 0;
  if (total > 0 && ring != nullptr) {
    // Compared before subtracting because the result is unsigned: seq 5 with before 8 must start
    // at 0, not wrap to a huge number.
    uint64_t lo = uint64_t(seq) < uint64_t(before) ? 0 : uint64_t(seq - before);
    if (lo < oldest) lo = oldest;
    uint64_t hi = uint64_t(seq) + uint64_t(after);
    // The total > 0 test above keeps this subtraction from wrapping. A seq far past the end leaves
    // lo above hi, so the loop sends nothing: total 50, seq 100 and before 8 give 92 and 49.
    if (hi > uint64_t(total) - 1) hi = uint64_t(total) - 1;
    for (uint64_t i = lo; i <= hi && !debug_server_reply_overflowed(); ++i) {
      const SioTraceRecord& r = ring[i % kSioRing];
      // A slot counts only if it holds the very record asked for; one with another sequence number
      // is skipped. That is why the commas and the final count follow emitted and not i.
      if (r.seq != uint32_t(i)) continue;
      if (emitted > 0) debug_server_send_line(",");
      send_sio_record(r);
      ++emitted;
    }
  }
  debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

// Formats the newest records into one heap buffer and sends them as a single line, oldest first.
void handle_thread_ctx_ring(int id, const char* req) {
  long long count = json_get_int_or(req, "count", 64);
  if (count < 1) count = 0;
  if (count > 256) count = 256;
  // Read once, so the reported total, the record count and the loop bounds all agree.
  const uint64_t total = g_thread_ctx_ring_seq;
  const uint64_t available = total < 256 ? total : 256;
  const uint64_t n = total < uint64_t(count) ? total : uint64_t(count);
  // A record's text stays under 240 characters even with its widest numbers, and the extra 256
  // bytes cover the header and the closing line. The full 256 records take 61696 bytes.
  const size_t cap = size_t(n) * 240 + 256;
  char* buf = static_cast<char*>(std::malloc(cap));
  if (buf == nullptr) {
    debug_send_error(id, "oom");
    return;
  }
  size_t len = size_t(std::snprintf(buf, cap, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                                    static_cast<unsigned long long>(total), static_cast<unsigned long long>(available)));
  // Walks sequence numbers and reduces them to slots: total 300 with 64 records runs from 236 to
  // 299, which is slots 236 to 255 and then 0 to 43.
  for (uint64_t s = total - n; s < total; ++s) {
    const PsxThreadCtxRecord& r = g_thread_ctx_ring[s % 256];
    const int w = std::snprintf(buf + len, cap - len,
                                "%s{\"seq\":%u,\"frame\":%u,\"op\":\"%s\",\"tcb\":\"0x%08X\",\"resume_pc\":\"0x%08X\",\"sp\":"
                                "\"0x%08X\",\"ra\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\"}",
                                s == total - n ? "" : ",", r.seq, r.frame, r.kind == 0 ? "save" : "restore", r.tcb, r.pc,
                                r.sp, r.ra, r.sr, r.epc);
    // snprintf returns the length it wanted, not what it wrote, so len moves on only when the
    // whole record fitted. Otherwise the next write starts over the cut text.
    if (w > 0 && size_t(w) < cap - len) len += size_t(w);
  }
  std::snprintf(buf + len, cap - len, "]}\n");
  debug_server_send_line(buf);
  std::free(buf);
}

// ---- traces whose recorders do nothing -------------------------------------

void handle_sio_pc_trace(int id, const char* req) {
  (void)json_get_int_or(req, "count", 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"entries\":[", id, 0ull, 0);
  debug_server_send_line("]}\n");
}

// Shared by the two window queries below. A request without byte_seq is still refused, and a valid
// one is echoed back beside the empty list.
static void fixed_window_lines(int id, const char* req) {
  long long byte_seq = 0;
  if (!byte_seq_field(id, req, &byte_seq)) return;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[", id, 0ull,
                        0ull, int(byte_seq));
  debug_server_send_fmt("],\"emitted\":%d}\n", 0);
}

void handle_sio_pc_window(int id, const char* req) { fixed_window_lines(id, req); }
void handle_sio_ctrl_reg_window(int id, const char* req) { fixed_window_lines(id, req); }

static void fixed_list_lines(int id) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, 0ull, 0ull);
  debug_server_send_line("]}\n");
}

void handle_sio_ctrl_reg_trace(int id, const char*) { fixed_list_lines(id); }
void handle_probe_trace(int id, const char*) { fixed_list_lines(id); }

// The clear commands have no storage behind them here, so the acknowledgement is all they do.
void handle_sio_ctrl_reg_clear(int id, const char*) { send_ok(id); }
void handle_restore_trace_clear(int id, const char*) { send_ok(id); }
void handle_thread_trace_clear(int id, const char*) { send_ok(id); }
void handle_sreg_trace_clear(int id, const char*) { send_ok(id); }
void handle_probe_clear(int id, const char*) { send_ok(id); }

// Sent in one call without a trailing newline, unlike the replies built by fixed_list_lines.
void handle_restore_trace(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[]}", id, 0ull, 0ull);
}

void handle_restore_trace_window(int id, const char* req) {
  long long byte_seq = 0;
  if (!byte_seq_field(id, req, &byte_seq)) return;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[],"
                        "\"emitted\":%d}",
                        id, 0ull, 0ull, int(byte_seq), 0);
}

void handle_thread_trace(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[],\"emitted\":%d,"
                        "\"oldest_seq\":%llu}",
                        id, 0ull, 0ull, 0, 0ull);
}

// Carries the same keys as handle_thread_trace, but with oldest_seq ahead of entries.
void handle_sreg_trace_dump(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"entries\":[],"
                        "\"emitted\":%d}",
                        id, 0ull, 0ull, 0ull, 0);
}

void handle_sreg_trace_find(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}", id);
}

// The capacity is a literal in the reply; no storage in this file has that size.
void handle_sreg_trace_stats(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"capacity\":%u}", id, 0ull, 0ull, 262144u);
}
