// Debug commands over diagnostic rings the guest execution core, the
// interpreter and the motion decoder keep: GPU DMA holds, stack switches,
// the latest dispatches, and the MDEC state and event log.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dma.h"
#include "devices/mdec.h"
#include "diag/command_reply.h"
#include "diag/command_request.h"
#include "diag/debug_server_internal.h"
#include "interp/fntrace.h"
#include "support/frame_count.h"

namespace {

// Appends a whole fragment while the text stays below limit; false (and
// nothing added) otherwise.
bool add(char* buf, size_t cap, size_t* len, size_t limit, const char* fmt, ...) __attribute__((format(printf, 5, 6)));
// The two bounds do different work: limit decides whether a fragment may start, cap is the real
// end of the buffer. Keeping limit below cap reserves room for the tail, and a false result tells
// the caller to stop listing.
bool add(char* buf, size_t cap, size_t* len, size_t limit, const char* fmt, ...) {
  if (*len >= limit) return false;
  va_list ap;
  va_start(ap, fmt);
  const bool added = debug_text_vadd(buf, cap, len, fmt, ap);
  va_end(ap);
  return added;
}

// How many of a ring's newest records a request lists: "count" (fallback
// when absent, at least 1), at most what was recorded and what the ring holds.
uint64_t newest_count(const char* req, long long fallback, uint64_t total, uint64_t ring) {
  // The floor of 1 is applied while the number is still signed, before the conversion. The two
  // caps come last, so an empty ring yields 0 whatever was asked, and total - n in the callers
  // can't wrap: a fallback of 256 with 10 records made and room for them gives 10.
  long long count = json_get_int_or(req, "count", fallback);
  if (count < 1) count = 1;
  uint64_t n = uint64_t(count);
  if (n > total) n = total;
  if (n > ring) n = ring;
  return n;
}

// A reply buffer of cap bytes; null after replying "oom" when it cannot be had.
char* reply_buffer(int id, size_t cap) {
  char* buf = static_cast<char*>(std::malloc(cap));
  if (buf == nullptr) debug_send_error(id, "oom");
  return buf;
}

// The event record the MDEC log copies out (56 bytes).
struct MdecEvent {
  // One 8-byte field followed by twelve 4-byte ones gives 56 bytes with no padding. Records are
  // copied straight into this layout, so order and widths must agree with what
  // mdec_debug_copy_events writes.
  uint64_t seq;
  uint32_t frame, kind, value, command, input_count, expected_halfwords, output_size, output_pos, macroblocks, blocks,
      stop_reason, underruns;
};
// Stops the build when a field change alters the size. It can't notice two fields of equal width
// changing places.
static_assert(sizeof(MdecEvent) == 56, "MDEC event records are 56 bytes");

// Kinds are numbered from 1, so the index is shifted by one: kind 1 is "reset", kind 6
// "dma_in_start" and kind 11 "read_underflow". Kind 0 and numbers above 11 give "unknown". A new
// name also needs the upper bound raised.
const char* mdec_kind_name(uint32_t kind) {
  static const char* const kNames[] = {"reset",         "ctrl_write",  "cmd_begin",     "cmd_done",
                                       "decode_done",   "dma_in_start", "dma_in_end",   "dma_out_start",
                                       "dma_out_end",   "output_drained", "read_underflow"};
  return kind >= 1 && kind <= 11 ? kNames[kind - 1] : "unknown";
}

}  // namespace

void handle_dma_hold_stats(int id, const char*) {
  DmaGpuHoldStats s{};
  // Only the totals are wanted here, so null is passed for the ring; handle_dma_hold_ring makes
  // the same call with a pointer to receive it.
  dma_debug_get_gpu_hold(&s, nullptr);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"count\":%llu,\"held_cycles\":%llu,\"host_us\":%llu,"
                        "\"words\":%llu,\"steps\":%llu,\"exc_count\":%llu,\"exc_held_cycles\":%llu,\"exc_host_us\":%llu}",
                        id, static_cast<unsigned long long>(frame_count()), static_cast<unsigned long long>(s.holds),
                        static_cast<unsigned long long>(s.cycles), static_cast<unsigned long long>(s.host_us),
                        static_cast<unsigned long long>(s.words), static_cast<unsigned long long>(s.steps),
                        static_cast<unsigned long long>(s.exc_holds), static_cast<unsigned long long>(s.exc_cycles),
                        static_cast<unsigned long long>(s.exc_host_us));
}

