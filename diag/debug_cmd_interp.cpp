// Debug commands over the interpreter that serves dispatches without
// compiled code (counters, per-address statistics, the last unsupported
// instruction, bitmaps, the single-record logs and their files), the
// function-entry trace and the record of dispatches to addresses without
// code.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dirty_ram.h"
#include "diag/command_out_file.h"
#include "diag/command_reply.h"
#include "diag/command_request.h"
#include "diag/debug_server_internal.h"
#include "diag/dispatch_records.h"
#include "interp/dirty_ram_interp.h"
#include "interp/fntrace.h"

namespace {

// Reports what the interpreter, the function-entry trace and the unknown-dispatch recorder have
// gathered in their global counters, tables and rings. Handlers read filters from the request,
// format matching records into a bounded text and send it as one line; two dump commands write a
// single record to a file instead. Address ranges include the low end and exclude the high end.
// Long lists stop before the buffer is full so that the closing members still fit. Most commands
// just read, but the unknown-dispatch summary uses up its table and rebuilds it, and the arm and
// clear commands change the trace.
uint32_t hex_field(const char* req, const char* key, uint32_t fallback) {
  uint32_t v = 0;
  return json_get_hex(req, key, &v) ? v : fallback;
}

// Closes a single-record log's entry list with the emitted count and sends it.
void send_log(DebugText& t, int emitted) {
  t.add("],\"emitted\":%d}\n", emitted);
  debug_server_send_line(t.buf);
}

// Replies with a single-record log kept per call target: its record (added
// by row) when one was taken and its target lies in target_lo..target_hi.
template <class Entry, class Row>
void send_target_log(int id, const char* req, uint64_t total, const Entry& e, Row row) {
  // The high end is exclusive: 0x80010000 to 0x80010004 matches a target of 0x80010000 but not
  // 0x80010004.
  const uint32_t lo = hex_field(req, "target_lo", 0), hi = hex_field(req, "target_hi", 0xFFFFFFFFu);
  char buf[1024];
  DebugText t(buf, sizeof buf);
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\","
        "\"entries\":[",
        id, static_cast<unsigned long long>(total), total != 0 ? 1ull : 0ull, lo, hi);
  int emitted = 0;
  // A total of 0 means no record has been taken, so the entry's contents are not looked at. A
  // record outside the range leaves the list empty while available still says 1.
  if (total != 0 && e.target >= lo && e.target < hi) {
    row(t, e);
    emitted = 1;
  }
  send_log(t, emitted);
}

void bitmap_array(DebugText& t, const char* key, uint32_t (*word)(uint32_t), uint32_t words) {
  t.add("\"%s\":[", key);
  for (uint32_t i = 0; i < words; ++i) {
    // Stops 64 bytes short of the 65536-byte buffer in handle_dirty_ram_stats, so this number must
    // change together with that size. The array can then hold fewer words than asked for.
    if (i > 0 && t.len >= 65472) break;
    t.add("%s\"0x%08X\"", i ? "," : "", word(i));
  }
  t.add("]");
}

// The output file of a dump command; "open failed" when it cannot be had.
bool open_dump(int id, const char* req, const char* fallback, DebugOutFile* out, char* path, size_t cap) {
  // A missing path and an empty one both select the fallback name.
  if (json_get_str(req, "path", path, int(cap)) == nullptr || path[0] == '\0') std::snprintf(path, cap, "%s", fallback);
  // A non-null result from either call counts as failure, and the file is not opened when the path
  // check fails. The error reply is sent here, so a caller that gets false must return without
  // replying.
  if (debug_path_check(path) != nullptr || debug_out_open(path, out) != nullptr) {
    debug_send_error(id, "open failed");
    return false;
  }
  return true;
}

void dump_reply(int id, const char* path, int entries) {
  // Sized for a 511-character path in which every character gains a backslash, 1022 bytes plus the
  // terminator.
  char esc[1100];
  json_escape_string(path, esc, sizeof esc);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, esc, entries);
}

