// The exit report (see crash_trace.h). It is assembled in one static buffer
// and written with one write, so it can be produced from a crash handler
// when allocation no longer works.
#include "diag/crash_trace.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/interrupts.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "core/psx_dispatch.h"
#include "core/psx_cycles.h"
#include "core/psx_generated.h"
#include "core/run_digests.h"
#include "core/run_mode.h"
#include "diag/debug_trace.h"
#include "support/crc32.h"
#include "diag/build_info.h"
#include "diag/ram_peek.h"
#include "diag/report_file.h"
#include "diag/stack_profile.h"
#include "interp/autocompile.h"
#include "interp/dirty_ram_interp.h"
#include "interp/overlay_loader.h"
#include "interp/segment_miss.h"
#include "support/frame_count.h"

namespace {

// Builds one JSON object by running a fixed row of section functions over a shared buffer, then
// hands the text to the report file writer. psx_crash_trace_dump claims the writer slot, resets
// the length, calls the sections and releases the slot after the write. The sections read globals
// and query functions of the emulator as they stand at that moment. Each section before the last
// ends with its own comma, and append_dirty_block_tail closes the object, so a new section belongs
// before it and has to bring its comma.
constexpr const char* kReportName = "psx_last_run_report.json";
constexpr size_t kReportCap = 8388608;

char s_report[kReportCap];
// Bytes used, without the NUL. The append functions keep it below kReportCap with a NUL at that
// position, so there is room for at least the terminator.
size_t s_report_len = 0;

// Fragments of the providers, copied into the report when they fit.
char s_site_counters[8192];
char s_stack_profile[24576];
// At 1 MiB this is larger than the 256 KiB alternate stack the crash handlers run on, so it cannot
// be a local.
char s_xprobe[1048576];
char s_ce_profile[49152];

// Holds the pointer, not a copy of the text, so an origin has to stay valid until the last report,
// as a string literal does.
std::atomic<const char*> s_exit_origin{"unknown"};

// Thread building the report now (0 none). Writers on other threads wait
// for it; a signal on the writing thread itself takes the buffer over, since
// the interrupted report is never finished then.
std::atomic<long> s_writer{0};

// Takes the slot when it is free or already belongs to this thread. Otherwise it sleeps 1 ms and
// retries, up to 2000 times, so after about two seconds it returns false and the caller goes
// without a report.
bool acquire_writer() {
  const long self = long(gettid());
  for (int tries = 0; tries < 2000; ++tries) {
    // Reset on each pass, because a failed exchange overwrites it with the current owner's id.
    // That same value is what shows that the owner is this thread.
    long expected = 0;
    if (s_writer.compare_exchange_strong(expected, self) || expected == self) return true;
    const timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
  return false;
}

// A formatted piece: appended only when the whole of it fits.
void append_fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void append_fmt(const char* fmt, ...) {
  const size_t room = kReportCap - s_report_len;
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(s_report + s_report_len, room, fmt, ap);
  va_end(ap);
  // n is the length the whole piece would have had. When it does not fit, the length stays put and
  // the NUL below cuts off the part vsnprintf already wrote.
  if (n >= 0 && size_t(n) < room) s_report_len += size_t(n);
  s_report[s_report_len] = '\0';
}

// A fixed piece: appended only when it and its NUL stay within the buffer.
void append_text(const char* text) {
  const size_t n = std::strlen(text);
  // With 10 bytes left, a text of 9 characters still fits.
  if (n + 1 > kReportCap - s_report_len) return;
  std::memcpy(s_report + s_report_len, text, n + 1);
  s_report_len += n;
}

// Two lower-case digits per byte, stopping at the full buffer.
void append_hex(const uint8_t* bytes, uint32_t n) {
  static const char kDigits[] = "0123456789abcdef";
  // The 3 stands for two digits and the NUL, so a byte is written with both digits or not at all:
  // 0xA5 becomes "a5".
  for (uint32_t i = 0; i < n && s_report_len + 3 <= kReportCap; ++i) {
    s_report[s_report_len++] = kDigits[bytes[i] >> 4];
    s_report[s_report_len++] = kDigits[bytes[i] & 15];
  }
  s_report[s_report_len] = '\0';
}

// comma is false for the first member of the enclosing object and true for the ones after it.
void append_ram_peek(const char* name, uint32_t addr, uint32_t len, bool comma) {
  const uint8_t* src;
  // got, not the requested len, goes into the report, so a reader knows how many bytes the hex
  // text stands for. With 0, append_hex reads nothing through src.
  const uint32_t got = ram_peek_resolve(addr, len, &src);
  append_fmt("%s\"%s\":{\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", comma ? "," : "", name, addr, int(got));
  append_hex(src, got);
  append_text("\"}");
}

// Copies text into out (size bytes, NUL included) as the inside of a JSON
// string: backslash and double quote get a backslash; control characters
// are dropped, or with blank_controls written as blanks. Stops before a
// character that would not fit.
void escape_into(char* out, size_t size, const char* text, bool blank_controls) {
  const size_t limit = size - 1;
  size_t o = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    // Unsigned, so that bytes from 0x80 up are copied as they are instead of comparing as negative
    // and being taken for control characters.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 && !blank_controls) continue;
    const bool escaped = c == '\\' || c == '"';
    // An escaped character needs both places at once, so a backslash is not left alone at the end.
    // With size 4, the text ab" stops at ab, since the quote would need places 3 and 4 of 3.
    if (o + (escaped ? 2 : 1) > limit) break;
    if (escaped) out[o++] = '\\';
    out[o++] = c < 0x20 ? ' ' : char(c);
  }
  out[o] = '\0';
}

// The current UTC time as "%Y-%m-%dT%H:%M:%SZ", converted by hand because
// the C library's conversions are not safe inside a signal handler; empty
// when the clock cannot be read.
void utc_timestamp(char* out, size_t size) {
  out[0] = '\0';
  const time_t now = time(nullptr);
  if (now == time_t(-1)) return;
  const long long secs = now;
  long long days = secs / 86400;
  long long rem = secs % 86400;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder. One second
  // before the epoch gives day 0 and -1, corrected to day -1 and 86399.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  // Days since 1970-01-01 to a civil date (proleptic Gregorian calendar).
  const long long z = days + 719468;
  // An era is 400 years, or 146097 days. The subtraction for negative z makes the division round
  // down, which keeps doe within 0 to 146096.
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  // Year of the era, 0 to 399, after taking out the leap days. For 1970-01-01, z is 719468, era 4
  // and doe 135080, which gives yoe 369.
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. In the same example doy is 306, so mp is 10, the day is 1 and
  // the month is January.
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the year that began the March before, so they need one more:
  // 369 + 1600 + 1 = 1970.
  const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  std::snprintf(out, size, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", year, month, day, rem / 3600,
                (rem / 60) % 60, rem % 60);
}

void append_header(const char* reason) {
  char stamp[64];
  utc_timestamp(stamp, sizeof stamp);

  const char* degraded = autocompile_degraded_reason();
  // A null and an empty reason both count as not degraded, and the report then shows 0 and an
  // empty text.
  const bool is_degraded = degraded != nullptr && degraded[0] != '\0';
  char degraded_text[640];
  // Control characters become blanks here, so words separated by a line break stay apart; in the
  // exit reason below they are dropped.
  escape_into(degraded_text, sizeof degraded_text, is_degraded ? degraded : "", true);

  char reason_text[384];
  escape_into(reason_text, sizeof reason_text, reason != nullptr && reason[0] != '\0' ? reason : "(unknown)",
              false);

  // Read once, so the pointer tested for null is the one printed.
  const char* unsupported = g_dirty_ram_last_unsupported_reason;
  // The header goes in as one piece, so it is present whole or not at all. The casts match %llu,
  // since uint64_t may be a different type of the same width.
  append_fmt(
      "{\n"
      "  \"reason\": \"%s\",\n"
      "  \"exit_origin\": \"%s\",\n"
      "  \"autocompile_degraded\": %d,\n"
      "  \"autocompile_degraded_reason\": \"%s\",\n"
      "  \"build\": \"%s (%s)\",\n"
      "  \"timestamp\": \"%s\",\n"
      "  \"frame\": %llu,\n"
      "  \"dispatch_depth\": %d,\n"
      "  \"last_func_addr\": \"0x%08X\",\n"
      "  \"last_store_pc\": \"0x%08X\",\n"
      "  \"interp_unsupported\": {\n"
      "    \"midblock_count\": %llu,\n"
      "    \"pc\": \"0x%08X\",\n"
      "    \"insn\": \"0x%08X\",\n"
      "    \"reason\": \"%s\",\n"
      "    \"block_entry\": \"0x%08X\",\n"
      "    \"entry_ra\": \"0x%08X\",\n"
      "    \"entry_sp\": \"0x%08X\",\n"
      "    \"insns_into_block\": %llu\n"
      "  },\n",
      reason_text, s_exit_origin.load(), is_degraded ? 1 : 0, degraded_text, velk_build_revision(),
      velk_build_time(), stamp, static_cast<unsigned long long>(frame_count()), g_psx_dispatch_depth,
      g_debug_current_func_addr, g_debug_last_store_pc,
      static_cast<unsigned long long>(g_dirty_ram_unsupported_midblock), g_dirty_ram_last_unsupported_pc,
      g_dirty_ram_last_unsupported_insn, unsupported != nullptr ? unsupported : "(none)",
      g_dirty_ram_last_unsupported_entry, g_dirty_ram_last_unsupported_entry_ra,
      g_dirty_ram_last_unsupported_entry_sp, static_cast<unsigned long long>(g_dirty_ram_last_unsupported_insns));
}

void append_cpu(const CPUState* cpu) {
  if (cpu == nullptr) {
    // The key stays in the report with a null value, so a reader can tell that there was no CPU
    // state.
    append_text("  \"cpu\": null,\n");
    return;
  }
  // iec is bit 0 of this register and im2 is bit 10: a value of 0x00000401 prints 1 for both.
  const uint32_t sr = cpu->cop0[PSX_COP0_SR];
  append_fmt(
      "  \"cpu\": {\n"
      "    \"pc\": \"0x%08X\",\n"
      "    \"hi\": \"0x%08X\",\n"
      "    \"lo\": \"0x%08X\",\n"
      "    \"sr\": \"0x%08X\",\n"
      "    \"cause\": \"0x%08X\",\n"
      "    \"epc\": \"0x%08X\",\n"
      "    \"iec\": %u,\n"
      "    \"im2\": %u,\n"
      "    \"gpr\": [",
      cpu->pc, cpu->hi, cpu->lo, sr, cpu->cop0[PSX_COP0_CAUSE], cpu->cop0[PSX_COP0_EPC], sr & 1u, (sr >> 10) & 1u);
  for (int i = 0; i < 32; ++i) append_fmt("%s\"0x%08X\"", i == 0 ? "" : ",", cpu->gpr[i]);
  append_text("]\n  },\n");
}

void append_ram_peeks(const CPUState* cpu) {
  // Without a CPU state both registers count as 0; the peeks below are still written, so the
  // section keeps its members.
  const uint32_t ra = cpu != nullptr ? cpu->gpr[PSX_REG_RA] : 0;
  const uint32_t s0 = cpu != nullptr ? cpu->gpr[16] : 0;
  append_text("  \"ram_peeks\": {");
  append_ram_peek("ra", ram_peek_ra_start(ra), 64, false);
  append_ram_peek("s0", ram_peek_s0_start(s0), 48, true);
  const uint32_t target = cpu != nullptr ? ram_peek_jal_target(ra) : 0;
  // A target of 0 means there is no address to show. The member is then written empty, with the
  // same fields as a real peek.
  if (target != 0) {
    append_ram_peek("jal_target", target, 64, true);
  } else {
    append_text(",\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}");
  }
  append_ram_peek("overlay_80165000", 0x80165000u, 64, true);
  // A null pointer gives length 0 and an empty hex text. The closing text has to be appended in
  // either case, as it ends the string, the scratchpad member and the whole section.
  const uint8_t* scratch = memory_get_scratchpad_ptr();
  append_fmt(",\"scratchpad\":{\"addr\":\"0x1F800000\",\"len\":%d,\"hex\":\"", scratch != nullptr ? 1024 : 0);
  if (scratch != nullptr) append_hex(scratch, 1024);
  append_text("\"}},\n");
}

// The guest's own account of the run: guest cycles, the CRC-32 of main
// RAM and the newest 4 KiB of what it printed on its console, the digests
// of interrupt raises and device reads, and how often the compiled game
// code was entered.
void append_guest() {
  // Static to keep 4 KiB off the stack of a crash handler. The writer slot keeps two threads from
  // filling it at once.
  static char tty[4096];
  uint64_t total = 0;
  const size_t n = psx_guest_tty_snapshot(tty, sizeof tty, &total);
  // Without RAM the checksum is printed as 0 instead of being computed.
  const uint8_t* ram = memory_get_ram_ptr();
  const uint32_t ram_bytes = memory_get_ram_bytes();
  append_fmt("  \"guest\": {\"cycles\": %llu, \"ram_crc32\": \"0x%08X\", \"tty_total\": %llu, \"tty_hex\": \"",
             static_cast<unsigned long long>(psx_get_cycle_count()),
             ram != nullptr && ram_bytes != 0 ? crc32_compute(ram, ram_bytes) : 0u,
             static_cast<unsigned long long>(total));
  // Console bytes go out as hex, so no byte needs JSON escaping. tty_total gives the full count
  // even where the hex covers just the newest part.
  append_hex(reinterpret_cast<const uint8_t*>(tty), n);
  uint64_t raises = 0, reads = 0;
  const uint64_t raise_digest = interrupts_raise_digest(&raises);
  const uint64_t read_digest = mmio_read_digest(&reads);
  // The digests are kept only on request (PSX_RUN_DIGESTS): without it the
  // report says they were off rather than print their starting values.
  char irq_text[24] = "off", read_text[24] = "off";
  if (run_digests_on()) {
    std::snprintf(irq_text, sizeof irq_text, "0x%016llX", static_cast<unsigned long long>(raise_digest));
    std::snprintf(read_text, sizeof read_text, "0x%016llX", static_cast<unsigned long long>(read_digest));
  }
  // The format starts with the quote that ends tty_hex. The raise and read counts are printed
  // whether or not the digests are on.
  append_fmt("\", \"irq_raises\": %llu, \"irq_digest\": \"%s\", \"io_reads\": %llu, "
             "\"io_read_digest\": \"%s\", \"compiled_entries\": %llu},\n",
             static_cast<unsigned long long>(raises), irq_text, static_cast<unsigned long long>(reads), read_text,
             static_cast<unsigned long long>(g_psx_game_compiled_entries));
}

void append_overlay_loader() {
  // loads_allowed in the output is not queried but derived from the next two values: it is 1 when
  // loading is not frozen and no resimulation is running.
  const uint32_t inprogress = overlay_loader_get_inprogress();
  const int frozen = overlay_loader_load_frozen();
  const int resimulating = psx_run_mode_netplay_resimulating();
  int active = 0, valid = 0, regions = 0, file_found = 0;
  uint32_t last_crc = 0;
  // Null and 0 stand in for the outputs this report does not print. The locals start at 0, so a
  // value left unset prints as 0.
  overlay_loader_get_status(&active, &valid, &regions, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, &last_crc,
                            &file_found);
  uint32_t loads = 0, invalidations = 0, revalidations = 0;
  uint64_t native = 0, interp = 0, stale = 0;
  overlay_loader_get_counters(&loads, &invalidations, nullptr, &native, &interp, &stale, nullptr, nullptr, nullptr,
                              nullptr, &revalidations);
  append_fmt(
      "  \"overlay_loader\": {\n"
      "    \"inprogress\": \"0x%08X\",\n"
      "    \"load_freeze\": %d,\n"
      "    \"resimulating\": %d,\n"
      "    \"loads_allowed\": %d,\n"
      "    \"active\": %d,\n"
      "    \"valid_count\": %d,\n"
      "    \"registered\": %d,\n"
      "    \"regions_checked\": %d,\n"
      "    \"last_crc\": \"0x%08X\",\n"
      "    \"last_file_found\": %d,\n"
      "    \"loads\": %u,\n"
      "    \"invalidations\": %u,\n"
      "    \"revalidations\": %u,\n"
      "    \"stale_blocked\": %llu,\n"
      "    \"disp_native\": %llu,\n"
      "    \"disp_interp\": %llu\n"
      "  },\n",
      inprogress, frozen, resimulating, frozen == 0 && resimulating == 0 ? 1 : 0, active, valid,
      overlay_loader_registered_count(), regions, last_crc, file_found, loads, invalidations, revalidations,
      static_cast<unsigned long long>(stale), static_cast<unsigned long long>(native),
      static_cast<unsigned long long>(interp));
}

void append_recent_functions() {
  // A running count, not a slot number; the slot is this value modulo 64.
  const uint32_t total = g_psx_recent_fn_i;
  const uint32_t count = total < 64 ? total : 64;
  append_fmt(
      "  \"recursion_func\": \"0x%08X\",\n"
      "  \"recent_fn\": {\n"
      "    \"total\": %u,\n"
      "    \"count\": %d,\n"
      "    \"addrs\": [",
      g_psx_recursion_func, total, int(count));
  // Oldest first. With a total of 70, i runs from 6 to 69, which reads slots 6 to 63 and then 0 to
  // 5. With a total of 0 the loop does not run and the list is empty.
  for (uint32_t i = total - count; i != total; ++i) {
    append_fmt("%s\"0x%08X\"", i == total - count ? "" : ",", g_psx_recent_fn[i % 64]);
  }
  append_text("]\n  },\n");
}

// A provider's JSON text as the value of key, when it wrote any that fits.
void append_provider(const char* key, int (*provider)(char*, int), char* buf, int size) {
  const int n = provider(buf, size);
  // 0 or less means there is nothing to show, and a length of size or more means the text was cut.
  // The key is then left out, because cut JSON would spoil the whole report.
  if (n <= 0 || n >= size) return;
  append_fmt("  \"%s\": %s,\n", key, buf);
}

void append_dispatch_tails() {
  // Read once, so the printed count and the loop agree even if the counter moves on meanwhile.
  // With a total of 300, entries 44 to 299 are listed, oldest first.
  const uint64_t total = crash_trace_dispatch_seq_get();
  const uint64_t count = total < 256 ? total : 256;
  append_fmt(
      "  \"dispatch_tail\": {\n"
      "    \"total\": %llu,\n"
      "    \"count\": %d,\n"
      "    \"addrs\": [",
      static_cast<unsigned long long>(total), int(count));
  for (uint64_t i = total - count; i < total; ++i) {
    // The sequence number is cut to 16 bits for the ring: entry 65537 is asked for as 1.
    append_fmt("%s\"0x%08X\"", i == total - count ? "" : ",", crash_trace_dispatch_ring_get(uint16_t(i)));
  }
  append_text("]\n  },\n");

  const uint64_t unknown_total = s_unknown_seq;
  const uint64_t unknown_count = unknown_total < 50 ? unknown_total : 50;
  append_fmt(
      "  \"unknown_dispatch_tail\": {\n"
      "    \"total\": %llu,\n"
      "    \"count\": %d,\n"
      "    \"entries\": [",
      static_cast<unsigned long long>(unknown_total), int(unknown_count));
  for (uint64_t seq = unknown_total - unknown_count; seq < unknown_total; ++seq) {
    // Taken by value, so the fields printed come from one copy. The seq printed is the entry's
    // own, not the loop counter.
    const UnknownDispatchEntry e = crash_trace_unknown_get(seq);
    append_fmt(
        "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
        "\"frame\":%u}",
        seq == unknown_total - unknown_count ? "" : ",", static_cast<unsigned long long>(e.seq), e.addr, e.phys,
        e.ra, e.a0, e.a1, e.frame);
  }
  append_text("]\n  },\n");
}

void append_segment_misses() {
  uint32_t pc[50], home[50], kind[50];
  uint64_t count[50];
  // The limit has to match the length of the four arrays above. total and unique are asked for
  // separately, so they are not bounded by the 50 listed.
  const int n = psx_segment_miss_summary(pc, home, count, kind, 50);
  append_fmt(
      "  \"segment_misses\": {\n"
      "    \"total\": %llu,\n"
      "    \"unique\": %u,\n"
      "    \"top\": [",
      static_cast<unsigned long long>(psx_segment_miss_total()), psx_segment_miss_unique());
  for (int i = 0; i < n; ++i) {
    append_fmt("%s{\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%llu,\"kind\":\"%s\"}", i == 0 ? "" : ",", pc[i],
               home[i], static_cast<unsigned long long>(count[i]), psx_segment_miss_kind_name(kind[i]));
  }
  append_text("]\n  },\n");
}

void append_dirty_block_tail() {
  const uint64_t total = g_dirty_ram_block_log_seq;
  append_fmt(
      "  \"dirty_block_tail\": {\n"
      "    \"total\": %llu,\n"
      "    \"count\": %d,\n"
      "    \"entries\": [",
      static_cast<unsigned long long>(total), total != 0 ? 1 : 0);
  // There is a single entry to show, so count is 0 or 1 however large total grows.
  if (total != 0) {
    const DirtyRamBlockLogEntry& e = g_dirty_ram_block_log;
    append_fmt("%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
               "\"frame\":%u}",
               "", static_cast<unsigned long long>(e.seq), e.target, e.ra, e.a0, e.a1, e.frame);
  }
  // No comma after the section: this closes the entries list, the section and then the report's
  // outer object, so it has to be the last append.
  append_text("]\n  }\n}\n");
}

}  // namespace

