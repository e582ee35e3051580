// The debug server's own diagnostic stores and their commands: the cycle
// watch (its hit ring is filled in diag/debug_hooks.cpp), the PC probe, the
// MMIO write and read traces with the read-range table, the GP1 trace and
// the capture freeze frame.
// Nothing records into the MMIO and GP1 traces in this configuration and
// nothing samples the PC probe, so their listings are empty.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/command_reply.h"
#include "diag/command_request.h"
#include "diag/debug_hooks.h"
#include "diag/debug_server_internal.h"
#include "support/frame_count.h"

// Frame from which the capture counts as frozen; 0 means no freeze. handle_capture_freeze sets it
// and works out the frozen flag.
uint32_t g_capture_freeze_frame = 0;

namespace {

// At 80 bytes a record, the two MMIO traces take 20 MiB each and the GP1 trace 40 MiB.
constexpr uint32_t kMmioRecords = 262144, kGp1Records = 524288, kRecordBytes = 80;
constexpr int kMaxRanges = 8;

// Null until debug_probe_traces_start has allocated them; the dump commands take null as not
// initialized and answer with an error.
uint8_t* s_mmio_trace = nullptr;
uint8_t* s_mmio_rtrace = nullptr;
uint8_t* s_gp1_trace = nullptr;
// Filled from slot 0 without gaps: the first s_rtrace_range_count entries are valid, and their
// bounds are stored with the top three address bits clear.
DebugTraceRange s_rtrace_ranges[kMaxRanges];
int s_rtrace_range_count = 0;

// An address field: text, an optional 0x, base 16.
bool addr_field(const char* req, const char* key, uint32_t* out) {
  // True means the key was there, even if its text has no hex digits, which reads as 0. When the
  // key is absent *out is left alone, so callers preset their default. 0x80010000 and 80010000
  // read alike.
  char buf[64];
  if (json_get_str(req, key, buf, sizeof buf) == nullptr) return false;
  const char* p = buf;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  *out = uint32_t(std::strtoul(p, nullptr, 16));
  return true;
}

// The empty listing of a trace that nothing records into. The working
// buffer is sized by the records present (none), not by the count asked.
void empty_trace(int id, const uint8_t* trace, const char* missing) {
  if (trace == nullptr) {
    debug_send_error(id, missing);
    return;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[],\"emitted\":%u}", id, 0ull, 0u,
                        0u);
}

}  // namespace

// A repeated call keeps the buffers it has and retries an allocation that failed, but puts the
// range table back to its two defaults, dropping ranges added by handle_rtrace_arm.
void debug_probe_traces_start(void) {
  if (s_mmio_trace == nullptr) s_mmio_trace = static_cast<uint8_t*>(std::calloc(kMmioRecords, kRecordBytes));
  if (s_mmio_rtrace == nullptr) s_mmio_rtrace = static_cast<uint8_t*>(std::calloc(kMmioRecords, kRecordBytes));
  if (s_gp1_trace == nullptr) s_gp1_trace = static_cast<uint8_t*>(std::calloc(kGp1Records, kRecordBytes));
  // Written in the masked form that handle_rtrace_arm stores. Six of the eight slots stay open for
  // that command.
  s_rtrace_ranges[0] = DebugTraceRange{0x1F801800u, 0x1F801804u};
  s_rtrace_ranges[1] = DebugTraceRange{0x1F801070u, 0x1F801078u};
  s_rtrace_range_count = 2;
}

// Sets up the one shared watch from scratch, so hits of an earlier watch are dropped. pc is
// required; without end the region flag in the reply is 0.
void handle_cyc_watch(int id, const char* req) {
  uint32_t pc = 0, end = 0;
  if (!addr_field(req, "pc", &pc)) {
    debug_send_error(id, "cyc_watch requires pc");
    return;
  }
  addr_field(req, "end", &end);
  long long n = json_get_int_or(req, "n", 16);
  if (n < 1) n = 1;
  if (n > 1024) n = 1024;
  DebugCycWatch& w = g_dbg_cyc;
  // Disarmed first and armed last, so the watch is not marked live while its fields and ring are
  // half old and half new.
  w.armed = 0;
  w.anchor = pc;
  w.end = end;
  // Dropping the top three bits makes mirrors of an address equal: 0x80010000 and 0xA0010000 both
  // become 0x00010000.
  w.anchor_phys = pc & 0x1FFFFFFFu;
  w.end_phys = end & 0x1FFFFFFFu;
  w.in_region = 0;
  w.region_start = 0;
  w.hits = 0;
  w.limit = uint32_t(n);
  // All ones rather than 0, since 0 is itself a possible address and cycle count.
  w.last_addr = 0xFFFFFFFFu;
  w.last_cycle = ~0ull;
  std::memset(g_dbg_cyc_ring, 0, sizeof g_dbg_cyc_ring);
  w.armed = 1;
  // The region flag follows the masked end, so an end whose low 29 bits are all 0 counts as no
  // end.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
                        "\"end_phys\":\"0x%08X\",\"region\":%d,\"max_hits\":%u}",
                        id, w.anchor, w.anchor_phys, w.end, w.end_phys, w.end_phys != 0 ? 1 : 0, w.limit);
}