// Writes a single-record log to the file the request names (fallback when it
// names none) as a JSON array holding the record when one was taken (written
// by write), and replies with the file and the entry count.
template <class Write>
void write_log_file(int id, const char* req, const char* fallback, bool taken, Write write) {
  char path[512];
  DebugOutFile out;
  if (!open_dump(id, req, fallback, &out, path, sizeof path)) return;
  // The brackets are written whether or not a record exists, so an empty log still gives a valid
  // JSON file holding [].
  std::fputs("[", out.file);
  if (taken) write(out.file);
  std::fputs("]\n", out.file);
  // Success is reported after the file has been finished, so a failure at this last stage reaches
  // the client as an error and not as a written file.
  if (!debug_out_finish(&out, true)) {
    debug_send_error(id, "open failed");
    return;
  }
  dump_reply(id, path, taken ? 1 : 0);
}

}  // namespace

void handle_dirty_ram_stats(int id, const char* req) {
  uint32_t lo = 0, hi = 0xFFFFFFFFu;
  // The mask drops the top three address bits, so 0x80010000 and 0xA0010000 both select
  // 0x00010000. Table addresses get the same mask before comparison, while the reply prints them
  // in full. Without a hi field the limit stays above every masked address.
  if (json_get_hex(req, "lo", &lo)) lo &= 0x1FFFFFFFu;
  if (json_get_hex(req, "hi", &hi)) hi &= 0x1FFFFFFFu;
  long long skip = json_get_int_or(req, "skip", 0);
  if (skip < 0) skip = 0;
  // 64 KiB: static rather than on the emulation thread's stack.
  static char buf[65536];
  DebugText t(buf, sizeof buf);
  t.add("{\"id\":%d,\"ok\":true,\"blocks_run\":%llu,\"insns_run\":%llu,\"aborts\":%llu,\"guard_yields\":%llu,"
        "\"native_handoffs\":%llu,\"dirty_bitmap\":\"0x%08X\",\"per_pc\":[",
        id, static_cast<unsigned long long>(g_dirty_ram_blocks_run), static_cast<unsigned long long>(g_dirty_ram_insns_run),
        static_cast<unsigned long long>(g_dirty_ram_aborts), static_cast<unsigned long long>(g_dirty_ram_guard_yields),
        static_cast<unsigned long long>(g_dirty_ram_native_handoffs), dirty_ram_get_bitmap());
  int matching = 0, emitted = 0;
  if (g_dirty_ram_pc_table != nullptr) {
    for (uint32_t i = 0; i < DIRTY_RAM_PC_TABLE_SIZE; ++i) {
      const DirtyRamPcEntry& e = g_dirty_ram_pc_table[i];
      // A zero address or a zero dispatch count marks a slot with nothing to report.
      if (e.addr == 0 || e.dispatches == 0) continue;
      const uint32_t pc = e.addr & 0x1FFFFFFFu;
      if (pc < lo || pc >= hi) continue;
      const int n = matching++;
      // Matches go on being counted after output stops, so per_pc_matching covers the whole table.
      // The limit keeps 2 KiB free, and once it is passed the text stops growing, so the rows sent
      // are one unbroken run. A client pages by adding: after skip 0 and 400 rows emitted, it asks
      // for skip 400.
      if (n < skip || t.len > 63487) continue;
      if (t.add("%s{\"pc\":\"0x%08X\",\"hits\":%llu,\"insns\":%llu,\"entries\":%llu,\"occ_crc\":\"0x%08X\",\"occ_ok\":%u,"
                "\"ext_ra\":\"0x%08X\"}",
                emitted ? "," : "", e.addr, static_cast<unsigned long long>(e.dispatches),
                static_cast<unsigned long long>(e.insns), static_cast<unsigned long long>(e.fresh), e.resident_crc,
                unsigned(e.resident), e.last_fresh_ra)) {
        ++emitted;
      }
    }
  }
  // Reports the matches really passed over: skip 1000 with 700 matches gives 700.
  const int skipped = matching < skip ? matching : int(skip);
  t.add("],\"per_pc_matching\":%d,\"per_pc_skipped\":%d,\"per_pc_emitted\":%d,", matching, skipped, emitted);
  const uint32_t words = dirty_ram_get_bitmap_word_count();
  bitmap_array(t, "dirty_bitmap_words", dirty_ram_get_bitmap_word, words);
  uint64_t mismatches = 0;
  // Filled in the order the reply prints it: range, length, mismatch, live and ref. It starts as
  // zeros.
  uint32_t last[5] = {};
  dirty_ram_text_exact_mismatch_stats(&mismatches, last);
  t.add(",\"text_native_blocked\":%llu,\"text_diverged_pages\":%u,\"text_exact_mismatches\":%llu,"
        "\"text_exact_last_range\":\"0x%08X\",\"text_exact_last_len\":%u,\"text_exact_last_mismatch\":\"0x%08X\","
        "\"text_exact_last_live\":%u,\"text_exact_last_ref\":%u,",
        static_cast<unsigned long long>(dirty_ram_text_native_blocked()), dirty_ram_text_diverged_pages(),
        static_cast<unsigned long long>(mismatches), last[0], last[1], last[2], last[3], last[4]);
  bitmap_array(t, "text_modified_bitmap_words", dirty_ram_text_modified_bitmap_word, words);
  t.add(",");
  bitmap_array(t, "text_diverged_bitmap_words", dirty_ram_text_diverged_bitmap_word, words);
  t.add("}\n");
  debug_server_send_fmt("%s", buf);
}

