// Debug commands that read the GPU emulation's diagnostic records (opcode
// counts, the GP0 command ring, upload and read-back histories, the shaded
// quad capture) and the GTE's registers and rings.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/gte.h"
#include "diag/command_reply.h"
#include "diag/command_request.h"
#include "diag/debug_hooks.h"
#include "diag/debug_server_internal.h"
#include "gpu/gpu.h"

namespace {

long long clamp(long long v, long long lo, long long hi) { return v < lo ? lo : v > hi ? hi : v; }

// Appends to a bounded text; stops quietly at its end.
struct Text {
  char* buf;
  size_t cap;
  size_t len;
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    // Just the terminator's byte is left, so nothing more can be added. Closing brackets would be
    // dropped here as well, which is why the loops in the handlers stop some way before the end of
    // their buffers.
    if (len + 1 >= cap) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + len, cap - len, fmt, ap);
    va_end(ap);
    // A formatting error leaves the length as it was, so the next text overwrites the failed one.
    if (n < 0) return;
    // vsnprintf returns the length it wanted, not the length it wrote. With cap 100, len 90 and a
    // 25-character text, len becomes 99 rather than 115; past cap, the unsigned cap - len would
    // wrap and allow writes outside the buffer.
    len = size_t(n) >= cap - len ? cap - 1 : len + size_t(n);
  }
};

// One GP0 ring record as gpu_gp0_ring_dump_frame fills it (104 bytes).
struct Gp0Record {
  // The ring writes these records as plain 32-bit words, so field order and widths are a contract
  // with it. Six words, two bytes and a half word, twelve words, six words and one word give 24 +
  // 4 + 48 + 24 + 4 = 104 bytes without padding.
  uint32_t unused, seq, src, pc, func, ra;
  uint8_t op, n;
  uint16_t ot;
  uint32_t w[12];
  uint32_t bld[6];
  uint32_t csp;
};
// Catches a change in size, but not two fields of equal width trading places.
static_assert(sizeof(Gp0Record) == 104);

}  // namespace

void handle_gpu_opcodes(int id, const char*) {
  char buf[4096];
  Text t{buf, sizeof buf, 0};
  t.add("{\"id\":%d,\"ok\":true,\"opcodes\":{", id);
  bool first = true;
  for (uint32_t op = 0; op < 256; ++op) {
    const uint32_t c = gpu_get_opcode_count(op);
    // Opcodes that were not counted are left out, so a client should take a missing key as 0.
    if (c == 0) continue;
    t.add("%s\"0x%02X\":%u", first ? "" : ",", op, c);
    first = false;
  }
  t.add("}}");
  debug_server_send_line(buf);
}

void handle_gpu_ring_stats(int id, const char*) {
  uint32_t oldest = 0, newest = 0;
  gpu_gp0_ring_frame_span(&oldest, &newest);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"max_words\":%u,\"oldest_frame\":%u,\"newest_frame\":%u}",
      id, static_cast<unsigned long long>(gpu_gp0_ring_total()), gpu_gp0_ring_capacity(), gpu_gp0_ring_max_words(),
      oldest, newest);
}

