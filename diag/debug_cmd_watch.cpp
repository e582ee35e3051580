// Debug commands for the watchpoint table, the write-trace range table and
// the write-trace and call-focus rings, and the CD-ROM sector timing
// listing. The rings are the server's own storage, allocated zeroed when it
// starts; no hook records into them yet, so their listings are empty.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/memory.h"
#include "devices/cdrom.h"
#include "diag/command_reply.h"
#include "diag/command_request.h"
#include "diag/debug_server_internal.h"

namespace {

// The refusal texts in handle_watch and handle_wtrace_add spell out 8 and 64, so they have to
// change together with these limits.
constexpr int kWatchSlots = 8;
constexpr int kRangeMax = 64;
constexpr int kEnvRangeMax = 8;

// An active value of 0 marks a free slot, whatever the other two fields hold. The byte is the
// memory content at the moment the watchpoint was set.
struct Watchpoint {
  uint32_t addr;
  uint8_t byte;
  uint32_t active;
};
// The handlers store bounds with the top three address bits removed, and the default table is
// written in that form already.
struct Range {
  uint32_t lo, hi;
};

// data stays null until ring_alloc succeeds. Dumps refuse a null ring with the text in missing,
// while the stats handlers report records as the capacity either way.
struct Ring {
  const char* missing;  // error of its dump when absent
  size_t records;
  size_t record_bytes;
  void* data;
};

Watchpoint s_watchpoints[kWatchSlots];
Range s_wtrace_ranges[kRangeMax];
// Only the entries below this count are in force; what lies above it in the table is left over.
int s_wtrace_range_count = 0;
// The boot and transition rings keep only a number of ranges here: one built in, plus those
// accepted from the environment.
int s_wtrace_boot_range_count = 0;
int s_wtrace_trans_range_count = 0;
int s_wtrace_env_ranges = 0;
char s_wtrace_env_error[96] = "";

// Together the five rings take 460 MiB: 26 each for the first two, then 128, 72 and 208.
Ring s_wtrace = {"trace not initialized", 262144, 104, nullptr};
Ring s_wtrace_boot = {"boot trace not initialized", 262144, 104, nullptr};
Ring s_wtrace_all = {"wtrace_all not initialized", 4194304, 32, nullptr};
Ring s_wtrace_trans = {"wtrace_trans not initialized", 1048576, 72, nullptr};
Ring s_call_focus = {"call_focus not initialized", 1048576, 208, nullptr};

// These 22 entries fill slots 0 to 21 at start and leave 42 free. The table is copied whole into
// s_wtrace_ranges, so it must not grow beyond kRangeMax entries.
const Range kDefaultRanges[] = {
    {0x79EB0, 0x79EC0},   {0x79DF0, 0x79E04},   {0xE044, 0xE054},     {0x66940, 0x66954},   {0x1B6810, 0x1B6830},
    {0x7514, 0x7518},     {0x7528, 0x7530},     {0x755A, 0x755C},     {0x7520, 0x7524},     {0x74A4, 0x74A8},
    {0x75C0, 0x75C8},     {0x74B8, 0x74C0},     {0x72F0, 0x72F4},     {0xB9D0, 0xB9F0},     {0x66BC0, 0x66BD0},
    {0x97420, 0x97430},   {0xB4E2C, 0xB4E40},   {0xB4E50, 0xB4E68},   {0xB4ECC, 0xB4ED4},   {0xE3880, 0xE3888},
    {0x13AF50, 0x13AF60}, {0x7260, 0x7270},
};

long long clamp(long long v, long long lo, long long hi) { return v < lo ? lo : v > hi ? hi : v; }

// A ring that already exists keeps its contents, so a repeated start is harmless to it. One whose
// allocation failed is tried again.
void ring_alloc(Ring* r) {
  if (r->data == nullptr) r->data = std::calloc(r->records, r->record_bytes);
}
void ring_zero(Ring* r) {
  if (r->data != nullptr) std::memset(r->data, 0, r->records * r->record_bytes);
}

// A dump's common steps: the ring must exist and its working buffer must
// be allocatable; the listing is then empty.
bool dump_ready(int id, const Ring& r, long long count, size_t per_record) {
  // On false the error reply has already been sent, so callers return without sending anything
  // more.
  if (r.data == nullptr) {
    debug_send_error(id, r.missing);
    return false;
  }
  // The added 256 bytes keep the size above zero when handle_wtrace_boot_summary passes a count of
  // 0. The default write-trace dump asks for 256 * 512 + 256 = 131328 bytes.
  void* work = std::malloc(size_t(count) * per_record + 256);
  if (work == nullptr) {
    debug_send_error(id, "oom");
    return false;
  }
  std::free(work);
  return true;
}

// Only spaces and tabs are skipped, so a line break in the variable is refused as a syntax error.
const char* skip_blank(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

// PSX_WTRACE_BOOT_RANGES: "lo-hi, lo-hi" in hexadecimal; the number of
// ranges, or -1 with the refusal text in err.
int parse_env_ranges(const char* text, char* err, size_t err_cap) {
  const char* p = text;
  int n = 0;
  for (;;) {
    // Numbered from 1 for the refusal texts, while n counts the ranges accepted so far.
    const int number = n + 1;
    p = skip_blank(p);
    // strtoul alone would accept a sign, or return 0 for text without digits. Demanding a hex
    // digit first rules out both, and a 0x prefix still passes because it starts with 0.
    if (!std::isxdigit(static_cast<unsigned char>(*p))) {
      std::snprintf(err, err_cap, "range %d: expected hex lo-hi", number);
      return -1;
    }
    char* end = nullptr;
    const uint32_t lo = uint32_t(std::strtoul(p, &end, 16));
    p = skip_blank(end);
    if (*p != '-') {
      std::snprintf(err, err_cap, "range %d: expected hex lo-hi", number);
      return -1;
    }
    p = skip_blank(p + 1);
    if (!std::isxdigit(static_cast<unsigned char>(*p))) {
      std::snprintf(err, err_cap, "range %d: expected hex lo-hi", number);
      return -1;
    }
    const uint32_t hi = uint32_t(std::strtoul(p, &end, 16));
    p = skip_blank(end);
    // Compares the addresses without their top three bits, so 80001000-00002000 is accepted as
    // 1000 to 2000, and 80001000-A0001000 is refused because both ends are the same physical
    // address.
    if ((hi & 0x1FFFFFFFu) <= (lo & 0x1FFFFFFFu)) {
      std::snprintf(err, err_cap, "range %d: hi must exceed lo (physical)", number);
      return -1;
    }
    // Tested after the range has been read, so a malformed ninth range gets the syntax message and
    // a well-formed one gets this message.
    if (number > kEnvRangeMax) {
      std::snprintf(err, err_cap, "more than %d ranges", kEnvRangeMax);
      return -1;
    }
    n = number;
    // The text may end only after a complete range. A trailing comma starts another round, so
    // "10-20," is refused at range 2.
    if (*p == '\0') return n;
    if (*p != ',') {
      std::snprintf(err, err_cap, "range %d: expected hex lo-hi", number);
      return -1;
    }
    ++p;
  }
}

}  // namespace

// Each ring is allocated on its own; if one fails the others still work, and only dumps of the
// absent one are refused.
void debug_wtrace_start_rings(void) {
  ring_alloc(&s_wtrace);
  ring_alloc(&s_wtrace_boot);
  ring_alloc(&s_wtrace_all);
  ring_alloc(&s_wtrace_trans);
  ring_alloc(&s_call_focus);
}

// Puts the range table back to the defaults, dropping ranges added by command, and then reads the
// environment variable. The rings and watchpoints are not touched.
void debug_wtrace_start_tables(void) {
  s_wtrace_range_count = int(sizeof kDefaultRanges / sizeof kDefaultRanges[0]);
  std::memcpy(s_wtrace_ranges, kDefaultRanges, sizeof kDefaultRanges);
  s_wtrace_boot_range_count = 1;
  s_wtrace_trans_range_count = 1;
  s_wtrace_env_ranges = 0;
  s_wtrace_env_error[0] = '\0';
  const char* env = std::getenv("PSX_WTRACE_BOOT_RANGES");
  if (env != nullptr && env[0] != '\0') {
    char err[96];
    const int n = parse_env_ranges(env, err, sizeof err);
    // One bad range refuses the whole variable, so no part of it counts. The reason is printed and
    // also kept for the boot and transition stats.
    if (n < 0) {
      std::snprintf(s_wtrace_env_error, sizeof s_wtrace_env_error, "%s", err);
      std::printf("velkarion: PSX_WTRACE_BOOT_RANGES refused (%s); no extra write-ring ranges armed\n", err);
      std::fflush(stdout);
    } else {
      // Three valid ranges give 3 here and raise both ring counts from 1 to 4.
      s_wtrace_env_ranges = n;
      s_wtrace_boot_range_count += n;
      s_wtrace_trans_range_count += n;
    }
  }
}

// Zeroing clears active in every slot, which is what makes the slots free.
void debug_watchpoints_clear(void) { std::memset(s_watchpoints, 0, sizeof s_watchpoints); }

// Takes the first free slot. An address already watched is not looked for, so repeating the
// command uses a second slot.
void handle_watch(int id, const char* req) {
  uint32_t addr = 0;
  if (!json_get_hex(req, "addr", &addr)) {
    debug_send_error(id, "missing addr");
    return;
  }
  for (int i = 0; i < kWatchSlots; ++i) {
    if (s_watchpoints[i].active != 0) continue;
    // The current byte is read through the memory bus function and stored with the address as
    // given, without masking.
    s_watchpoints[i] = Watchpoint{addr, uint8_t(psx_read_byte(addr)), 1};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, i, addr);
    return;
  }
  debug_send_error(id, "all watchpoint slots full (max 8)");
}

