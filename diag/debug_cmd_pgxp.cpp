// Debug commands over precise geometry: the geometry and texture correction
// switches and counters, the precise-vertex engine's settings, its triangle,
// store and miss rings, the per-word shadow, and the precise NCLIP tables.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/gte.h"
#include "diag/command_reply.h"
#include "diag/command_request.h"
#include "diag/debug_server_internal.h"
#include "enhance/pgxp.h"
#include "enhance/pgxp_session.h"
#include "enhance/widescreen.h"
#include "gpu/gpu.h"
#include "render/gl/gl_renderer.h"

namespace {

// Ring replies are built in a heap buffer of records times a per-record byte budget plus
// kReplyExtra, which pays for the header, the totals and the closing brackets. A field added to a
// reply line must still fit that budget: 16384 triangles at 400 bytes come to 6553600 bytes, plus
// 256.
constexpr long long kTriCountDefault = 4096;
constexpr long long kTriCountMax = 16384;
constexpr size_t kTriBytes = 400;
constexpr long long kStoreCountDefault = 1024;
constexpr long long kStoreCountMax = 65536;
constexpr size_t kStoreBytes = 200;
constexpr long long kShadowCountMax = 256;
constexpr size_t kShadowReply = 28800;
// The shadow reply has a fixed buffer, and a slot is started only below this length. A slot with a
// one-digit live value takes at most 111 characters, so the 128 bytes up to kShadowReply hold the
// last slot, the closing brackets and the terminator.
constexpr size_t kShadowSlotLimit = 28672;
constexpr long long kMissCountDefault = 256;
constexpr size_t kMissBytes = 160;
constexpr int kNclipEntries = 256;
constexpr size_t kNclipEntryBytes = 72;
constexpr size_t kReplyExtra = 256;

using ull = unsigned long long;

// Counts below 2 mean 1; above max mean max.
long long count_at_least_one(const char* req, long long fallback, long long max) {
  // The fallback passes through the same bounds. With a max of 16384, the counts 0 and -5 give 1
  // and 50000 gives 16384, so callers can cast the result to size_t and size an allocation with
  // it.
  long long c = json_get_int_or(req, "count", fallback);
  if (c < 2) c = 1;
  return c > max ? max : c;
}

// The tolerance number: after the quoted key, blanks, quotes and colons are
// skipped; a digit, "." or "-" starts the number.
bool read_tolerance(const char* req, float* out) {
  // A plain text search instead of the integer reader, because the value may have a fraction.
  // Skipping quotes lets a bare or a quoted 0.5 through, and strtod stops by itself at the comma,
  // quote or brace after the number.
  const char* p = std::strstr(req, "\"tolerance\"");
  if (p == nullptr) return false;
  p += std::strlen("\"tolerance\"");
  while (*p == ' ' || *p == '\t' || *p == '"' || *p == ':') ++p;
  // On false, *out keeps the caller's value, and handle_pgxp then leaves the engine's tolerance
  // alone.
  if (!((*p >= '0' && *p <= '9') || *p == '.' || *p == '-')) return false;
  *out = float(std::strtod(p, nullptr));
  return true;
}

// A heap reply buffer; null after answering "oom".
char* alloc_reply(int id, size_t cap) {
  // The caller owns the buffer and frees it after sending. On null the error has already gone out,
  // so the caller releases its other memory and returns without a second reply.
  char* buf = static_cast<char*>(std::malloc(cap));
  if (buf == nullptr) debug_send_error(id, "oom");
  return buf;
}

}  // namespace