void handle_gpu_frame_dump(int id, const char* req) {
  int64_t frame = -1;
  // The frame has no default: a missing or negative one is refused before anything is allocated.
  if (!json_get_int(req, "frame", &frame) || frame < 0) {
    debug_send_error(id, "missing frame");
    return;
  }
  // The count sets the size of the record buffer; the maximum of 65536 records at 104 bytes takes
  // 6815744 bytes.
  const long long count = clamp(json_get_int_or(req, "count", 8192), 1, 65536);
  Gp0Record* recs = static_cast<Gp0Record*>(std::calloc(size_t(count), sizeof(Gp0Record)));
  if (recs == nullptr) {
    debug_send_error(id, "alloc failed");
    return;
  }
  int got = gpu_gp0_ring_dump_frame(uint32_t(frame), reinterpret_cast<uint32_t*>(recs), int(count));
  // The returned count sizes the reply and indexes the records, so it is forced into 0 to count
  // first.
  if (got < 0) got = 0;
  if (got > count) got = int(count);
  // The longest record, with twelve words and the extra members of opcode 0x80, takes 392
  // characters, so 400 each is enough. The 256 on top are for the header and the closing brackets.
  const size_t cap = size_t(got) * 400 + 256;
  char* out = static_cast<char*>(std::malloc(cap));
  if (out == nullptr) {
    std::free(recs);
    debug_send_error(id, "alloc failed");
    return;
  }
  Text t{out, cap, 0};
  t.add("{\"id\":%d,\"ok\":true,\"frame\":%u,\"count\":%d,\"max_words\":%u,\"entries\":[", id, uint32_t(frame), got,
        gpu_gp0_ring_max_words());
  const size_t rec_budget = size_t(got) * 400;
  for (int i = 0; i < got && t.len < rec_budget; ++i) {
    const Gp0Record& r = recs[i];
    t.add("%s{\"seq\":%u,\"op\":\"0x%02X\",\"n\":%u,\"src\":\"0x%08X\",\"ot\":%u,\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
          "\"ra\":\"0x%08X\",\"w\":[",
          i ? "," : "", r.seq, r.op, r.n, r.src, r.ot, r.pc, r.func, r.ra);
    // The record stores twelve words at most, while n may be larger. A command with n at 20 is
    // sent with n as 20 and a list of 12 words.
    const int nw = r.n < 12 ? r.n : 12;
    for (int k = 0; k < nw && t.len < rec_budget + 224; ++k) t.add("%s\"0x%08X\"", k ? "," : "", r.w[k]);
    t.add("]");
    // csp and bld go out for this opcode alone, and the bld list ends at its first zero.
    if (r.op == 0x80) {
      t.add(",\"csp\":\"0x%08X\",\"bld\":[", r.csp);
      for (int k = 0; k < 6 && r.bld[k] != 0; ++k) t.add("%s\"0x%08X\"", k ? "," : "", r.bld[k]);
      t.add("]");
    }
    t.add("}");
  }
  t.add("]}");
  debug_server_send_line(out);
  std::free(out);
  std::free(recs);
}

void handle_a0_history(int id, const char*) {
  const size_t cap = 65536;
  char* out = static_cast<char*>(std::malloc(cap));
  if (out == nullptr) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"OOM\"}", id);
    return;
  }
  Text t{out, cap, 0};
  const int count = gpu_get_a0_count();
  t.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[", id, count);
  // Leaves 500 bytes. The longest entry takes 425 characters, so the last one begun and the
  // closing brackets still fit. When the loop stops here, count is higher than the number of
  // uploads listed.
  for (int i = 0; i < count && t.len < 65036; ++i) {
    uint32_t x = 0, y = 0, w = 0, h = 0, fw0 = 0, fw1 = 0, words = 0, func = 0, sp = 0, ra = 0, s1 = 0, s2 = 0,
             a0 = 0, a1 = 0, frame = 0, stk[10] = {};
    // Three getters with the same index fill one entry between them. The variables are declared
    // inside the loop and start at 0, so nothing is carried over from the previous entry.
    gpu_get_a0_history(i, &x, &y, &w, &h, &fw0, &fw1, &words);
    gpu_get_a0_extra(i, &func, &sp, &ra, &s1, stk);
    gpu_get_a0_src(i, &s2, &a0, &a1, &frame);
    t.add("%s{\"i\":%d,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"words\":%d,"
          "\"func\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"a0\":\"0x%08X\","
          "\"a1\":\"0x%08X\",\"frame\":%u,\"stk\":[\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\","
          "\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"]}",
          i ? "," : "", i, int(x), int(y), int(w), int(h), fw0, fw1, int(words), func, sp, ra, s1, s2, a0, a1, frame,
          stk[0], stk[1], stk[2], stk[3], stk[4], stk[5], stk[6], stk[7], stk[8], stk[9]);
  }
  t.add("]}");
  debug_server_send_line(out);
  std::free(out);
}