// Frees the first active slot with exactly this address; a duplicate needs another call. Since
// nothing is masked, 0x00001000 does not match a watchpoint set at 0x80001000.
void handle_unwatch(int id, const char* req) {
  uint32_t addr = 0;
  if (!json_get_hex(req, "addr", &addr)) {
    debug_send_error(id, "missing addr");
    return;
  }
  for (Watchpoint& w : s_watchpoints) {
    if (w.active != 0 && w.addr == addr) {
      // The address and byte stay in the slot until handle_watch reuses it.
      w.active = 0;
      send_ok(id);
      return;
    }
  }
  debug_send_error(id, "watchpoint not found");
}

// A full table is reported before the fields are read, so that error hides a missing lo or hi.
void handle_wtrace_add(int id, const char* req) {
  if (s_wtrace_range_count >= kRangeMax) {
    debug_send_error(id, "all write-trace range slots full (max 64)");
    return;
  }
  uint32_t lo = 0, hi = 0;
  if (!json_get_hex(req, "lo", &lo)) {
    debug_send_error(id, "missing lo");
    return;
  }
  if (!json_get_hex(req, "hi", &hi)) {
    debug_send_error(id, "missing hi");
    return;
  }
  // The slot is claimed only after both bounds were read, so a refused request leaves the table as
  // it was.
  const int slot = s_wtrace_range_count++;
  // Dropping the top three bits stores 0x80079EB0 as 0x00079EB0; the reply shows the stored form,
  // not the one sent.
  s_wtrace_ranges[slot] = Range{lo & 0x1FFFFFFFu, hi & 0x1FFFFFFFu};
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot,
                        s_wtrace_ranges[slot].lo, s_wtrace_ranges[slot].hi);
}