// Changes no setting: it gathers counters from the GTE side, the GPU texture side and the engine's
// own struct and sends them as one object. Some go out under another name: miss_older as
// miss_unrecorded, off as no_correction, hits as geometry_vertex_hits.
void handle_geom_correction(int id, const char*) {
  uint32_t lookups = 0, hits = 0, miss_older = 0, miss_ambiguous = 0;
  gte_geometry_correction_stats(&lookups, &hits, &miss_older, &miss_ambiguous);
  uint64_t attempts = 0, armed = 0, off = 0, no_source = 0, no_depth = 0;
  gpu_texture_correction_stats(&attempts, &armed, &off, &no_source, &no_depth);
  PGXPStats s{};
  pgxp_get_stats(&s);
  // Arguments match the format string by position, so a new counter needs the same place in both.
  // The ull casts fit %llu on platforms where uint64_t is unsigned long.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"texture_correction\":%d,\"geometry_vertex_hits\":%u,"
      "\"perspective_triangles\":%u,\"texcorr\":{\"attempts\":%llu,\"armed\":%llu,\"no_correction\":%llu,"
      "\"no_source\":%llu,\"no_depth\":%llu},\"lookups\":%u,\"miss_unrecorded\":%u,\"miss_ambiguous\":%u,"
      "\"pgxp\":{\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
      "\"preserve_projection\":%d,\"culling\":%d,\"lookups\":%llu,\"dataflow_hit\":%llu,\"fallback_hit\":%llu,"
      "\"native\":%llu,\"value_mismatch\":%llu,\"trunc_reject\":%llu,\"tolerance_reject\":%llu,\"depth_only\":%llu,"
      "\"w_valid\":%llu,\"produced\":%llu,\"swc2_stores\":%llu,\"ppp_produced\":%llu,\"ppp_window_fallback\":%llu,"
      "\"tri_precise\":%llu,\"tri_mixed\":%llu,\"tri_native\":%llu,\"rect_bypass\":%llu,\"rect_partial\":%llu,"
      "\"nclip_precise\":%llu,\"nclip_disagree\":%llu,\"nclip_corrected\":%llu,\"word\":{\"lookups\":%llu,"
      "\"hit\":%llu,\"untracked\":%llu,\"mismatch\":%llu,\"partial\":%llu,\"no_z\":%llu}}}",
      id, gte_geometry_correction_enabled(), gpu_texture_correction_enabled(), hits, gpu_texture_correction_hits(),
      ull(attempts), ull(armed), ull(off), ull(no_source), ull(no_depth), lookups, miss_older, miss_ambiguous,
      pgxp_enabled(), pgxp_cpu_mode(), double(pgxp_tolerance()), pgxp_position_fallback(), pgxp_preserve_projection(),
      pgxp_culling(), ull(s.lookups), ull(s.dataflow_hit), ull(s.fallback_hit), ull(s.native), ull(s.value_mismatch),
      ull(s.trunc_reject), ull(s.tolerance_reject), ull(s.depth_only), ull(s.w_valid), ull(s.produced),
      ull(s.swc2_stores), ull(s.ppp_produced), ull(s.ppp_window_fallback), ull(s.tri_precise), ull(s.tri_mixed),
      ull(s.tri_native), ull(s.rect_bypass), ull(s.rect_partial), ull(s.nclip_precise), ull(s.nclip_disagree),
      ull(s.nclip_corrected), ull(s.word_lookups), ull(s.word_hit), ull(s.word_untracked), ull(s.word_mismatch),
      ull(s.word_partial), ull(s.word_no_z));
}