void handle_c0_history(int id, const char*) {
  const size_t cap = 65536;
  char* out = static_cast<char*>(std::malloc(cap));
  if (out == nullptr) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"OOM\"}", id);
    return;
  }
  Text t{out, cap, 0};
  int count = gpu_get_c0_count();
  // Caps the entries listed at 256; total is reported apart from them and is not cut.
  if (count > 256) count = 256;
  t.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"total\":%llu,\"reads\":[", id, count,
        static_cast<unsigned long long>(gpu_get_c0_total()));
  // The margin of 300 bytes covers the longest entry, 215 characters, and the closing brackets.
  for (int i = 0; i < count && t.len < 65236; ++i) {
    uint32_t x = 0, y = 0, w = 0, h = 0, func = 0, sp = 0, s1 = 0, fw0 = 0, fw1 = 0, reads = 0;
    gpu_get_c0_history(i, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &reads);
    t.add("%s{\"i\":%d,\"frame\":%u,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"func\":\"0x%08X\",\"sp\":\"0x%08X\","
          "\"s1\":\"0x%08X\",\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"reads\":%d}",
          i ? "," : "", i, gpu_get_c0_frame(i), int(x), int(y), int(w), int(h), func, sp, s1, fw0, fw1, int(reads));
  }
  t.add("]}");
  debug_server_send_line(out);
  std::free(out);
}

void handle_capture_quads(int id, const char*) {
  // First half of a two-step exchange: this arms the capture and answers at once, and get_quads
  // fetches the result in a later request.
  gpu_arm_shaded_quad_capture();
  send_ok(id);
}

void handle_get_quads(int id, const char*) {
  GpuShadedQuadRecord* q = nullptr;
  // The records stay owned by the GPU code and are not freed here. The pointer is tested in the
  // loop, so a null one gives an empty list.
  const uint32_t count = gpu_get_shaded_quad_capture(&q);
  char buf[8192];
  Text t{buf, sizeof buf, 0};
  t.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"quads\":[", id, int(count));
  for (uint32_t i = 0; q != nullptr && i < count && t.len < 7936; ++i) {
    const GpuShadedQuadRecord& r = q[i];
    // Four corners as x, y pairs, then their colours. The mask drops the top byte, so 0x38FF8040
    // is sent as 0xFF8040 and the text keeps its six digits.
    t.add("%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\",\"0x%06X\"]}", i ? "," : "",
          r.x[0], r.y[0], r.x[1], r.y[1], r.x[2], r.y[2], r.x[3], r.y[3], r.color[0] & 0xFFFFFFu,
          r.color[1] & 0xFFFFFFu, r.color[2] & 0xFFFFFFu, r.color[3] & 0xFFFFFFu);
  }
  t.add("]}");
  debug_server_send_line(buf);
}

void handle_gte_state(int id, const char*) {
  const CPUState* cpu = debug_server_cpu();
  if (cpu == nullptr) {
    debug_send_error(id, "no cpu");
    return;
  }
  // 64 registers at no more than 13 characters each take 832 bytes, which leaves ample room for
  // the header.
  char buf[2048];
  Text t{buf, sizeof buf, 0};
  t.add("{\"id\":%d,\"ok\":true,\"gte_exec\":%llu,\"gte_ctrl\":[", id,
        static_cast<unsigned long long>(gte_get_exec_count()));
  for (int i = 0; i < 32; ++i) t.add("%s\"0x%08X\"", i ? "," : "", cpu->cop2_ctrl[i]);
  t.add("],\"gte_data\":[");
  for (int i = 0; i < 32; ++i) t.add("%s\"0x%08X\"", i ? "," : "", cpu->cop2_data[i]);
  t.add("]}");
  debug_server_send_line(buf);
}