void handle_dirty_ram_unsupported(int id, const char*) {
  char reason[256];
  // A null reason is sent as an empty string.
  json_escape_string(g_dirty_ram_last_unsupported_reason != nullptr ? g_dirty_ram_last_unsupported_reason : "", reason,
                     sizeof reason);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"aborts\":%llu,\"midblock\":%llu,\"entry\":\"0x%08X\",\"entry_ra\":\"0x%08X\","
                        "\"entry_sp\":\"0x%08X\",\"entry_insns\":%u,\"last_pc\":\"0x%08X\",\"last_insn\":\"0x%08X\","
                        "\"reason\":\"%s\"}\n",
                        id, static_cast<unsigned long long>(g_dirty_ram_aborts),
                        static_cast<unsigned long long>(g_dirty_ram_unsupported_midblock), g_dirty_ram_last_unsupported_entry,
                        g_dirty_ram_last_unsupported_entry_ra, g_dirty_ram_last_unsupported_entry_sp,
                        uint32_t(g_dirty_ram_last_unsupported_insns), g_dirty_ram_last_unsupported_pc,
                        g_dirty_ram_last_unsupported_insn, reason);
}

void handle_dirty_block_log(int id, const char* req) {
  // The sequence counter doubles as the total and as the sign that a record exists, and the lambda
  // adds the fields particular to this log.
  send_target_log(id, req, g_dirty_ram_block_log_seq, g_dirty_ram_block_log, [](DebugText& t, const DirtyRamBlockLogEntry& e) {
    t.add("{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
          "\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"frame\":%u}",
          static_cast<unsigned long long>(e.seq), e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.sp, e.t0, e.t1, e.t2, e.frame);
  });
}

void handle_dirty_flow_log(int id, const char* req) {
  // Filtered on the call's target like the block log; the pc it came from is printed but can't be
  // used as a filter.
  send_target_log(id, req, g_dirty_ram_flow_log_seq, g_dirty_ram_flow_log, [](DebugText& t, const DirtyRamFlowLogEntry& e) {
    t.add("{\"seq\":%llu,\"pc\":\"0x%08X\",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
          "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
          static_cast<unsigned long long>(e.seq), e.pc, e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.sp, e.frame);
  });
}