// Applies the settings found in the request first and reads the state back afterwards, so the
// reply reflects the changes. A request without settings is a pure query.
void handle_pgxp(int id, const char* req) {
  // -1 stands for not given: an absent or negative value leaves a switch alone, 0 turns it off and
  // a positive number turns it on.
  int64_t v = -1;
  bool geometry_applied = false;
  if (json_get_int(req, "geometry", &v) && v >= 0) {
    gte_geometry_correction_set(v != 0);
    geometry_applied = true;
  }
  v = -1;
  // The texture setter runs after the geometry one, with the new value or, when geometry came
  // alone, with its current one. Calling it ahead of geometry would derive the engine's state from
  // the old geometry switch.
  if (json_get_int(req, "texture", &v) && v >= 0) {
    gpu_texture_correction_set(v != 0);
  } else if (geometry_applied) {
    // Keeps the texture switch and derives the engine's state again.
    gpu_texture_correction_set(gpu_texture_correction_enabled());
  }
  // Switches that need no such follow-up, as pairs of key and setter. Another on/off setting with
  // an int setter takes one more row here and a field in the reply.
  const struct {
    const char* key;
    void (*set)(int);
  } switches[] = {{"cpu_mode", pgxp_set_cpu_mode},
                  {"position_fallback", pgxp_set_position_fallback},
                  {"preserve_projection", pgxp_set_preserve_projection},
                  {"culling", pgxp_set_culling}};
  for (const auto& s : switches) {
    v = -1;
    if (json_get_int(req, s.key, &v) && v >= 0) s.set(v != 0);
  }
  float tolerance = 0.0f;
  if (read_tolerance(req, &tolerance)) pgxp_set_tolerance(tolerance);

  uint64_t depth_tris = 0, depth_clears = 0, seam_tris = 0;
  gl_renderer_pgxp_render_stats(&depth_tris, &depth_clears, &seam_tris);
  // Slots map to the reply's names by position: 0 config, 1 area, 2 fill, 3 threshold, 4 present.
  uint64_t reasons[5] = {0, 0, 0, 0, 0};
  gl_renderer_pgxp_depth_clear_reasons(reasons);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
      "\"preserve_projection\":%d,\"culling\":%d,\"suppress\":%u,\"active\":%d,\"depth_buffer\":%d,\"depth_tris\":%llu,"
      "\"depth_clears\":%llu,\"seam_tris\":%llu,\"depth_clear_reasons\":{\"config\":%llu,\"area\":%llu,\"fill\":%llu,"
      "\"threshold\":%llu,\"present\":%llu}}",
      id, pgxp_enabled(), pgxp_cpu_mode(), double(pgxp_tolerance()), pgxp_position_fallback(),
      pgxp_preserve_projection(), pgxp_culling(), unsigned(pgxp_test_suppress_depth()), pgxp_test_active(),
      gl_renderer_get_pgxp_depth(), ull(depth_tris), ull(depth_clears), ull(seam_tris), ull(reasons[0]),
      ull(reasons[1]), ull(reasons[2]), ull(reasons[3]), ull(reasons[4]));
}