namespace {

// The four GTE ring dumps: entries text from the core's dump function into
// a buffer sized by the count, wrapped in the header members.
void gte_dump(int id, size_t entries_cap, size_t extra, int (*dump)(char*, size_t), const char* head_fmt,
              unsigned long long total, int offset, bool with_total, bool with_offset) {
  char* entries = static_cast<char*>(std::malloc(entries_cap));
  char* out = static_cast<char*>(std::malloc(entries_cap + 256 + extra));
  // One test covers both allocations, because free accepts null and the buffer that did succeed is
  // released with the other.
  if (entries == nullptr || out == nullptr) {
    std::free(entries);
    std::free(out);
    debug_send_error(id, "oom");
    return;
  }
  // Makes the text an empty string in advance, so a dump that writes nothing still yields a valid
  // empty list.
  entries[0] = '\0';
  const int emitted = dump(entries, entries_cap);
  const size_t cap = entries_cap + 256 + extra;
  // The flags must agree with the conversions in head_fmt: id, total, emitted, offset, entries
  // here, the same without offset next, and id, emitted, entries last. An offset without a total
  // isn't supported and would be left out.
  if (with_total && with_offset) {
    std::snprintf(out, cap, head_fmt, id, total, emitted, offset, entries);
  } else if (with_total) {
    std::snprintf(out, cap, head_fmt, id, total, emitted, entries);
  } else {
    std::snprintf(out, cap, head_fmt, id, emitted, entries);
  }
  debug_server_send_line(out);
  std::free(entries);
  std::free(out);
}

}  // namespace

void handle_gte_ring_dump(int id, const char* req) {
  const long long count = clamp(json_get_int_or(req, "count", 64), 1, 4096);
  // The count reaches the dump function just as a buffer size, at 720 bytes an entry: the default
  // 64 gives 46336 bytes. The emitted member tells how many entries were written.
  gte_dump(id, size_t(count) * 720 + 256, 0, gte_rtp_ring_dump_json,
           "{\"id\":%d,\"ok\":true,\"total\":%llu,\"emitted\":%d,\"entries\":[%s]}", gte_rtp_ring_total(), 0, true,
           false);
}

void handle_gte_intpl_dump(int id, const char* req) {
  const long long count = clamp(json_get_int_or(req, "count", 64), 1, 512);
  long long offset = json_get_int_or(req, "offset", 0);
  if (offset < 0) offset = 0;
  if (offset > 0x7FFFFFFF) offset = 0x7FFFFFFF;
  // Smaller entries than the other rings, so 420 bytes are set aside for each.
  gte_dump(id, size_t(count) * 420 + 256, 0, gte_intpl_ring_dump_json,
           "{\"id\":%d,\"ok\":true,\"total\":%llu,\"emitted\":%d,\"offset\":%d,\"entries\":[%s]}",
           gte_intpl_ring_total(), int(offset), true, true);
}

void handle_gte_frame_stats(int id, const char* req) {
  const long long frames = clamp(json_get_int_or(req, "frames", 120), 1, 512);
  // There is no total for this one, so both flags are false and the two zeros go unused. The
  // entries appear under the key frames.
  gte_dump(id, size_t(frames) * 96 + 256, 128, gte_fstat_dump_json,
           "{\"id\":%d,\"ok\":true,\"emitted\":%d,\"frames\":[%s]}", 0, 0, false, false);
}

void handle_gte_latch_dump(int id, const char* req) {
  const long long count = clamp(json_get_int_or(req, "count", 64), 1, 256);
  // The total is sent as latch_total, but it takes the same place in the format, so the branch
  // with a total and no offset fits.
  gte_dump(id, size_t(count) * 720 + 256, 128, gte_latch_dump_json,
           "{\"id\":%d,\"ok\":true,\"latch_total\":%llu,\"emitted\":%d,\"entries\":[%s]}", gte_latch_total(), 0, true,
           false);
}