void handle_dirty_insn_log(int id, const char* req) {
  // This log is filtered on the instruction's own address and not on a target, so it doesn't go
  // through send_target_log.
  const uint32_t lo = hex_field(req, "pc_lo", 0), hi = hex_field(req, "pc_hi", 0xFFFFFFFFu);
  const int changed_only = json_get_int_or(req, "changed_only", 0) != 0 ? 1 : 0;
  const uint64_t total = g_dirty_ram_insn_log_seq;
  char buf[2048];
  DebugText t(buf, sizeof buf);
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\","
        "\"changed_only\":%d,\"entries\":[",
        id, static_cast<unsigned long long>(total), total != 0 ? 1ull : 0ull, lo, hi, changed_only);
  int emitted = 0;
  const DirtyRamInsnLogEntry& e = g_dirty_ram_insn_log;
  // With changed_only set, the record must also show a different s0 before and after the
  // instruction; no other register is compared.
  if (total != 0 && e.pc >= lo && e.pc < hi && (changed_only == 0 || e.s0_before != e.s0_after)) {
    t.add("{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x%08X\",\"target\":\"0x%08X\","
          "\"before_s0\":\"0x%08X\",\"after_s0\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\","
          "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\","
          "\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"at\":\"0x%08X\",\"k0\":\"0x%08X\",\"k1\":\"0x%08X\",\"current_tcb\":"
          "\"0x%08X\",\"task_ptr\":\"0x%08X\",\"task_mode\":\"0x%08X\",\"task_submode\":\"0x%08X\",\"frame\":%u,"
          "\"transferred\":%u}",
          static_cast<unsigned long long>(e.seq), e.pc, e.insn, e.next_pc, e.target, e.s0_before, e.s0_after, e.sp, e.ra,
          e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.t2, e.at, e.k0, e.k1, e.current_tcb, e.task_ptr, e.task_mode,
          e.task_submode, e.frame, unsigned(e.transferred));
    emitted = 1;
  }
  send_log(t, emitted);
}

void handle_dirty_insn_dump_file(int id, const char* req) {
  // The file record is shorter than the reply of handle_dirty_insn_log: it leaves out at, k0, k1
  // and the task fields. No filter applies here.
  write_log_file(id, req, "dirty_insn_log.json", g_dirty_ram_insn_log_seq != 0, [](FILE* file) {
    const DirtyRamInsnLogEntry& e = g_dirty_ram_insn_log;
    std::fprintf(file,
                 "{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x%08X\",\"target\":\"0x%08X\","
                 "\"before_s0\":\"0x%08X\",\"after_s0\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\","
                 "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\","
                 "\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"frame\":%u,\"transferred\":%u}",
                 static_cast<unsigned long long>(e.seq), e.pc, e.insn, e.next_pc, e.target, e.s0_before, e.s0_after, e.sp,
                 e.ra, e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.t2, e.frame, unsigned(e.transferred));
  });
}

void handle_dirty_block_dump_file(int id, const char* req) {
  // Holds the same fields as the reply of handle_dirty_block_log, with sp placed after the
  // temporaries.
  write_log_file(id, req, "dirty_block_log.json", g_dirty_ram_block_log_seq != 0, [](FILE* file) {
    const DirtyRamBlockLogEntry& e = g_dirty_ram_block_log;
    std::fprintf(file,
                 "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":"
                 "\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"sp\":\"0x%08X\","
                 "\"frame\":%u}",
                 static_cast<unsigned long long>(e.seq), e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.t2, e.sp,
                 e.frame);
  });
}

void handle_fntrace_arm(int id, const char* req) {
  uint32_t target = 0;
  if (!json_get_hex(req, "target", &target)) {
    debug_send_error(id, "missing target");
    return;
  }
  // Target 0 is not armed but clears the armed targets, the same call handle_fntrace_arm_clear
  // makes.
  if (target == 0) {
    fntrace_arm_clear();
    send_ok(id);
    return;
  }
  fntrace_arm(target);
  // The count is read after arming, so it reflects this request.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"target\":\"0x%08X\",\"armed\":%u}", id, target,
                        unsigned(fntrace_arm_count()));
}

void handle_fntrace_arm_clear(int id, const char*) {
  fntrace_arm_clear();
  send_ok(id);
}

void handle_fntrace_clear(int id, const char*) {
  fntrace_clear();
  send_ok(id);
}

void handle_fntrace_armed(int id, const char*) {
  // A target takes at most 13 bytes, so 2048 bytes hold about 150 of them beside the fixed text.
  char* buf = static_cast<char*>(std::malloc(2048));
  if (buf == nullptr) {
    debug_send_error(id, "oom");
    return;
  }
  DebugText t(buf, 2048);
  const int n = fntrace_arm_count();
  t.add("{\"id\":%d,\"ok\":true,\"count\":%u,\"targets\":[", id, unsigned(n));
  for (int i = 0; i < n; ++i) t.add("%s\"0x%08X\"", i ? "," : "", fntrace_arm_get(i));
  t.add("]}");
  debug_server_send_line(buf);
  std::free(buf);
}