// A query that leaves the watch armed or disarmed as it was. The reply goes out in pieces, so
// header, entries and closing line must be sent in this order with nothing between them.
void handle_cyc_watch_dump(int id, const char*) {
  const DebugCycWatch& w = g_dbg_cyc;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
                        "\"end_phys\":\"0x%08X\",\"region\":%d,\"armed\":%d,\"max_hits\":%u,\"hits\":%u,\"entries\":[",
                        id, w.anchor, w.anchor_phys, w.end, w.end_phys, w.end_phys != 0 ? 1 : 0, w.armed != 0 ? 1 : 0,
                        w.limit, w.hits);
  // The cap keeps the loop inside the array should hits count past the ring size. Entries come in
  // slot order, and hit_index carries the number stored with the hit.
  const uint32_t n = w.hits < kDebugCycWatchRing ? w.hits : kDebugCycWatchRing;
  for (uint32_t i = 0; i < n; ++i) {
    const DebugCycHit& h = g_dbg_cyc_ring[i];
    debug_server_send_fmt("%s{\"hit_index\":%u,\"pc\":\"0x%08X\",\"cycles\":%llu}", i ? "," : "", h.hit_index, h.pc,
                          static_cast<unsigned long long>(h.cycles));
  }
  debug_server_send_line("]}");
}

// limit, last_addr and last_cycle keep their values here; handle_cyc_watch sets them afresh before
// it arms again.
void handle_cyc_watch_clear(int id, const char*) {
  DebugCycWatch& w = g_dbg_cyc;
  w.armed = 0;
  w.hits = 0;
  w.anchor = w.end = w.anchor_phys = w.end_phys = 0;
  w.in_region = 0;
  w.region_start = 0;
  std::memset(g_dbg_cyc_ring, 0, sizeof g_dbg_cyc_ring);
  send_ok(id);
}

// The clear comes before the request is checked, so a request that names no pc also loses the
// previous probe set. The sample limit is set after the clear so that it is not wiped.
void handle_pc_probe_arm(int id, const char* req) {
  debug_probes_clear();
  long long n = json_get_int_or(req, "n", 32);
  if (n < 1) n = 1;
  if (n > 64) n = 64;
  g_dbg_probes.sample_limit = int(n);
  int64_t qv = 0;
  const bool has_qv = json_get_int(req, "qv_intro", &qv);
  if (has_qv) {
    // 0 adds no preset, 2 to 5 pick a particular one, and other values, 1 and negatives included,
    // take the general one. pcs is still read afterwards, so a preset and a list can come in one
    // request.
    switch (qv) {
      case 0: break;
      case 2: pc_probe_arm_qv_intro_ot_defaults(); break;
      case 3: pc_probe_arm_qv_intro_wood_defaults(); break;
      case 4: pc_probe_arm_qv_intro_depth_defaults(); break;
      case 5: pc_probe_arm_qv_intro_wood_dl_defaults(); break;
      default: pc_probe_arm_qv_intro_defaults(); break;
    }
  }
  char pcs[512];
  if (json_get_str(req, "pcs", pcs, sizeof pcs) != nullptr) pc_probe_parse_list(pcs);
  if (g_dbg_probes.count == 0) {
    g_dbg_probes.armed = 0;
    debug_send_error(id, "pc_probe_arm needs pcs=... and/or qv_intro=1..5");
    return;
  }
  g_dbg_probes.armed = 1;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1,\"n_pcs\":%d,\"sample_max\":%u,\"qv_intro\":%d}", id,
                        g_dbg_probes.count, unsigned(g_dbg_probes.sample_limit), has_qv ? int(qv) : 0);
}