// Picks the newest records first and applies the frame bounds to those only, so matching holds
// further back are not searched for. A bound below 0 is open and both bounds are inclusive.
void handle_dma_hold_ring(int id, const char* req) {
  const long long lo = json_get_int_or(req, "frame_lo", -1), hi = json_get_int_or(req, "frame_hi", -1);
  DmaGpuHoldStats s{};
  const DmaGpuHoldEntry* ring = nullptr;
  dma_debug_get_gpu_hold(&s, &ring);
  uint64_t n = newest_count(req, 256, s.holds, kDmaGpuHoldRing);
  // With no ring to read the list is empty, but the total is still reported.
  if (ring == nullptr) n = 0;
  // An entry is at most about 250 characters, so 260 per record covers it and the extra 256 bytes
  // take the head and the tail.
  const size_t cap = size_t(n) * 260 + 256;
  char* buf = reply_buffer(id, cap);
  if (buf == nullptr) return;
  size_t len = 0;
  add(buf, cap, &len, cap, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<unsigned long long>(s.holds));
  int emitted = 0;
  for (uint64_t i = 0; i < n; ++i) {
    // Walks the newest n positions from oldest to newest: with 300 holds and n 256 it covers
    // positions 44 to 299. Because n never exceeds the ring size, no slot is read twice.
    const DmaGpuHoldEntry& e = ring[(s.holds - n + i) % kDmaGpuHoldRing];
    if ((lo >= 0 && e.frame < lo) || (hi >= 0 && e.frame > hi)) continue;
    // The comma depends on emitted, not on i, because the first records may have been filtered
    // out. A refused fragment adds nothing, so leaving the loop here still gives well-formed JSON
    // once the tail is on.
    if (!add(buf, cap, &len, size_t(n) * 260 - 4,
             "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"held_cycles\":%u,\"words\":%u,\"steps\":%u,\"host_us\":%u,"
             "\"kick_pc\":\"0x%08X\",\"madr\":\"0x%08X\",\"in_exc\":%u,\"still_active\":%u}",
             emitted ? "," : "", static_cast<unsigned long long>(e.seq), static_cast<unsigned long long>(e.start_cycle),
             e.frame, e.cycles, e.words, e.steps, e.host_us, e.store_pc, e.madr, unsigned(e.in_exception),
             unsigned(e.still_active))) {
      break;
    }
    ++emitted;
  }
  std::snprintf(buf + len, cap - len, "],\"emitted\":%d}", emitted);
  debug_server_send_line(buf);
  std::free(buf);
}

void handle_sp_ring(int id, const char* req) {
  // Read once, so the total in the head and the ring positions below come from the same value.
  const uint64_t total = g_spdom_seq;
  const uint64_t n = newest_count(req, 64, total, FNTRACE_SPDOM);
  const size_t cap = size_t(n) * 200 + 256;
  char* buf = reply_buffer(id, cap);
  if (buf == nullptr) return;
  size_t len = 0;
  add(buf, cap, &len, cap, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<unsigned long long>(total));
  for (uint64_t i = 0; i < n; ++i) {
    const FntraceSpdomRecord& r = g_spdom_ring[(total - n + i) % FNTRACE_SPDOM];
    // An entry needs at most about 181 characters, so the 200 bytes per record cover it. There is
    // no filter, so the comma can simply follow i.
    if (!add(buf, cap, &len, size_t(n) * 200,
             "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"prev_sp\":\"0x%08X\",\"new_sp\":\"0x%08X\",\"target\":\"0x%08X\","
             "\"ra\":\"0x%08X\",\"tcb\":\"0x%08X\"}",
             i ? "," : "", static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.cycle), r.frame,
             r.prev_sp, r.new_sp, r.target, r.ra, r.thread)) {
      break;
    }
  }
  std::snprintf(buf + len, cap - len, "]}");
  debug_server_send_line(buf);
  std::free(buf);
}

void handle_disp_ring(int id, const char* req) {
  const uint64_t total = g_disp_tail_seq;
  const uint64_t n = newest_count(req, 64, total, FNTRACE_TAIL);
  const size_t cap = size_t(n) * 130 + 256;
  char* buf = reply_buffer(id, cap);
  if (buf == nullptr) return;
  size_t len = 0;
  add(buf, cap, &len, cap, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<unsigned long long>(total));
  for (uint64_t i = 0; i < n; ++i) {
    // The sequence number is worked out from the position and printed directly, not taken from the
    // record, so it is right only as long as the counter and the ring advance together.
    const uint64_t seq = total - n + i;
    const FntraceTailRecord& r = g_disp_tail[seq % FNTRACE_TAIL];
    // The limit lies 200 bytes below the end of the buffer, enough for the longest entry of about
    // 116 characters and the tail.
    if (!add(buf, cap, &len, size_t(n) * 130 + 56, "%s{\"seq\":%llu,\"cycle\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\"}",
             i ? "," : "", static_cast<unsigned long long>(seq), static_cast<unsigned long long>(r.cycle), r.target, r.ra,
             r.sp)) {
      break;
    }
  }
  std::snprintf(buf + len, cap - len, "]}");
  debug_server_send_line(buf);
  std::free(buf);
}

