// Debug commands that drive the function-trace filter and its entry and
// exit rings, arm and read the interpreter's watches (instruction gate,
// instruction-log freeze, freeze on target, s3 and ra watches, call/return
// watch), and the memory-card manager trace (empty).
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/command_reply.h"
#include "diag/command_request.h"
#include "diag/debug_hooks.h"
#include "diag/debug_server_internal.h"
#include "interp/dirty_ram_interp.h"
#include "interp/fntrace.h"
#include "interp/interp_watches.h"

namespace {

constexpr uint64_t kFnRing = 262144;
// Bytes per record in the rings. With 262144 records each, the entry ring takes 18 MiB and the
// exit ring 10 MiB.
constexpr size_t kEntryBytes = 72, kExitBytes = 40;

// Nothing records into these rings; they exist once the server started.
uint8_t* s_fn_entry = nullptr;
uint8_t* s_fn_exit = nullptr;

// Indexed by MIPS register number, so the order must match the gpr arrays that regs_members
// receives.
const char* const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// Appends the 32 registers as bare members; the caller opens the regs object before the call and
// closes it afterwards. The text comes to 577 characters, well inside the 2048-byte buffers used
// here.
void regs_members(char* buf, size_t cap, size_t* len, const uint32_t* gpr) {
  for (int i = 0; i < 32; ++i) {
    const int w = std::snprintf(buf + *len, cap - *len, "%s\"%s\":\"0x%08X\"", i ? "," : "", kRegNames[i], gpr[i]);
    // The length moves on only when the whole member fitted. This keeps it below cap, so the
    // remaining size passed to the next snprintf cannot wrap around.
    if (w > 0 && size_t(w) < cap - *len) *len += size_t(w);
  }
}

// The fixed empty answer of a function-trace dump.
void empty_fn_dump(int id, const char* req, const uint8_t* ring, size_t per_entry) {
  // The ring pointer serves only as a sign that debug_fn_trace_start_rings has run and got its
  // memory; the contents are not read.
  if (ring == nullptr) {
    debug_send_error(id, "not initialized");
    return;
  }
  uint64_t seq_lo = 0, seq_hi = 0;
  uint32_t addr_lo = 0, addr_hi = 0;
  int count = 0;
  fn_dump_parse(req, &seq_lo, &seq_hi, &addr_lo, &addr_hi, &count);
  // per_entry is a text budget for one record. The extra 256 bytes hold the envelope, which is all
  // that gets written, so a count of 0 still has enough room.
  char* buf = static_cast<char*>(std::malloc(size_t(count) * per_entry + 256));
  if (buf == nullptr) {
    debug_send_error(id, "oom");
    return;
  }
  std::snprintf(buf, size_t(count) * per_entry + 256,
                "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[],"
                "\"emitted\":%d}",
                id, 0ull, 0ull, static_cast<unsigned long long>(seq_lo), static_cast<unsigned long long>(seq_hi), 0);
  debug_server_send_line(buf);
  std::free(buf);
}

}  // namespace

// Can be called again without harm: a ring that exists is kept, and one whose allocation failed is
// tried again. Until a ring exists, the commands that dump it answer "not initialized".
void debug_fn_trace_start_rings(void) {
  if (s_fn_entry == nullptr) s_fn_entry = static_cast<uint8_t*>(std::calloc(kFnRing, kEntryBytes));
  if (s_fn_exit == nullptr) s_fn_exit = static_cast<uint8_t*>(std::calloc(kFnRing, kExitBytes));
}

void handle_fn_filter(int id, const char* req) {
  DebugFnFilter& f = g_dbg_fn_filter;
  json_get_hex(req, "lo", &f.lo);
  json_get_hex(req, "hi", &f.hi);
  // The filter becomes active even when the request names neither bound.
  f.active = 1;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"active\":%d}\n", id, f.lo, f.hi, 1);
}

void handle_fn_disable(int id, const char*) {
  // The bounds stay in place, so handle_fn_stats goes on showing them while active is 0.
  g_dbg_fn_filter.active = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":0}\n", id);
}

void handle_fn_clear(int id, const char*) {
  // Nothing was ever recorded into the rings, so their pages stay untouched.
  send_ok(id);
}