// Removal closes the gap, so later ranges get new slot numbers: deleting slot 2 of five turns the
// old 3 and 4 into 2 and 3. A client has to list the ranges again before deleting by number.
void handle_wtrace_del(int id, const char* req) {
  int64_t slot = -1;
  // Checked as a 64-bit value, so the later cast to int cannot change it.
  if (!json_get_int(req, "slot", &slot) || slot < 0 || slot >= s_wtrace_range_count) {
    debug_send_error(id, "invalid slot");
    return;
  }
  for (int i = int(slot); i + 1 < s_wtrace_range_count; ++i) s_wtrace_ranges[i] = s_wtrace_ranges[i + 1];
  --s_wtrace_range_count;
  send_ok(id);
}

// Only the count is reset, and handle_wtrace_add then fills the table from slot 0 again.
void handle_wtrace_disarm_all(int id, const char*) {
  s_wtrace_range_count = 0;
  send_ok(id);
}

// Replaces the whole table with this one range, whatever was armed before. Bounds that are equal
// after masking leave no range at all, yet the reply is still ok.
void handle_wtrace_range(int id, const char* req) {
  uint32_t lo = 0, hi = 0;
  if (!json_get_hex(req, "lo", &lo)) {
    debug_send_error(id, "missing lo");
    return;
  }
  if (!json_get_hex(req, "hi", &hi)) {
    debug_send_error(id, "missing hi");
    return;
  }
  s_wtrace_ranges[0] = Range{lo & 0x1FFFFFFFu, hi & 0x1FFFFFFFu};
  s_wtrace_range_count = s_wtrace_ranges[0].lo != s_wtrace_ranges[0].hi ? 1 : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, s_wtrace_ranges[0].lo,
                        s_wtrace_ranges[0].hi);
}