extern "C" {

// psx_signal_handler sets this after its own dump if it is still null. psx_atexit_handler writes
// no report once it is set, so the report of a fatal exit is not replaced by a plain "atexit" one.
const char* volatile g_psx_fatal_reason = nullptr;

void psx_crash_trace_set_exit_origin(const char* origin) {
  // Null leaves the earlier origin in place. A plain atomic store is enough for the stop signal's
  // handler, which calls this.
  if (origin != nullptr) s_exit_origin.store(origin);
}

void psx_crash_trace_dump(const char* reason) {
  if (!acquire_writer()) return;
  // Needed on every call: an earlier report, or one that a signal interrupted halfway on this
  // thread, may still be in the buffer.
  s_report_len = 0;
  s_report[0] = '\0';

  // Read once, so the registers and the RAM peeks below come from the same CPU state pointer.
  const CPUState* cpu = debug_cpu_ptr;
  append_header(reason);
  append_cpu(cpu);
  append_guest();
  append_ram_peeks(cpu);
  append_overlay_loader();
  append_recent_functions();

  const int sites = dirty_ram_re954_json(s_site_counters, int(sizeof s_site_counters));
  // Unlike the providers below, this text is appended without a key or comma, so it has to bring
  // its own member name and trailing comma to fit between its neighbours.
  if (sites > 0 && size_t(sites) < sizeof s_site_counters - 1) append_text(s_site_counters);
  append_provider("stack_profile", stack_profile_json, s_stack_profile, int(sizeof s_stack_profile));
  append_provider("xprobe", dirty_ram_xprobe_json, s_xprobe, int(sizeof s_xprobe));
  append_provider("ce_profile", ce_profile_json, s_ce_profile, int(sizeof s_ce_profile));

  append_dispatch_tails();
  append_segment_misses();
  append_dirty_block_tail();

  char target[kReportPathMax];
  // Without a usable path nothing is written. The result of the write is ignored, and the slot is
  // released either way.
  if (report_file_path(kReportName, target, sizeof target)) (void)report_file_write(target, s_report, s_report_len);
  // Released after the write, so that a waiting thread cannot reset the buffer while it is being
  // written out.
  s_writer.store(0);
}

}  // extern "C"