void handle_fn_stats(int id, const char*) {
  const DebugFnFilter& f = g_dbg_fn_filter;
  // Only the filter fields are live. The counters are constant zeros, and the capacities are the
  // compiled-in size whether or not the rings have been allocated.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"entry_total\":%llu,\"exit_total\":%llu,\"stack_top\":%d,\"unmatched_returns\":%llu,"
      "\"stack_overflows\":%llu,\"tail_calls\":%llu,\"entry_capacity\":%llu,\"exit_capacity\":%llu,\"filter_lo\":"
      "\"0x%08X\",\"filter_hi\":\"0x%08X\",\"active\":%d,\"direct_seen\":%llu,\"direct_no_cpu\":%llu,"
      "\"direct_filtered\":%llu}\n",
      id, 0ull, 0ull, 0, 0ull, 0ull, 0ull, static_cast<unsigned long long>(kFnRing),
      static_cast<unsigned long long>(kFnRing), f.lo, f.hi, f.active, 0ull, 0ull, 0ull);
}

// 640 and 512 are bytes of JSON text allowed per record, not the 72 and 40 bytes a record occupies
// in its ring.
void handle_fn_entry_dump(int id, const char* req) { empty_fn_dump(id, req, s_fn_entry, 640); }
void handle_fn_exit_dump(int id, const char* req) { empty_fn_dump(id, req, s_fn_exit, 512); }

void handle_fn_entry_tail(int id, const char* req) {
  if (s_fn_entry == nullptr) {
    debug_send_error(id, "not initialized");
    return;
  }
  long long count = json_get_int_or(req, "count", 64);
  // Limited to 1 to 256, which bounds the allocation below at 256 * 640 + 256 = 164096 bytes.
  if (count < 1) count = 1;
  if (count > 256) count = 256;
  char* buf = static_cast<char*>(std::malloc(size_t(count) * 640 + 256));
  if (buf == nullptr) {
    debug_send_error(id, "oom");
    return;
  }
  std::snprintf(buf, size_t(count) * 640 + 256, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[],\"emitted\":%d}", id,
                0ull, 0);
  debug_server_send_line(buf);
  std::free(buf);
}

void handle_card_mgr_trace(int id, const char* req) {
  (void)json_get_int_or(req, "count", 0);
  (void)json_get_int_or(req, "newest", 0);
  (void)json_get_int_or(req, "before", 0);
  // The paging keys are read and dropped, so the answer is the same for every request.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[]}", id, 0ull, 0ull);
}

void handle_card_mgr_clear(int id, const char*) { send_ok(id); }

void handle_dirty_insn_gate(int id, const char* req) {
  // The bounds go straight into the interpreter's globals. This gate has no separate active flag
  // here, and the reply shows the values now in force.
  json_get_hex(req, "lo", &g_insn_gate_lo);
  json_get_hex(req, "hi", &g_insn_gate_hi);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"gate_lo\":\"0x%08X\",\"gate_hi\":\"0x%08X\"}\n", id, g_insn_gate_lo,
                        g_insn_gate_hi);
}

void handle_insn_freeze(int id, const char* req) {
  uint32_t addr = 0;
  // The mask drops the top three address bits, so the cached and uncached aliases of a word are
  // stored alike: 0x80012344 and 0xA0012344 both become 0x00012344.
  if (json_get_hex(req, "addr", &addr)) g_insn_freeze_addr = addr & 0x1FFFFFFFu;
  // nth falls back to 1 on every call, so a request that leaves it out also discards an earlier
  // nth.
  g_insn_freeze_nth = uint32_t(json_get_int_or(req, "nth", 1));
  // The count and the frozen flag are reset even without addr. A bare request thus releases a
  // frozen log and starts counting again for the address already set.
  g_insn_freeze_count = 0;
  g_insn_log_frozen = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u}\n", id, g_insn_freeze_addr,
                        g_insn_freeze_nth);
}

void handle_insn_freeze_status(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u,\"count\":%u,\"frozen\":%d,"
                        "\"insn_log_seq\":%llu}\n",
                        id, g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count, g_insn_log_frozen,
                        static_cast<unsigned long long>(g_dirty_ram_insn_log_seq));
}