// Only the pc list, the sample limit and the armed flag come from live state; the counters and
// last values are constant zeros, and samples is an empty array.
void handle_pc_probe_dump(int id, const char*) {
  const DebugProbes& p = g_dbg_probes;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"n_pcs\":%d,\"sample_max\":%u,\"samples_n\":%u,\"slots\":[", id,
                        p.armed != 0 ? 1 : 0, p.count, unsigned(p.sample_limit), 0u);
  for (int i = 0; i < p.count; ++i) {
    debug_server_send_fmt("%s{\"pc\":\"0x%08X\",\"count\":%llu,\"t0_zero\":%u,\"t0_nonzero\":%u,\"last_t0\":\"0x%08X\","
                          "\"last_fp\":\"0x%08X\",\"last_v0\":\"0x%08X\",\"last_mode\":\"0x%08X\",\"last_depth\":\"0x%08X\","
                          "\"last_ot_base\":\"0x%08X\",\"last_ot_index\":\"0x%08X\",\"last_frame\":%u}",
                          i ? "," : "", p.pcs[i], 0ull, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u);
  }
  debug_server_send_line("],\"samples\":[");
  debug_server_send_line("]}");
}

void handle_pc_probe_clear(int id, const char*) {
  debug_probes_clear();
  send_ok(id);
}

void handle_mmio_dump(int id, const char* req) {
  uint32_t addr = 0;
  addr_field(req, "addr", &addr);
  empty_trace(id, s_mmio_trace, "mmio trace not initialized");
}

void handle_rtrace_dump(int id, const char* req) {
  uint32_t addr = 0;
  addr_field(req, "addr", &addr);
  empty_trace(id, s_mmio_rtrace, "rtrace not initialized");
}

void handle_gp1_dump(int id, const char*) { empty_trace(id, s_gp1_trace, "gp1 trace not initialized"); }

// Nothing has written the traces, so there is nothing to zero (and no page
// to touch).
void handle_mmio_clear(int id, const char*) { send_ok(id); }
void handle_rtrace_clear(int id, const char*) { send_ok(id); }

// Appends one range. The slot is taken after both bounds have been read, so a refused request uses
// none up.
void handle_rtrace_arm(int id, const char* req) {
  if (s_rtrace_range_count >= kMaxRanges) {
    debug_send_error(id, "max ranges reached");
    return;
  }
  uint32_t lo = 0, hi = 0;
  if (!addr_field(req, "lo", &lo)) {
    debug_send_error(id, "missing lo");
    return;
  }
  if (!addr_field(req, "hi", &hi)) {
    debug_send_error(id, "missing hi");
    return;
  }
  const int slot = s_rtrace_range_count++;
  // Masked like the default ranges: 0xBF801070 is stored as 0x1F801070, and the reply shows the
  // stored form.
  s_rtrace_ranges[slot] = DebugTraceRange{lo & 0x1FFFFFFFu, hi & 0x1FFFFFFFu};
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot,
                        s_rtrace_ranges[slot].lo, s_rtrace_ranges[slot].hi);
}

void handle_rtrace_ranges(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, s_rtrace_range_count);
  for (int i = 0; i < s_rtrace_range_count; ++i) {
    // The comma is a piece of its own, so the entry format is the same for the first slot and the
    // later ones.
    if (i > 0) debug_server_send_line(",");
    debug_server_send_fmt("{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i, s_rtrace_ranges[i].lo,
                          s_rtrace_ranges[i].hi);
  }
  debug_server_send_line("]}");
}

// The range count is the one live number here; capacity counts records, not bytes.
void handle_rtrace_stats(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu,"
                        "\"ranges\":%d}",
                        id, 0ull, int(kMmioRecords), 0ull, 0ull, s_rtrace_range_count);
}

void handle_capture_freeze(int id, const char* req) {
  int64_t frame = -1;
  // Without a frame, or with a negative one, the command only reports. Frame 0 lifts the freeze.
  if (json_get_int(req, "frame", &frame) && frame >= 0) g_capture_freeze_frame = uint32_t(frame);
  const uint32_t cur = uint32_t(frame_count());
  // The unsigned subtraction folds two tests into one. A freeze frame of 0 wraps to 4294967295,
  // which no 32-bit frame number exceeds, so frozen is 0. A freeze frame of 100 tests 99 < cur, so
  // frozen is 1 from frame 100 on.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_frame\":%u,\"cur_frame\":%u,\"frozen\":%d}", id,
                        g_capture_freeze_frame, cur, g_capture_freeze_frame - 1u < cur ? 1 : 0);
}
