// The fatal freeze dump (see freeze_heartbeat.h). Every buffer is static so
// the dump works from a crash handler when allocation does not; the file is
// written through a stream whose bytes go straight to a temporary file with
// write(), and the finished file is renamed over its name.
#include "diag/freeze_heartbeat.h"

#include <sys/types.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_dispatch.h"
#include "core/psx_exceptions.h"
#include "core/psx_generated.h"
#include "devices/sio.h"
#include "diag/debug_link.h"
#include "diag/debug_trace.h"
#include "diag/freeze_dump_sections.h"
#include "diag/present_counters.h"
#include "diag/ram_peek.h"
#include "diag/report_file.h"
#include "interp/dirty_ram_interp.h"
#include "support/frame_count.h"

namespace {

char s_backend[32] = "psx-runtime";
// Claims the shared stream, its buffer and the CPU block for one dump at a time.
std::atomic<intptr_t> s_dump_in_progress{0};
// Part of the file name, so two dumps within the same second still get different names.
uint32_t s_dump_sequence = 0;
int s_wedge_classification_paused = 0;

char s_file_buffer[65536];
char s_cpu_block[6144];
size_t s_cpu_block_len = 0;

// The stream the dump and its section providers write to. It is made once
// (before any crash when start-up names the backend) and hands its bytes to
// the descriptor of the dump being written.
int s_dump_fd = -1;
FILE* s_dump_stream = nullptr;

// The descriptor is looked up on each call, so one long-lived stream can serve any dump; s_dump_fd
// must be set before the buffer first drains.
ssize_t stream_write(void*, const char* data, size_t n) {
  if (s_dump_fd < 0 || !report_file_write_all(s_dump_fd, data, n)) return -1;
  return ssize_t(n);
}

FILE* dump_stream() {
  if (s_dump_stream == nullptr) {
    // Only a write hook is given: the stream cannot be read or seeked, and it does not own the
    // descriptor.
    const cookie_io_functions_t io = {nullptr, stream_write, nullptr, nullptr};
    s_dump_stream = fopencookie(nullptr, "w", io);
    // Must come before the first output. The static buffer spares stdio from allocating its own,
    // and full buffering means stream_write runs when 64 KiB have gathered or on a flush.
    if (s_dump_stream != nullptr) std::setvbuf(s_dump_stream, s_file_buffer, _IOFBF, sizeof s_file_buffer);
  }
  return s_dump_stream;
}

// Appends to the CPU block; text that would pass its end is cut.
void block_fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void block_fmt(const char* fmt, ...) {
  const size_t room = sizeof s_cpu_block - s_cpu_block_len;
  // One byte is kept for the NUL, so a room of 1 means the block is full.
  if (room <= 1) return;
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(s_cpu_block + s_cpu_block_len, room, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  // vsnprintf returns the length the whole text would have had. With room 100 and a result of 250,
  // only 99 characters were stored, so the length grows by 99 and later calls find no room.
  s_cpu_block_len += size_t(n) < room ? size_t(n) : room - 1;
}

void block_hex(const uint8_t* bytes, uint32_t n) {
  static const char kDigits[] = "0123456789abcdef";
  // Each byte needs two digits plus the closing NUL. At length 6141 one more byte fits exactly; at
  // 6142 the loop stops, so a digit pair is never split.
  for (uint32_t i = 0; i < n && s_cpu_block_len + 3 <= sizeof s_cpu_block; ++i) {
    s_cpu_block[s_cpu_block_len++] = kDigits[bytes[i] >> 4];
    s_cpu_block[s_cpu_block_len++] = kDigits[bytes[i] & 15];
  }
  // In range even when the block is full, since the length never exceeds the size minus one.
  s_cpu_block[s_cpu_block_len] = '\0';
}

void hb_append_ram_peek(uint32_t addr, uint32_t len) {
  const uint8_t* src;
  // The number of bytes resolved, not the number asked for, goes into "len" and sets how many hex
  // digits follow.
  const uint32_t got = ram_peek_resolve(addr, len, &src);
  block_fmt("{\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", addr, int(got));
  block_hex(src, got);
  block_fmt("\"}");
}

// Builds the CPU members in memory, starting over on each call, and leaves the outer braces and
// the comma before them to write_dump.
void build_cpu_block() {
  s_cpu_block_len = 0;
  s_cpu_block[0] = '\0';
  const CPUState* cpu = debug_cpu_ptr;
  // Without a CPU state the block is built from zeros, so its keys are still present.
  const CPUState none = {};
  const CPUState& c = cpu != nullptr ? *cpu : none;
  const uint32_t sr = c.cop0[PSX_COP0_SR];
  // iec is bit 0 of SR, the current interrupt enable, and im2 is bit 10, the mask for the hardware
  // interrupt line. An SR of 0x00000401 prints 1 for both.
  block_fmt(
      "  \"cpu\":{\"pc\":\"0x%08X\",\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"sr\":\"0x%08X\",\"cause\":\"0x%08X\","
      "\"epc\":\"0x%08X\",\"iec\":%u,\"im2\":%u,\"gpr\":[",
      c.pc, c.hi, c.lo, sr, c.cop0[PSX_COP0_CAUSE], c.cop0[PSX_COP0_EPC], sr & 1u, (sr >> 10) & 1u);
  for (int i = 0; i < 32; ++i) block_fmt("%s\"0x%08X\"", i == 0 ? "" : ",", c.gpr[i]);

  block_fmt("]},\n  \"scratchpad\":\"");
  const uint8_t* scratch = memory_get_scratchpad_ptr();
  // The 1024 bytes become 2048 digits, a third of the block; without a scratchpad pointer the
  // string stays empty.
  if (scratch != nullptr) block_hex(scratch, 1024);
  block_fmt("\"");

  const uint32_t ra = c.gpr[PSX_REG_RA];
  const uint32_t target = ram_peek_jal_target(ra);
  block_fmt(",\n  \"ram_peeks\":{\"ra\":");
  hb_append_ram_peek(ram_peek_ra_start(ra), 64);
  block_fmt(",\"s0\":");
  hb_append_ram_peek(ram_peek_s0_start(c.gpr[16]), 48);
  block_fmt(",\"jal_target\":");
  // A target of 0 means there is no call to show, so zero bytes are requested.
  hb_append_ram_peek(target, target != 0 ? 64 : 0);
  block_fmt(",\"overlay_80165000\":");
  hb_append_ram_peek(0x80165000u, 64);
  block_fmt("}");
}

// The values of the header, gathered before the dump claims the file.
struct DumpHeader {
  uint64_t checks, dispatch_count, entries, reentry_blocks;
  uint32_t in_exception;
  uint16_t sio_stat, sio_ctrl;
  uint32_t sio_card_active;
  long long epoch;
  uint64_t frame, cycles;
  uint32_t current_func, last_store_pc, i_stat, i_mask;
  int mc_max_state, tx_writes;
};

void gather(DumpHeader* h) {
  *h = DumpHeader{};
  psx_get_freeze_diag(&h->checks, &h->dispatch_count, &h->in_exception, nullptr, &h->entries, &h->reentry_blocks);
  sio_get_freeze_diag(nullptr, nullptr, &h->sio_stat, &h->sio_ctrl, &h->sio_card_active);
  // The same second is used for the file name and for wall_clock_epoch, so the two agree.
  h->epoch = static_cast<long long>(time(nullptr));
  h->frame = frame_count();
  h->cycles = psx_get_cycle_count();
  h->current_func = g_debug_current_func_addr;
  h->last_store_pc = g_debug_last_store_pc;
  h->i_stat = i_stat;
  h->i_mask = i_mask;
  h->mc_max_state = sio_get_mc_max_state();
  h->tx_writes = sio_get_tx_writes();
}

// Prints the gathered header first, then counters read live at this point, the sections and
// finally the CPU block. The order matters only for the commas: each part relies on what the next
// one writes.
void write_dump(FILE* f, const DumpHeader& h) {
  std::fprintf(
      f,
      "{\n"
      "  \"backend\":\"%s\",\n"
      "  \"wall_clock_epoch\":%lld,\n"
      "  \"frame_count\":%llu,\n"
      "  \"psx_cycle_count\":%llu,\n"
      "  \"current_func\":\"0x%08X\",\n"
      "  \"last_store_pc\":\"0x%08X\",\n"
      "  \"total_checks\":%llu,\n"
      "  \"dispatch_count\":%u,\n"
      "  \"in_exception\":%d,\n"
      "  \"exception_entries\":%llu,\n"
      "  \"exception_reentry_blocks\":%llu,\n"
      "  \"sio_stat\":\"0x%04X\",\n"
      "  \"sio_ctrl\":\"0x%04X\",\n"
      "  \"sio_card_active\":%d,\n"
      "  \"i_stat\":\"0x%08X\",\n"
      "  \"i_mask\":\"0x%08X\",\n"
      "  \"mc_max_state\":%d,\n"
      "  \"tx_writes\":%d,\n"
      "  \"dirty_ram_blocks\":%llu,\n"
      "  \"dirty_ram_insns\":%llu,\n"
      "  \"dirty_pump_max_gap_insns\":%llu,\n"
      "  \"dirty_pump_count\":%llu,\n"
      "  \"tcp_send_stall_ms\":%llu,\n"
      "  \"tcp_clients_dropped\":%u,\n"
      "  \"bail_first\":%llu,\n"
      "  \"bail_resolved\":%llu,\n"
      "  \"bail_flattened\":%llu,\n"
      "  \"bail_anomaly\":%llu,\n"
      "  \"present_slow_count\":%u,\n"
      "  \"present_vsync_disabled\":%d,\n"
      "  \"wedge_kind\":%u,\n"
      "  \"wedge_kind_name\":\"%s\",\n"
      "  \"caps\":{\"wtrace_all\":262144,\"wtrace\":65536,\"frames\":3600,\"sio_pc\":65536,\"thread\":65536,"
      "\"restore\":65536,\"fn_entry\":65536,\"dirty_block\":262144},\n",
      s_backend, h.epoch, static_cast<unsigned long long>(h.frame), static_cast<unsigned long long>(h.cycles),
      h.current_func, h.last_store_pc, static_cast<unsigned long long>(h.checks), unsigned(h.dispatch_count),
      int(h.in_exception), static_cast<unsigned long long>(h.entries),
      static_cast<unsigned long long>(h.reentry_blocks), unsigned(h.sio_stat), unsigned(h.sio_ctrl),
      int(h.sio_card_active), h.i_stat, h.i_mask, h.mc_max_state, h.tx_writes,
      static_cast<unsigned long long>(g_dirty_ram_blocks_run), static_cast<unsigned long long>(g_dirty_ram_insns_run),
      static_cast<unsigned long long>(g_dirty_pump_max_gap_insns), static_cast<unsigned long long>(g_dirty_pump_count),
      static_cast<unsigned long long>(debug_server_get_tcp_stall_ms()), unsigned(debug_server_get_tcp_drops()),
      static_cast<unsigned long long>(g_psx_bail_first), static_cast<unsigned long long>(g_psx_bail_resolved),
      static_cast<unsigned long long>(g_psx_bail_flattened), static_cast<unsigned long long>(g_psx_bail_anomaly),
      unsigned(g_present_slow_count), g_present_vsync_disabled, 4u, "fatal");

  std::fputs("  \"heartbeat_ring\":[\n", f);
  std::fputs("  ],\n", f);
  struct Section {
    const char* key;
    void (*provider)(FILE*, unsigned);
    unsigned cap;
  };
  // The caps are repeated as literals in the "caps" object above, so a change here must be made
  // there as well; 3600 for frame_history appears there as "frames".
  static const Section kSections[] = {
      {"wtrace_all", debug_server_freeze_dump_wtrace_all_json, 262144},
      {"wtrace", debug_server_freeze_dump_wtrace_json, 65536},
      {"frame_history", debug_server_freeze_dump_frame_history_json, 3600},
      {"sio_pc_trace", debug_server_freeze_dump_sio_pc_json, 65536},
      {"thread_trace", debug_server_freeze_dump_thread_trace_json, 65536},
      {"restore_trace", debug_server_freeze_dump_restore_trace_json, 65536},
      {"fn_entry", debug_server_freeze_dump_fn_entry_json, 65536},
      {"dirty_block", debug_server_freeze_dump_dirty_block_json, 262144},
  };
  for (const Section& s : kSections) {
    std::fprintf(f, "  \"%s\":", s.key);
    s.provider(f, s.cap);
    // Each section ends with a comma, so another member must follow the loop; main_stack does, and
    // leaves its own comma to the line before the CPU block.
    std::fputs(",\n", f);
  }
  std::fputs("  \"main_stack\":[]\n", f);

  // Registers and RAM are read only now, after the sections are written, so they can be later than
  // the values in the header.
  build_cpu_block();
  std::fputs(",\n", f);
  std::fwrite(s_cpu_block, 1, s_cpu_block_len, f);
  std::fputs("\n}\n", f);
}

}  // namespace

extern "C" {

void freeze_heartbeat_fatal_dump(const char*) {
  static bool dumped = false;
  if (dumped) return;
  // Set before any work starts, so a call that comes in while the dump is running, for instance
  // from a crash inside it, returns at once.
  dumped = true;

  DumpHeader header;
  gather(&header);

  // exchange returns the old value: anything but 0 means another dump holds the shared buffers,
  // and this one gives way.
  if (s_dump_in_progress.exchange(1) != 0) return;
  const unsigned seq = s_dump_sequence++;
  // Large enough for the longest name: 16 characters of prefix, 31 of backend, 20 of epoch, 10 of
  // sequence, two underscores and ".json" make 84.
  char base[128];
  char name[kReportPathMax];
  char tmp[kReportTempMax];
  FILE* f = dump_stream();
  if (f != nullptr && freeze_dump_format_path(base, sizeof base, s_backend, header.epoch, seq) &&
      report_file_path(base, name, sizeof name)) {
    s_dump_fd = report_file_open_temp(name, tmp, sizeof tmp);
    if (s_dump_fd >= 0) {
      // A stream's error flag is sticky; left over from earlier output, it would make this dump
      // count as failed.
      std::clearerr(f);
      write_dump(f, header);
      // The flush pushes out the last partial buffer. ferror is needed too, because an earlier
      // drain during write_dump may have failed while the final flush succeeds.
      const bool ok = std::fflush(f) == 0 && !std::ferror(f);
      (void)report_file_commit(s_dump_fd, tmp, name, ok ? 1 : 0);
      // Cleared only after the flush and commit, so that later output on the stream cannot reach a
      // finished file's descriptor.
      s_dump_fd = -1;
    }
  }
  s_dump_in_progress.store(0);
}

void freeze_heartbeat_start(const char* backend) {
  if (backend == nullptr || backend[0] == '\0') return;
  size_t n = 0;
  while (n < sizeof s_backend - 1 && backend[n] != '\0') ++n;
  // Names longer than 31 bytes are cut, leaving room for the NUL.
  std::memcpy(s_backend, backend, n);
  s_backend[n] = '\0';
  // The dump's stream is made now, while allocation surely works.
  (void)dump_stream();
}

void freeze_heartbeat_set_paused(int paused) { s_wedge_classification_paused = paused != 0 ? 1 : 0; }

int freeze_dump_format_path(char* buf, size_t size, const char* backend, long long epoch, unsigned seq) {
  if (buf == nullptr || size == 0 || backend == nullptr) return 0;
  const int n = std::snprintf(buf, size, "psx_freeze_dump_%s_%lld_%u.json", backend, epoch, seq);
  // A name that does not fit counts as failure, although buf then holds its cut beginning.
  return n > 0 && size_t(n) < size ? 1 : 0;
}

// Keeps the newest dumps by modification time and removes the rest. Errors are swallowed, as each
// filesystem call used for scanning or removing takes an error_code.
void freeze_dump_prune(const char* dir, int keep) {
  namespace fs = std::filesystem;
  if (dir == nullptr || dir[0] == '\0' || keep < 0) return;
  std::error_code ec;
  std::vector<std::pair<fs::file_time_type, fs::path>> dumps;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The prefix has 16 characters and the suffix 5, so below 21 they would have to overlap.
    if (name.rfind("psx_freeze_dump_", 0) != 0 || name.size() < 21 || name.compare(name.size() - 5, 5, ".json") != 0) {
      continue;
    }
    // A separate code per entry: a file that vanishes during the scan is skipped, while an error
    // in ec would end the loop.
    std::error_code e2;
    // is_regular_file follows links, so a link to a regular file passes it and has to be excluded
    // by the second test.
    if (!it->is_regular_file(e2) || it->is_symlink(e2)) continue;
    const fs::file_time_type t = it->last_write_time(e2);
    if (!e2) dumps.emplace_back(t, it->path());
  }
  if (dumps.size() <= size_t(keep)) return;
  // Oldest first; files with equal times are ordered by path.
  std::sort(dumps.begin(), dumps.end());
  // With 7 dumps and keep 5, indices 0 and 1 are removed; a keep of 0 removes all that were
  // collected.
  for (size_t i = 0; i + size_t(keep) < dumps.size(); ++i) fs::remove(dumps[i].second, ec);
}

}  // extern "C"