void handle_insn_freeze_target(int id, const char* req) {
  // The target is stored as given, without the address mask that handle_insn_freeze applies.
  json_get_hex(req, "target", &g_insn_freeze_on_target);
  g_insn_log_frozen = 0;
  // Marks the old snapshot as stale, while its registers stay in memory. A reader must check valid
  // before using them.
  g_freeze_snap_valid = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_on_target\":\"0x%08X\"}\n", id, g_insn_freeze_on_target);
}

void handle_insn_freeze_snapshot(int id, const char*) {
  char buf[2048];
  // The snapshot is printed whatever valid says. target is the current setting and not part of the
  // snapshot; the two stay paired because setting a target through handle_insn_freeze_target also
  // clears valid.
  size_t len = size_t(std::snprintf(buf, sizeof buf,
                                    "{\"id\":%d,\"ok\":true,\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"tcb\":"
                                    "\"0x%08X\",\"target\":\"0x%08X\",\"regs\":{",
                                    id, g_freeze_snap_valid, g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb,
                                    g_insn_freeze_on_target));
  regs_members(buf, sizeof buf, &len, g_freeze_snap_gpr);
  std::snprintf(buf + len, sizeof buf - len, "}}\n");
  debug_server_send_line(buf);
}

void handle_s3_smear_watch(int id, const char* req) {
  uint32_t lo = 0;
  // Without lo nothing changes and the command only reports the watch, so a client can poll it for
  // a capture.
  if (json_get_hex(req, "lo", &lo)) {
    g_s3_smear_lo = lo;
    // hi and excl start from zero, so that the bounds of an earlier watch do not survive into the
    // new one.
    g_s3_smear_hi = 0;
    g_s3_smear_excl = 0;
    json_get_hex(req, "hi", &g_s3_smear_hi);
    json_get_hex(req, "excl", &g_s3_smear_excl);
    g_s3_smear_valid = 0;
  }
  // Being armed is not stored but derived from lo < hi. A window with hi at 0 therefore reports
  // armed false.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"excl\":\"0x%08X\","
                        "\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"s3_old\":\"0x%08X\",\"s3_new\":\"0x%08X\","
                        "\"call_target\":\"0x%08X\",\"frame\":%u}\n",
                        id, g_s3_smear_lo < g_s3_smear_hi ? "true" : "false", g_s3_smear_lo, g_s3_smear_hi, g_s3_smear_excl,
                        g_s3_smear_valid, g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old, g_s3_smear_new, g_s3_smear_tgt,
                        g_s3_smear_frame);
}

void handle_ra_load_watch(int id, const char* req) {
  uint32_t v = 0;
  // A new value drops the snapshot taken for the old one. Without value, both stay as they are and
  // are only reported.
  if (json_get_hex(req, "value", &v)) {
    g_ra_load_watch = v;
    g_ra_load_snap_valid = 0;
  }
  char buf[2048];
  size_t len = size_t(std::snprintf(buf, sizeof buf,
                                    "{\"id\":%d,\"ok\":true,\"watch\":\"0x%08X\",\"valid\":%d,\"load_pc\":\"0x%08X\",\"insn\":"
                                    "\"0x%08X\",\"before_ra\":\"0x%08X\",\"src_addr\":\"0x%08X\",\"regs\":{",
                                    id, g_ra_load_watch, g_ra_load_snap_valid, g_ra_load_snap_pc, g_ra_load_snap_insn,
                                    g_ra_load_snap_before_ra, g_ra_load_snap_srcaddr));
  regs_members(buf, sizeof buf, &len, g_ra_load_snap_gpr);
  std::snprintf(buf + len, sizeof buf - len, "}}\n");
  debug_server_send_line(buf);
}