// Works in two passes. The first walks back from the newest record and notes the sequence numbers
// that pass the filters; the second prints them from oldest to newest. So count picks the latest
// matches, while the output still reads in time order.
void handle_pgxp_tri_ring(int id, const char* req) {
  // A negative frame or pass, which is also the default, turns that filter off.
  const long long frame = json_get_int_or(req, "frame", -1);
  const long long pass = json_get_int_or(req, "pass", -1);
  const long long x0 = json_get_int_or(req, "x0", -2048), y0 = json_get_int_or(req, "y0", -2048);
  const long long x1 = json_get_int_or(req, "x1", 2047), y1 = json_get_int_or(req, "y1", 2047);
  // Box filtering hangs on x0 alone: x1, y0 or y1 without it filter nothing, while x0 on its own
  // is completed by the default bounds.
  const bool boxed = std::strstr(req, "\"x0\"") != nullptr;
  const long long count = count_at_least_one(req, kTriCountDefault, kTriCountMax);

  const PGXPTriangleRecord* ring = nullptr;
  uint32_t cap = 0;
  const uint64_t total = pgxp_tri_ring(&ring, &cap);
  // One sequence number per wanted record, at most 16384 times 8 bytes, or 128 KiB.
  uint64_t* picked = static_cast<uint64_t*>(std::malloc(size_t(count) * sizeof(uint64_t)));
  if (picked == nullptr) {
    debug_send_error(id, "oom");
    return;
  }
  int n = 0;
  // Only the last cap records still exist, although total keeps counting. A null or empty ring
  // gives 0, which also keeps the total - 1 and the modulo below from working on zero. With total
  // 10 and cap 4 the loop visits sequences 9, 8, 7 and 6 in slots 1, 0, 3 and 2.
  const uint64_t visit = ring == nullptr ? 0 : (total < cap ? total : cap);
  for (uint64_t i = 0; i < visit && n < count; ++i) {
    const uint64_t seq = total - 1 - i;
    const PGXPTriangleRecord& r = ring[seq % cap];
    if (frame >= 0 && uint32_t(frame) != r.frame) continue;
    if (pass >= 0 && uint8_t(pass) != r.pass) continue;
    if (boxed) {
      bool inside = false;
      for (int k = 0; k < 3 && !inside; ++k) {
        // One corner within the inclusive bounds is enough. A large triangle that covers the box
        // with all three corners outside it is not listed.
        inside = r.ix[k] >= x0 && r.ix[k] <= x1 && r.iy[k] >= y0 && r.iy[k] <= y1;
      }
      if (!inside) continue;
    }
    picked[n++] = seq;
  }
  // n is final here, so a narrow filter gets a small buffer even when count is large.
  const size_t bytes = size_t(n) * kTriBytes + kReplyExtra;
  char* buf = alloc_reply(id, bytes);
  if (buf == nullptr) {
    std::free(picked);
    return;
  }
  DebugText t(buf, bytes);
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"tris\":[", id, ull(total), n);
  // picked runs from newest to oldest, so it is read backwards; index n - 1 is printed first and
  // takes no comma.
  for (int i = n - 1; i >= 0; --i) {
    const PGXPTriangleRecord& r = ring[picked[i] % cap];
    t.add("%s{\"seq\":%llu,\"f\":%u,\"a\":\"0x%08X\",\"op\":\"0x%02X\",\"pass\":%u,\"v\":[", i == n - 1 ? "" : ",",
          ull(r.seq), r.frame, r.packet_addr, unsigned(r.opcode), unsigned(r.pass));
    // Corners are positional arrays: word index, word, ix, iy, x, y, result, depth. Readers depend
    // on this order.
    for (int k = 0; k < 3; ++k) {
      t.add("%s[%u,\"0x%08X\",%d,%d,%d,%d,%u,%u]", k == 0 ? "" : ",", unsigned(r.word_index[k]), r.word[k],
            int(int16_t(r.ix[k])),
            int(int16_t(r.iy[k])), r.x[k], r.y[k], unsigned(r.result[k]), unsigned(r.depth[k]));
    }
    t.add("]}");
  }
  t.add("]}");
  debug_server_send_line(buf);
  std::free(buf);
  std::free(picked);
}

// Same two-pass scheme as the triangle ring, with filters on address range, pc and frame.
void handle_pgxp_store_ring(int id, const char* req) {
  const PGXPStoreRecord* ring = nullptr;
  uint32_t cap = 0;
  const uint64_t total = pgxp_store_ring(&ring, &cap);
  // A ring that does not exist is an error here, not an empty list as for triangles. The check
  // also makes the modulo by cap valid below.
  if (cap == 0 || ring == nullptr) {
    debug_send_error(id, "pgxp store ring not allocated (engine never armed)");
    return;
  }
  uint32_t lo = 0, hi = 0xFFFFFFFFu, pc = 0;
  // Assigned again on failure, so the default holds whatever the reader left in the variable.
  if (!json_get_hex(req, "addr_lo", &lo)) lo = 0;
  if (!json_get_hex(req, "addr_hi", &hi)) hi = 0xFFFFFFFFu;
  // The flag, not the value, turns the filter on, so pc 0 can be asked for as well.
  const bool by_pc = json_get_hex(req, "pc", &pc);
  const long long frame = json_get_int_or(req, "frame", -1);
  const long long count = count_at_least_one(req, kStoreCountDefault, kStoreCountMax);

  uint64_t* picked = static_cast<uint64_t*>(std::malloc(size_t(count) * sizeof(uint64_t)));
  if (picked == nullptr) {
    debug_send_error(id, "oom");
    return;
  }
  int n = 0;
  const uint64_t visit = total < cap ? total : cap;
  for (uint64_t i = 0; i < visit && n < count; ++i) {
    const uint64_t seq = total - 1 - i;
    const PGXPStoreRecord& r = ring[seq % cap];
    if (frame >= 0 && uint32_t(frame) != r.frame) continue;
    // A half-open range: 0x80010000 to 0x80010004 matches stores at 0x80010000 up to 0x80010003.
    // With the default end, address 0xFFFFFFFF itself is left out.
    if (!(lo <= r.addr && r.addr < hi)) continue;
    if (by_pc && r.pc != pc) continue;
    picked[n++] = seq;
  }
  const size_t bytes = size_t(n) * kStoreBytes + kReplyExtra;
  char* buf = alloc_reply(id, bytes);
  if (buf == nullptr) {
    std::free(picked);
    return;
  }
  DebugText t(buf, bytes);
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"stores\":[", id, ull(total), n);
  for (int i = n - 1; i >= 0; --i) {
    const PGXPStoreRecord& r = ring[picked[i] % cap];
    t.add("%s{\"seq\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"a\":\"0x%08X\",\"v\":\"0x%08X\",\"op\":\"0x%02X\",\"reg\":%u,"
          "\"src_live\":%u,\"src_flags\":%u,\"dst_flags\":%u,\"x16\":%d,\"y16\":%d}",
          i == n - 1 ? "" : ",", ull(r.seq), r.frame, r.pc, r.addr, r.value, unsigned(r.opcode), unsigned(r.src_reg),
          unsigned(r.src_live), unsigned(r.src_flags), unsigned(r.flags), r.x, r.y);
  }
  t.add("]}");
  debug_server_send_line(buf);
  std::free(buf);
  std::free(picked);
}