void handle_fntrace_dump(int id, const char* req) {
  const uint32_t lo = hex_field(req, "target_lo", 0), hi = hex_field(req, "target_hi", 0xFFFFFFFFu);
  long long count = json_get_int_or(req, "count", 256);
  if (count < 1) count = 1;
  if (count > FNTRACE_RING) count = FNTRACE_RING;
  char sbuf[32];
  const bool has_lo = json_get_str(req, "seq_lo", sbuf, sizeof sbuf) != nullptr;
  // Sequence numbers travel as strings and are parsed as 64-bit values; base 0 accepts decimal as
  // well as 0x hex. The shared buffer is converted before the next field overwrites it.
  const uint64_t seq_lo = has_lo ? std::strtoull(sbuf, nullptr, 0) : 0;
  const bool has_hi = json_get_str(req, "seq_hi", sbuf, sizeof sbuf) != nullptr;
  const uint64_t seq_hi = has_hi ? std::strtoull(sbuf, nullptr, 0) : 0;
  // A missing ring counts as no records, which keeps visit from being called and indexing a null
  // pointer.
  const uint64_t total = g_fntrace_ring != nullptr ? g_fntrace_seq : 0;
  const uint64_t available = total < uint64_t(FNTRACE_RING) ? total : uint64_t(FNTRACE_RING);
  constexpr size_t kCap = 4194304;
  char* buf = static_cast<char*>(std::malloc(kCap));
  if (buf == nullptr) {
    debug_send_error(id, "oom");
    return;
  }
  uint64_t walk_lo = 0, walk_hi = 0;
  const bool ranged = has_lo || has_hi;
  if (ranged) {
    // A seq_hi of 0 or beyond total means up to the newest record, and seq_lo is raised to the
    // oldest one still held. If total were 1000 and available 600, a request for 100 to 0 would
    // walk 400 to 1000, the end excluded. A start past the end gives an empty walk.
    walk_hi = (seq_hi >= 1 && seq_hi <= total) ? seq_hi : total;
    walk_lo = seq_lo > total - available ? seq_lo : total - available;
    if (walk_lo > walk_hi) walk_lo = walk_hi;
  }
  DebugText t(buf, kCap);
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"target_lo\":\"0x%08X\","
        "\"target_hi\":\"0x%08X\",\"armed\":%u,\"entries\":[",
        id, static_cast<unsigned long long>(total), static_cast<unsigned long long>(available),
        static_cast<unsigned long long>(walk_lo), static_cast<unsigned long long>(walk_hi), lo, hi,
        unsigned(fntrace_arm_count()));
  int emitted = 0;
  // Returns whether the walk should go on. A record outside the target range is passed over
  // without using up count; a nearly full buffer, a failed add or reaching count ends the walk.
  auto visit = [&](uint64_t s) {
    const FntraceRecord& r = g_fntrace_ring[s % FNTRACE_RING];
    if (r.target < lo || r.target >= hi) return true;
    // Keeps 256 bytes free, enough for the longest row, 196 bytes, and for the closing text after
    // it.
    if (t.len > 4194048) return false;
    if (!t.add("%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
               "\"a3\":\"0x%08X\",\"s3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
               emitted ? "," : "", static_cast<unsigned long long>(s), r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.s3, r.sp,
               r.frame)) {
      return false;
    }
    return ++emitted < count;
  };
  if (total > 0) {
    // With a sequence range the records come oldest first; without one they come newest first, so
    // a small count returns the latest entries.
    if (ranged) {
      for (uint64_t s = walk_lo; s < walk_hi && visit(s); ++s) {
      }
    } else {
      for (uint64_t k = 0; k < available && visit(total - 1 - k); ++k) {
      }
    }
  }
  // Pulls the write position back if needed so that the closing text, at most 26 bytes with its
  // terminator, fits in the last 32.
  t.len = t.len < kCap - 32 ? t.len : kCap - 32;
  std::snprintf(buf + t.len, kCap - t.len, "],\"emitted\":%d}\n", emitted);
  debug_server_send_line(buf);
  std::free(buf);
}