void handle_callret_watch(int id, const char* req) {
  // A window of 0 to 0 is the disarmed state, since armed means lo < hi throughout. Resetting the
  // sequence empties the ring for readers although its records stay in memory.
  auto disarm = [] {
    g_callret_lo = 0;
    g_callret_hi = 0;
    g_callret_seq = 0;
  };
  // Tested first, so disarm wins over a window given in the same request.
  if (json_get_int_or(req, "disarm", 0) != 0) {
    disarm();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"}\n", id);
    return;
  }
  uint32_t lo = 0, hi = 0;
  if (json_get_hex(req, "lo", &lo)) {
    if (json_get_hex(req, "hi", &hi)) {
      // Even an empty window is stored and restarts the sequence. With lo and hi both 0x80010000
      // the reply says armed false and adds the note.
      g_callret_lo = lo;
      g_callret_hi = hi;
      g_callret_seq = 0;
      const bool armed = lo < hi;
      debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"armed\":%s%s}\n", id, lo, hi,
                            armed ? "true" : "false",
                            armed ? "" : ",\"note\":\"empty window (hi <= lo) - NOT recording\"");
    } else if (lo != 0) {
      // Nothing is changed here: the reply gives the window still in force, not the lo that was
      // sent.
      debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"lo without hi\",\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":"
                            "\"0x%08X\",\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window "
                            "left unchanged\"}\n",
                            id, g_callret_lo < g_callret_hi ? "true" : "false", g_callret_lo, g_callret_hi);
    } else {
      // Reached only for lo 0 without hi. With hi present, lo 0 is an ordinary lower bound and
      // arms the watch.
      disarm();
      debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\",\"note\":"
                            "\"disarmed (legacy lo=0 spelling; prefer disarm=true)\"}\n",
                            id);
    }
    return;
  }
  // The sequence is read once, so that the total, the record count and the ring indexes all come
  // from the same value.
  const uint64_t seq = g_callret_seq;
  const uint64_t n = seq < 64 ? seq : 64;
  const size_t cap = size_t(n) * 512 + 512;
  char* buf = static_cast<char*>(std::malloc(cap));
  if (buf == nullptr) {
    debug_send_error(id, "oom");
    return;
  }
  size_t len = size_t(std::snprintf(buf, cap, "{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\","
                                              "\"total\":%llu,\"entries\":[",
                                    id, g_callret_lo < g_callret_hi ? "true" : "false", g_callret_lo, g_callret_hi,
                                    static_cast<unsigned long long>(seq)));
  // With n at 0 the first test ends the loop before 512 * n - 88 is evaluated, which would
  // otherwise wrap to a huge unsigned number.
  for (uint64_t k = 0; k < n && len < 512 * n - 88; ++k) {
    // Oldest record first: with seq 100 and n 64, the slots run from 36 to 63 and then from 0 to
    // 35.
    const CallRetRecord& r = g_callret_ring[(seq - n + k) % 64];
    const int w = std::snprintf(
        buf + len, cap - len,
        "%s{\"cyc\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"tgt\":\"0x%08X\",\"path\":%u,\"sp_b\":\"0x%08X\",\"ra_b\":\"0x%08X\","
        "\"s0_b\":\"0x%08X\",\"s3_b\":\"0x%08X\",\"pc_a\":\"0x%08X\",\"ra_a\":\"0x%08X\",\"sp_a\":\"0x%08X\",\"s0_a\":"
        "\"0x%08X\",\"s3_a\":\"0x%08X\",\"v0_a\":\"0x%08X\",\"bail\":%u,\"rfe\":%u,\"esc\":%u,\"in_exc\":%u,\"dstatic\":%u,"
        "\"dblocks\":%u,\"dexc\":%u,\"last_func\":\"0x%08X\"}",
        k == 0 ? "" : ",", static_cast<unsigned long long>(r.cycle), r.frame, r.pc, r.target, r.path, r.sp_before,
        r.ra_before, r.s0_before, r.s3_before, r.pc_after, r.ra_after, r.sp_after, r.s0_after, r.s3_after, r.v0_after,
        r.call_bail, r.rfe_escape, r.escape_reason, r.in_exception, r.static_hits, r.chains, r.exc_entries, r.last_func);
    // A record that does not fit is dropped whole: len stays put, so the closing text overwrites
    // the partial one. The 3 keeps room for the bracket, the brace and the terminator.
    if (w < 0 || size_t(w) >= cap - len - 3) break;
    len += size_t(w);
  }
  std::snprintf(buf + len, cap - len, "]}");
  debug_server_send_line(buf);
  std::free(buf);
}