// Reads consecutive slots of one shadow space: addresses by default, or gpr and gte entries by
// index. Any other space name falls back to addresses.
void handle_pgxp_shadow(int id, const char* req) {
  char space[16];
  int kind = 0;
  if (json_get_str(req, "space", space, sizeof space) != nullptr) {
    if (std::strcmp(space, "gpr") == 0) kind = 1;
    else if (std::strcmp(space, "gte") == 0) kind = 2;
  }
  uint32_t key = 0;
  if (kind != 0) {
    const long long index = json_get_int_or(req, "index", 0);
    key = uint32_t(index);
  } else if (!json_get_hex(req, "addr", &key)) {
    key = 0;
  }
  // Indices advance by one, addresses by a 4-byte word: count 3 from 0x80010000 reads 0x80010000,
  // 0x80010004 and 0x80010008.
  const uint32_t step = kind != 0 ? 1u : 4u;
  long long count = json_get_int_or(req, "count", 1);
  if (count < 2) count = 1;
  if (count > kShadowCountMax) count = kShadowCountMax;

  // Static, which keeps 28800 bytes off the stack. Calls must not overlap, since they share the
  // buffer.
  static char buf[kShadowReply];
  DebugText t(buf, sizeof buf);
  t.add("{\"id\":%d,\"ok\":true,\"slots\":[", id);
  for (long long i = 0; i < count && t.len < kShadowSlotLimit; ++i, key += step) {
    int live = 0;
    uint32_t word = 0;
    uint16_t flags = 0;
    int32_t x = 0, y = 0;
    int16_t z = 0;
    // A 0 result ends the list, so the reply may hold fewer slots than asked for, or none.
    if (pgxp_debug_shadow(kind, key, &live, &word, &flags, &x, &y, &z) == 0) break;
    // z goes out as its 16 raw bits, so -1 shows as 65535, while x16 and y16 keep their sign.
    t.add("%s{\"key\":\"0x%08X\",\"live\":%d,\"value\":\"0x%08X\",\"flags\":%u,\"x16\":%d,\"y16\":%d,\"z\":%u}",
          i == 0 ? "" : ",", key, live, word, unsigned(flags), x, y, unsigned(uint16_t(z)));
  }
  t.add("]}");
  debug_server_send_line(buf);
}