void handle_mdec_state(int id, const char*) {
  MdecDebugState s{};
  mdec_debug_get_state(&s);
  // The event total comes from a separate call, the same one that handle_mdec_trace reports as its
  // total.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"command\":\"0x%08X\",\"expected_halfwords\":%u,\"input_count\":%u,\"output_size\":%u,"
      "\"output_pos\":%u,\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,\"busy\":%u,\"input_full\":%u,"
      "\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":\"0x%08X\",\"decode_macroblocks\":%u,\"decode_blocks\":%u,"
      "\"decode_stop_reason\":%u,\"decode_input_pos\":%u,\"decode_input_end\":%u,\"dma_in_words\":%u,\"dma_out_words\":%u,"
      "\"dma_read_underflows\":%u,\"trace_total\":%llu}",
      id, s.command, s.expected_halfwords, s.input_count, s.output_size, s.output_pos, s.output_depth, s.output_signed,
      s.output_bit15, s.busy, s.input_full, s.enable_dma_in, s.enable_dma_out, s.last_status, s.decode_macroblocks,
      s.decode_blocks, s.decode_stop_reason, s.decode_input_pos, s.decode_input_end, s.dma_in_words, s.dma_out_words,
      s.dma_read_underflows, static_cast<unsigned long long>(mdec_debug_get_event_total()));
}

void handle_mdec_trace(int id, const char* req) {
  long long count = json_get_int_or(req, "count", 256);
  if (count < 1) count = 1;
  if (count > 4096) count = 4096;
  const uint64_t total = mdec_debug_get_event_total();
  // The log is treated as holding 4096 events, the same number that caps the count: after 5000
  // events the oldest one is 904.
  const uint64_t oldest = total >= 4096 ? total - 4096 : 0;
  char text[32];
  uint64_t lo = total >= 256 ? total - 256 : 0;
  uint64_t hi = total;
  if (json_get_str(req, "seq_lo", text, sizeof text) != nullptr) lo = std::strtoull(text, nullptr, 0);
  if (json_get_str(req, "seq_hi", text, sizeof text) != nullptr) hi = std::strtoull(text, nullptr, 0);
  if (lo < oldest) lo = oldest;
  if (hi > total) hi = total;
  // Events are copied out before anything is formatted, up to 4096 records of 56 bytes. The memory
  // starts zeroed.
  auto* events = static_cast<MdecEvent*>(std::calloc(size_t(count), sizeof(MdecEvent)));
  if (events == nullptr) {
    debug_send_error(id, "oom");
    return;
  }
  uint32_t c = mdec_debug_copy_events(events, uint32_t(count));
  // The returned number bounds the loop below, so it is held to the size of the allocation.
  if (c > uint32_t(count)) c = uint32_t(count);
  // Sized from the events received, not from the count requested: 256 events give 98560 bytes.
  const size_t cap = size_t(c) * 384 + 256;
  char* buf = static_cast<char*>(std::malloc(cap));
  if (buf == nullptr) {
    // The event copy is already allocated at this point and has to be released on this path too.
    std::free(events);
    debug_send_error(id, "oom");
    return;
  }
  size_t len = 0;
  add(buf, cap, &len, cap, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[",
      id, static_cast<unsigned long long>(total), static_cast<unsigned long long>(oldest), static_cast<unsigned long long>(lo),
      static_cast<unsigned long long>(hi));
  for (uint32_t i = 0; i < c; ++i) {
    const MdecEvent& e = events[i];
    // The result is not checked because the buffer was sized for c entries: the longest takes
    // about 315 characters against 384 reserved. That also lets the tail report c as the emitted
    // number, so a new field must stay within the reserve.
    add(buf, cap, &len, cap,
        "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"value\":\"0x%08X\",\"command\":\"0x%08X\",\"input_count\":%u,"
        "\"expected_halfwords\":%u,\"output_size\":%u,\"output_pos\":%u,\"macroblocks\":%u,\"blocks\":%u,\"stop_reason\":%u,"
        "\"underruns\":%u}",
        i ? "," : "", static_cast<unsigned long long>(e.seq), e.frame, mdec_kind_name(e.kind), e.value, e.command,
        e.input_count, e.expected_halfwords, e.output_size, e.output_pos, e.macroblocks, e.blocks, e.stop_reason, e.underruns);
  }
  std::snprintf(buf + len, cap - len, "],\"emitted\":%u}", c);
  debug_server_send_line(buf);
  std::free(buf);
  std::free(events);
}

void handle_mdec_trace_clear(int id, const char*) {
  mdec_debug_clear();
  send_ok(id);
}