// Collects the listing in a string because its length grows with the table; one entry needs far
// less than the 96 bytes of its buffer.
void handle_wtrace_ranges(int id, const char*) {
  std::string text = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"count\":" +
                     std::to_string(s_wtrace_range_count) + ",\"ranges\":[";
  for (int i = 0; i < s_wtrace_range_count; ++i) {
    char one[96];
    std::snprintf(one, sizeof one, "%s{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i ? "," : "", i,
                  s_wtrace_ranges[i].lo, s_wtrace_ranges[i].hi);
    text += one;
  }
  text += "]}";
  debug_server_send_line(text.c_str());
}

// Like the other ring resets below, this answers ok even if the ring was never allocated. The
// range table and the counts stay as they are.
void handle_wtrace_clear(int id, const char*) {
  ring_zero(&s_wtrace);
  send_ok(id);
}
void handle_wtrace_boot_clear(int id, const char*) {
  ring_zero(&s_wtrace_boot);
  send_ok(id);
}
void handle_wtrace_all_reset(int id, const char*) {
  ring_zero(&s_wtrace_all);
  send_ok(id);
}
void handle_wtrace_trans_reset(int id, const char*) {
  ring_zero(&s_wtrace_trans);
  send_ok(id);
}
void handle_call_focus_reset(int id, const char*) {
  ring_zero(&s_call_focus);
  send_ok(id);
}

// The range count is live, while the capacity comes from the ring's description and not from its
// allocation.
void handle_wtrace_stats(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":%d,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":%d}",
                        id, int(s_wtrace.records), s_wtrace_range_count);
}

void handle_wtrace_boot_stats(int id, const char*) {
  // Twice the size of the stored text and a little more, so it fits even if each character needs a
  // two-character escape.
  char esc[200];
  json_escape_string(s_wtrace_env_error, esc, sizeof esc);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":0,\"stored\":0,\"capacity\":%d,\"newest_seq\":0,\"ranges\":%d,\"full\":false,"
      "\"env_ranges\":%d,\"env_error\":\"%s\"}",
      id, int(s_wtrace_boot.records), s_wtrace_boot_range_count, s_wtrace_env_ranges, esc);
}

void handle_wtrace_all_stats(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":%d,\"oldest_seq\":0,\"newest_seq\":0}", id,
                        int(s_wtrace_all.records));
}

// Repeats the environment fields of the boot stats, because one parse of the variable sets the
// counts of both rings.
void handle_wtrace_trans_stats(int id, const char*) {
  char esc[200];
  json_escape_string(s_wtrace_env_error, esc, sizeof esc);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":%d,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":%d,"
      "\"env_ranges\":%d,\"env_error\":\"%s\"}",
      id, int(s_wtrace_trans.records), s_wtrace_trans_range_count, s_wtrace_env_ranges, esc);
}

void handle_call_focus_stats(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":%d,\"oldest_seq\":0,\"newest_seq\":0}", id,
                        int(s_call_focus.records));
}

// The program counter bounds default to the full 32-bit range and are echoed in the reply. The
// count only sizes the working buffer that dump_ready tries to allocate.
void handle_wtrace_dump(int id, const char* req) {
  const long long count = clamp(json_get_int_or(req, "count", 256), 1, 2048);
  if (!dump_ready(id, s_wtrace, count, 512)) return;
  uint32_t pc_lo = 0;
  uint32_t pc_hi = 0xFFFFFFFFu;
  json_get_hex(req, "pc_lo", &pc_lo);
  json_get_hex(req, "pc_hi", &pc_hi);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\",\"entries\":[],"
      "\"emitted\":0}",
      id, pc_lo, pc_hi);
}