// There are no filters here, so the wanted records are simply the last n of the ring, and one
// forward pass prints them oldest first.
void handle_pgxp_miss_ring(int id, const char* req) {
  const PGXPWordMiss* ring = nullptr;
  uint32_t cap = 0;
  const uint64_t total = pgxp_word_miss_ring(&ring, &cap);
  // 0 is allowed and asks for the total alone. No maximum is needed, because n below cannot exceed
  // the ring's capacity.
  long long count = json_get_int_or(req, "count", kMissCountDefault);
  if (count < 0) count = 0;
  uint64_t n = ring == nullptr ? 0 : (total < cap ? total : cap);
  if (uint64_t(count) < n) n = uint64_t(count);
  const size_t bytes = size_t(n) * kMissBytes + kReplyExtra;
  char* buf = alloc_reply(id, bytes);
  if (buf == nullptr) return;
  // Indexed by the record's reason code. Code 0 and codes above 4 print as "?", so a new reason
  // needs both an entry here and a higher bound in the loop.
  static const char* const kReasons[] = {"?", "untracked", "mismatch", "partial", "no_z"};
  DebugText t(buf, bytes);
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
  // With total 300, a ring of 256 and count 10 this prints sequences 290 to 299. When n is 0 the
  // body does not run, so a null ring is not read.
  for (uint64_t seq = total - n; seq < total; ++seq) {
    const PGXPWordMiss& r = ring[seq % cap];
    t.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"packet\":\"0x%08X\",\"shadow\":\"0x%08X\",\"flags\":%u,\"live\":%u,"
          "\"reason\":\"%s\"}",
          seq == total - n ? "" : ",", ull(r.seq), r.addr, r.word, r.shadow_word, unsigned(r.flags), unsigned(r.live),
          r.reason <= 4 ? kReasons[r.reason] : "?");
  }
  t.add("]}");
  debug_server_send_line(buf);
  std::free(buf);
}

void handle_nclip_stats(int id, const char* req) {
  // Static because two tables of 256 entries are bulky for a stack; the next call overwrites them.
  static GteNclipStat funcs[kNclipEntries], sites[kNclipEntries];
  int nf = gte_nclip_func_stats(funcs, kNclipEntries);
  int ns = gte_nclip_site_stats(sites, kNclipEntries);
  // Bounds both results to 0..256, so the loops stay inside the tables and the buffer size cannot
  // go negative.
  nf = nf < 0 ? 0 : (nf > kNclipEntries ? kNclipEntries : nf);
  ns = ns < 0 ? 0 : (ns > kNclipEntries ? kNclipEntries : ns);
  // An entry takes at most 59 characters, with four ten-digit numbers, within the 72 budgeted. Two
  // full tables need 512 * 72 + 256 = 37120 bytes.
  const size_t bytes = size_t(nf + ns) * kNclipEntryBytes + kReplyExtra;
  char* buf = static_cast<char*>(std::malloc(bytes));
  if (buf == nullptr) {
    debug_send_error(id, "alloc failed");
    return;
  }
  uint64_t hits = 0, fallbacks = 0, disagreements = 0;
  gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
  DebugText t(buf, bytes);
  t.add("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"exact\":%d,\"hits\":%llu,\"fallbacks\":%llu,\"disagreements\":%llu,"
        "\"funcs\":[",
        id, gpu_ws_precise_nclip_enabled(), gte_nclip_exact_enabled(), ull(hits), ull(fallbacks), ull(disagreements));
  for (int i = 0; i < nf; ++i) {
    t.add("%s[\"0x%08X\",%u,%u,%u,%u]", i == 0 ? "" : ",", funcs[i].key, funcs[i].count, funcs[i].second,
          funcs[i].third, funcs[i].frame);
  }
  t.add("],\"sites\":[");
  for (int i = 0; i < ns; ++i) {
    t.add("%s[\"0x%08X\",%u,%u,%u,%u]", i == 0 ? "" : ",", sites[i].key, sites[i].count, sites[i].second,
          sites[i].third, sites[i].frame);
  }
  t.add("]}");
  debug_server_send_line(buf);
  std::free(buf);
  // The reply shows the state before the reset and the switch.
  if (json_get_int_or(req, "reset", 0) != 0) gte_nclip_stats_reset();
  int64_t exact = -1;
  if (json_get_int(req, "exact", &exact) && exact >= 0) gte_nclip_exact_set_enabled(exact != 0);
}