void handle_unknown_dispatch_log(int id, const char* req) {
  constexpr size_t kCap = 2097152;
  char* buf = static_cast<char*>(std::malloc(kCap));
  if (buf == nullptr) {
    debug_send_error(id, "oom");
    return;
  }
  DebugText t(buf, kCap);
  const uint64_t total = s_unknown_seq;
  const long long tail = json_get_int_or(req, "tail", 0);
  if (tail > 0) {
    uint64_t n = uint64_t(tail);
    // Limited by the ring's size and then by the number of records taken, so the walk below
    // touches filled slots and total - n can't go below zero.
    if (n > UNKNOWN_DISPATCH_RING_SIZE) n = UNKNOWN_DISPATCH_RING_SIZE;
    if (n > total) n = total;
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"tail\":%d,\"entries\":[", id,
          static_cast<unsigned long long>(total), int(s_unknown_unique_count), int(n));
    // Runs oldest to newest and stops adding rows when 255 bytes or fewer remain.
    for (uint64_t s = total - n; s < total && t.len < 2096897; ++s) {
      const UnknownDispatchEntry& e = s_unknown_ring[s % UNKNOWN_DISPATCH_RING_SIZE];
      t.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
            "\"frame\":%u}",
            s == total - n ? "" : ",", static_cast<unsigned long long>(e.seq), e.addr, e.phys, e.ra, e.a0, e.a1, e.frame);
    }
    t.add("]}\n");
    debug_server_send_line(buf);
    std::free(buf);
    return;
  }
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"summary\":[", id, static_cast<unsigned long long>(total),
        int(s_unknown_unique_count));
  // Lists up to 200 addresses by falling count, choosing the largest left on each pass. A row
  // takes at most 51 bytes, so 200 rows need about 10 KB and the row limit is met long before the
  // length limit.
  for (int listed = 0; listed < 200 && t.len <= 2097024; ++listed) {
    int best = -1;
    for (int i = 0; i < UNKNOWN_DISPATCH_TABLE_SIZE; ++i) {
      const UnknownDispatchCount& c = s_unknown_unique[i];
      if (c.count > 0 && (best < 0 || c.count > s_unknown_unique[best].count)) best = i;
    }
    if (best < 0) break;
    t.add("%s{\"phys\":\"0x%08X\",\"count\":%llu}", listed ? "," : "", s_unknown_unique[best].phys,
          static_cast<unsigned long long>(s_unknown_unique[best].count));
    // Zeroing the count takes the address out of the next pass. This edits the recorder's live
    // table, which is why it has to be rebuilt below.
    s_unknown_unique[best].count = 0;
  }
  t.add("]}\n");
  // Rebuild the distinct-address table from the records still in the ring.
  std::memset(s_unknown_unique, 0, sizeof s_unknown_unique);
  // From here on the counts cover records the ring still holds: an address counted 5000 times with
  // 1000 records left starts again from 1000. The unique count in the reply was printed before
  // this reset.
  s_unknown_unique_count = 0;
  const uint64_t held = total < uint64_t(UNKNOWN_DISPATCH_RING_SIZE) ? total : uint64_t(UNKNOWN_DISPATCH_RING_SIZE);
  for (uint64_t s = total - held; s < total; ++s) {
    const uint32_t phys = s_unknown_ring[s % UNKNOWN_DISPATCH_RING_SIZE].phys;
    // Word addresses are shifted by two so that neighbours get neighbouring slots: 0x10008 gives
    // 0x4002 and 0x1000C gives 0x4003, before the modulo.
    const uint32_t start = (phys >> 2) % UNKNOWN_DISPATCH_TABLE_SIZE;
    // Probes one slot at a time, wrapping at the end, until it finds an empty slot or the same
    // address. The loop is bounded by the table size, so a full table without a match drops the
    // record instead of spinning.
    for (uint32_t k = 0; k < UNKNOWN_DISPATCH_TABLE_SIZE; ++k) {
      UnknownDispatchCount& c = s_unknown_unique[(start + k) % UNKNOWN_DISPATCH_TABLE_SIZE];
      if (c.count == 0) {  // the recorder's rule: a zero count is an empty slot
        c.phys = phys;
        c.count = 1;
        ++s_unknown_unique_count;
        break;
      }
      if (c.phys == phys) {
        ++c.count;
        break;
      }
    }
  }
  // The text was completed before the rebuild, so it still shows the counts from before.
  debug_server_send_line(buf);
  std::free(buf);
}