void handle_wtrace_boot_dump(int id, const char* req) {
  // The boot dump is capped at 1024 records, half the limit of the other write-trace dumps.
  const long long count = clamp(json_get_int_or(req, "count", 256), 1, 1024);
  if (!dump_ready(id, s_wtrace_boot, count, 512)) return;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"stored\":0,\"entries\":[],\"emitted\":0}", id);
}

void handle_wtrace_boot_summary(int id, const char*) {
  if (!dump_ready(id, s_wtrace_boot, 0, 512)) return;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":0,\"stored\":0,\"distinct\":0,\"overflow\":false,\"entries\":[]}", id);
}

void handle_wtrace_all_dump(int id, const char* req) {
  const long long count = clamp(json_get_int_or(req, "count", 256), 1, 2048);
  if (!dump_ready(id, s_wtrace_all, count, 200)) return;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}", id);
}

void handle_wtrace_trans_dump(int id, const char* req) {
  const long long count = clamp(json_get_int_or(req, "count", 256), 1, 2048);
  if (!dump_ready(id, s_wtrace_trans, count, 448)) return;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}", id);
}

void handle_call_focus_dump(int id, const char* req) {
  // Records are larger in this listing, so the cap is lower: 512 of them already ask for 655616
  // bytes.
  const long long count = clamp(json_get_int_or(req, "count", 128), 1, 512);
  if (!dump_ready(id, s_call_focus, count, 1280)) return;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],"
      "\"emitted\":0}",
      id);
}

// Unlike the ring dumps above, this lists real records, fetched one by one from the CD-ROM device.
// The tail window is chosen first and the sector filter applied within it, so a filtered reply can
// hold fewer entries than tail even when older records would match.
void handle_cdrom_timing_dump(int id, const char* req) {
  const long long tail = clamp(json_get_int_or(req, "tail", 1024), 1, 4096);
  // A negative bound means no limit on that side; bounds that are given are inclusive.
  const long long lba_lo = json_get_int_or(req, "lba_lo", -1);
  const long long lba_hi = json_get_int_or(req, "lba_hi", -1);
  const uint64_t total = cdrom_timing_total();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<unsigned long long>(total));
  // Keeps the start from going below zero: total 5000 with tail 1024 covers 3976 to 4999, and
  // total 10 covers 0 to 9.
  const uint64_t window = total < uint64_t(tail) ? total : uint64_t(tail);
  bool first = true;
  for (uint64_t seq = total - window; seq < total; ++seq) {
    CdromTimingRecord r;
    // A return of 0 means r was not filled in, so the record is left out before any of its fields
    // are read.
    if (cdrom_timing_record(seq, &r) == 0) continue;
    if (lba_lo >= 0 && r.lba < lba_lo) continue;
    if (lba_hi >= 0 && r.lba > lba_hi) continue;
    using ull = unsigned long long;
    // The last six keys unpack flags from bit 0 upwards: 0x15 gives data 1, dma 0, pended 1, lost
    // 0, irq_armed 1 and intc_seen 0.
    debug_server_send_fmt(
        "%s{\"seq\":%llu,\"lba\":%d,\"frame\":%u,\"due\":%llu,\"buffer\":%llu,\"irq_arm\":%llu,\"intc\":%llu,"
        "\"data\":%u,\"dma\":%u,\"pended\":%u,\"lost\":%u,\"irq_armed\":%u,\"intc_seen\":%u}",
        first ? "" : ",", ull(r.seq), r.lba, r.frame, ull(r.scheduled), ull(r.actual), ull(r.int1_setup),
        ull(r.int1_raised), r.flags & 1u, (r.flags >> 1) & 1u, (r.flags >> 2) & 1u, (r.flags >> 3) & 1u,
        (r.flags >> 4) & 1u, (r.flags >> 5) & 1u);
    // Cleared only after an entry was sent, so skipped records cannot leave a leading comma.
    first = false;
  }
  debug_server_send_line("]}\n");
}
