// Debug commands over the interrupt controller, the root counters, video
// timing, the CD-ROM controller and the DMA controller: register snapshots,
// the devices' cycles-to-interrupt answers, and the CD-ROM and DMA
// recording rings with their clear commands.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dma.h"
#include "core/interrupts.h"
#include "core/psx_exceptions.h"
#include "core/psx_video_timing.h"
#include "core/timers.h"
#include "devices/cdrom.h"
#include "devices/sio.h"
#include "diag/command_reply.h"
#include "diag/command_request.h"
#include "diag/debug_hooks.h"
#include "diag/debug_server_internal.h"
#include "gpu/gpu.h"

namespace {

using ull = unsigned long long;

constexpr long long kSectorHistoryDefault = 64;
// Besides sizing the buffer per requested entry, this is the room that must still be left before
// another entry is begun; the other ring entry sizes below work the same way. A field added to an
// entry's format has to keep the longest entry inside its budget.
constexpr size_t kSectorEntryBytes = 760;
constexpr long long kCommandHistoryDefault = 128;
constexpr size_t kCommandEntryBytes = 800;
constexpr long long kTraceDefault = 256;
// With every number at its widest a trace entry comes to about 607 characters, so 640 bytes hold
// it together with the closing text of the reply.
constexpr size_t kCdTraceEntryBytes = 640;
constexpr size_t kDmaStateReply = 4096;
// A new array element of the DMA state reply starts only below this length, which leaves 192 of
// the 4096 bytes for the element being written and the tail. The longest element, a channel, needs
// about 143 characters.
constexpr size_t kDmaStateLimit = 3904;
constexpr size_t kDmaTraceEntryBytes = 512;
// The fixed fields take about 640 characters at their widest and the two lists of 16 words 207
// each, roughly 1060 in total.
constexpr size_t kDmaCdEntryBytes = 1152;
constexpr long long kSectorDumpDefault = 128;
constexpr long long kSectorDumpMax = 2340;
// Room for the head of a ring reply, at most 98 characters with both totals at 20 digits. With a
// count of 1 the dump loops stop starting entries at exactly this length, so a head longer than
// 256 would leave such a reply empty.
constexpr size_t kHead = 256;

// Reads "count" and forces it into 1..max, where max is the capacity of the ring being listed.
// Zero and negative requests become 1, and the fallback is clamped too, so the sizes computed from
// the result can neither be zero nor exceed a full ring.
long long count_in(const char* req, long long fallback, long long max) {
  return std::clamp(json_get_int_or(req, "count", fallback), 1ll, max);
}

// The oldest sequence number a ring still holds.
uint64_t oldest_of(uint64_t total, uint64_t capacity) { return total > capacity ? total - capacity : 0; }

// A frame window: a bound below 0 is open.
struct FrameWindow {
  // Signed and wider than the 32-bit frame numbers, so -1 can mean "open" without taking a value
  // away from real frames.
  long long lo, hi;
  // Both bounds are inclusive: lo 100 and hi 120 accept frames 100 and 120, while lo 100 with hi
  // -1 accepts frame 100 and everything above it.
  bool holds(uint32_t frame) const {
    return (lo < 0 || int64_t(frame) >= lo) && (hi < 0 || int64_t(frame) <= hi);
  }
};
// A missing bound reads as -1 and is therefore open, so a request that names no frames lets every
// record through.
FrameWindow frame_window(const char* req) {
  return {json_get_int_or(req, "frame_lo", -1), json_get_int_or(req, "frame_hi", -1)};
}

// Replies with the error itself when allocation fails, so a caller that gets null must only
// release what it holds and return without sending again. On success the caller owns the buffer
// and frees it.
char* reply_buffer(int id, size_t cap) {
  char* buf = static_cast<char*>(std::malloc(cap));
  if (buf == nullptr) debug_send_error(id, "oom");
  return buf;
}

// A ring reply's buffer with its head written; the buffer is null (and the
// error sent) when it cannot be had.
DebugText open_ring_reply(int id, size_t cap, uint64_t total, uint64_t oldest) {
  // The entries array is left open here: the caller appends comma-separated objects and passes the
  // same text to finish(), which closes it. A caller has to test t.buf before adding anything.
  DebugText t(reply_buffer(id, cap), cap);
  if (t.buf != nullptr) {
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, ull(total), ull(oldest));
  }
  return t;
}

// Closes the entries array, sends the line and frees the buffer, so the text must not be touched
// afterwards. The emitted number counts the entries actually written, which filters or the length
// limit can make smaller than the requested count.
void finish(DebugText& t, int emitted) {
  // The tail always fits: every margin leaves room for it.
  t.add("],\"emitted\":%d}", emitted);
  debug_server_send_line(t.buf);
  std::free(t.buf);
}

// Case is significant: 'S' is a sector and 's' a skipped one, 'F' a fired interrupt and 'f' a
// masked one, and 'A', 'D' likewise differ from 'a', 'd'. An unlisted letter still yields a
// printable name, so its record stays in the dump.
const char* cd_trace_kind(uint8_t letter) {
  switch (letter) {
    case 'A': return "xa_audio";
    case 'C': return "cmd";
    case 'D': return "dma";
    case 'F': return "fire_irq";
    case 'I': return "set_irq";
    case 'N': return "init";
    case 'O': return "overwrite";
    case 'P': return "int1_lost";
    case 'R': return "read";
    case 'S': return "sector";
    case 'W': return "write";
    case 'X': return "xa_unsupported";
    case 'a': return "xa_skip";
    case 'd': return "cdda_sector";
    case 'f': return "irq_masked";
    case 's': return "sector_skip";
    default: return "unknown";
  }
}

// Turns the kind stored in a DMA trace record into its reply name; a value outside the three
// constants is listed as "unknown" instead of being dropped.
const char* dma_trace_kind(uint32_t letter) {
  switch (letter) {
    case kDmaTraceDicrWrite: return "write";
    case kDmaTraceStart: return "start";
    case kDmaTraceComplete: return "complete";
    default: return "unknown";
  }
}

}  // namespace

void handle_irq_state(int id, const char*) {
  const CPUState* cpu = debug_server_cpu();
  // Register 12 of coprocessor 0 is the status register. Without a CPU state it reads as 0, so the
  // three bits derived from it are 0 as well while the interrupt and DMA registers are still
  // reported.
  const uint32_t sr = cpu != nullptr ? cpu->cop0[12] : 0;
  // The pending value is the set of raised sources that the mask lets through. From the status
  // register come bit 0 (interrupts enabled), bit 10 (the mask bit of the external interrupt line)
  // and bit 22 (boot exception vectors): 0x00000401 gives IEc 1, IM2 1, BEV 0.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":\"0x%08X\",\"cop0_sr\":\"0x%08X\","
      "\"IEc\":%d,\"IM2\":%d,\"BEV\":%d,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\"}",
      id, i_stat, i_mask, i_stat & i_mask, sr, int(sr & 1u), int((sr >> 10) & 1u), int((sr >> 22) & 1u),
      dma_get_dpcr(), dma_get_dicr());
}

// The counters are sent as they stand and nothing is divided here; a rate comes from the
// difference between two replies. The timing values beside them give the frame and line lengths in
// force at the time of the reply.
void handle_vblank_rate(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%llu,\"delivered\":%llu,\"pollhack_raise\":%llu,\"doff_min\":%d,"
      "\"doff_max\":%d,\"doff_cnt\":%u,\"video_standard\":\"%s\",\"vblank_cycles\":%u,\"hblank_cycles\":%u,"
      "\"lines_per_frame\":%u,\"video_standard_changes\":%u}",
      id, ull(g_vblank_raise_count), ull(g_vblank_deliver_count), ull(g_pollhack_vblank_count), g_doff_min_last,
      g_doff_max_last, uint32_t(g_doff_cnt_last), psx_video_timing_is_pal() ? "PAL" : "NTSC", g_psx_vblank_cycles,
      g_psx_hblank_cycles, g_psx_lines_per_frame, uint32_t(psx_video_timing_generation()));
}

void handle_cycles_to_next_event(int id, const char*) {
  // Taken once so that the printed mask and the four device answers rest on the same value. The
  // combined cycles_to_next_event() takes no mask argument, so it is not tied to this copy.
  const uint32_t mask = i_mask;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"cycles_to_next_event\":%u,\"timers\":%u,"
      "\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
      id, i_stat, mask, cycles_to_next_event(), timers_cycles_to_irq(mask), cdrom_cycles_to_irq(mask),
      dma_cycles_to_irq(mask), sio_cycles_to_irq(mask));
}

void handle_timers_state(int id, const char*) {
  uint16_t counters[3], targets[3];
  uint32_t modes[3], lines[3], fractions[3];
  // The output order is counters, modes, targets, lines, fractions, which differs from the
  // declaration order above; the two 16-bit arrays are the first and the third argument.
  timers_get_snapshot(counters, modes, targets, lines, fractions);
  // An entry needs at most about 101 characters, so three of them with head and tail stay below
  // 350 bytes. A further field has to fit in what remains of the 512.
  char buf[512];
  DebugText t(buf, sizeof buf);
  t.add("{\"id\":%d,\"ok\":true,\"timers\":[", id);
  for (int ch = 0; ch < 3; ++ch) {
    t.add("%s{\"ch\":%d,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%d,\"frac\":%u}",
          ch == 0 ? "" : ",", ch, unsigned(counters[ch]), modes[ch], unsigned(targets[ch]), int(lines[ch]),
          fractions[ch]);
  }
  t.add("]}");
  debug_server_send_line(buf);
}

void handle_cdrom_state(int id, const char*) {
  CdromDebugSnapshot s{};
  cdrom_debug_snapshot(&s);
  // The arguments follow the format string position by position, so a field must be inserted in
  // both places. The pending delay is shown only while a command is armed and its countdown is
  // positive: armed with 300 prints 300, but armed with -20, or not armed at all, prints 0.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"seq\":%llu,\"has_disc\":%d,\"index\":%u,\"stat\":\"0x%02X\",\"request\":\"0x%02X\","
      "\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param_count\":%d,\"response_read\":%d,"
      "\"response_count\":%d,\"sector_available\":%d,\"sector_read_pos\":%d,\"sector_size\":%d,\"reading\":%d,"
      "\"read_msf\":[%d,%d,%d],\"read_cmd\":\"0x%02X\",\"read_delay\":%d,\"read_hold_cycles\":%llu,"
      "\"read_hold_events\":%llu,\"int1_pended\":%llu,\"int1_lost\":%llu,\"int1_pending_now\":%u,"
      "\"accel_consumer_waits\":%llu,\"accel_consumer_wait_cycles\":%llu,\"ring_starved\":%llu,\"ring_dropped\":%llu,"
      "\"filter_file\":%u,\"filter_channel\":%u,\"muted\":%u,\"seek_msf\":[%u,%u,%u],\"pending\":{\"cmd\":\"0x%02X\","
      "\"active\":%d,\"delay\":%d,\"phase\":%d},\"last_sector\":{\"lba\":%d,\"size\":%d,\"frame\":%u,"
      "\"mode\":\"0x%02X\",\"have_raw\":%u},\"i_stat\":\"0x%08X\"}",
      id, ull(s.trace_seq), s.disc_present, unsigned(s.index_reg), unsigned(s.stat_reg), unsigned(s.request_reg),
      unsigned(s.irq_enable), unsigned(s.irq_flag), unsigned(s.mode_reg), s.param_count, s.response_pos,
      s.response_count, s.slot_has_unread, s.slot_pos, s.slot_size, s.reading, s.read_minute, s.read_second,
      s.read_sector, unsigned(s.read_cmd), s.read_delay, 0ull, 0ull, ull(s.int1_deferred), ull(s.int1_lost),
      unsigned(s.int1_owed), ull(s.accel_waits), ull(s.accel_wait_cycles), ull(s.starvations), ull(s.dropped_slots),
      unsigned(s.filter_file), unsigned(s.filter_channel), unsigned(s.cd_muted), unsigned(s.seek_minute),
      unsigned(s.seek_second), unsigned(s.seek_sector), unsigned(s.armed_command), s.armed,
      s.armed != 0 && s.armed_delay > 0 ? s.armed_delay : 0, s.armed_stage, s.last_lba, s.last_size,
      uint32_t(s.last_frame), unsigned(s.last_mode), unsigned(s.last_raw_available), uint32_t(s.i_stat));
}

// Copies a slice of the last sector first and sizes the reply afterwards from what was really
// copied, so two allocations are alive at once and each exit has to release the ones made so far.
void handle_cdrom_sector_dump(int id, const char* req) {
  long long offset = json_get_int_or(req, "offset", 0);
  if (offset < 0) offset = 0;
  // Keeps the offset within 31 bits, so the casts to uint32_t for the copy and to int for the
  // reply both preserve it.
  offset = std::min(offset, 0x7FFFFFFFll);
  const long long len = std::clamp(json_get_int_or(req, "len", kSectorDumpDefault), 1ll, kSectorDumpMax);
  uint8_t* bytes = static_cast<uint8_t*>(std::malloc(size_t(len)));
  if (bytes == nullptr) {
    debug_send_error(id, "oom");
    return;
  }
  CdromLastSectorInfo info{};
  const uint32_t copied = cdrom_debug_copy_last_sector(uint32_t(offset), uint32_t(len), bytes, &info);
  // Two hex digits per copied byte, plus 512 for the fields around them: 128 copied bytes give a
  // buffer of 768.
  const size_t cap = 2 * size_t(copied) + 512;
  char* buf = reply_buffer(id, cap);
  if (buf == nullptr) {
    // The error reply has already gone out from reply_buffer(), so only the byte copy is left to
    // release.
    std::free(bytes);
    return;
  }
  DebugText t(buf, cap);
  t.add("{\"id\":%d,\"ok\":true,\"current\":{\"available\":%d,\"read_pos\":%d,\"size\":%d},\"last\":{\"lba\":%d,"
        "\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},\"offset\":%d,\"len\":%u,\"hex\":\"",
        id, info.slot_has_unread, info.slot_pos, info.slot_size, info.last_lba, info.last_size,
        uint32_t(info.last_frame), unsigned(info.last_mode), unsigned(info.last_raw_available), int(offset), copied);
  // Three bytes are the two digits and the terminating null that formatting writes after them.
  for (uint32_t i = 0; i < copied && cap - t.len >= 3; ++i) t.add("%02x", bytes[i]);
  t.add("\"}");
  debug_server_send_line(buf);
  std::free(buf);
  std::free(bytes);
}

// Lists sector records from newest to oldest, optionally only those of one sector address. Records
// that fail the filter don't use up the count, so the search goes back through the ring until
// enough matches are found or the oldest record is passed.
void handle_cdrom_sector_history(int id, const char* req) {
  const long long count = count_in(req, kSectorHistoryDefault, CDROM_SECTOR_RECORDS);
  // A negative address means no filter.
  int64_t lba = -1;
  char text[32];
  if (json_get_str(req, "lba", text, sizeof text) != nullptr) {
    // Quoted text is hexadecimal; a bare number is decimal.
    if (!json_get_int(req, "lba", &lba)) lba = -1;
    // The value is parsed as an integer first, then the raw request text is inspected to see
    // whether it was quoted, because the form decides the base: "lba":10 selects sector 10, while
    // "lba":"10" selects sector 16.
    const char* q = std::strstr(req, "\"lba\"");
    if (q != nullptr) {
      // Steps over the five characters of the quoted key, quotes included, to reach the separator
      // and then the value.
      q += 5;
      while (*q == ' ' || *q == ':' || *q == '\t') ++q;
      if (*q == '"') {
        uint32_t v = 0;
        // The hex value is taken as a signed 32-bit number, so FFFFFFFF becomes -1 and turns the
        // filter off, as does text that fails to parse.
        lba = json_get_hex(req, "lba", &v) ? int64_t(int32_t(v)) : -1;
      }
    }
  }
  const CdromSectorRecord* ring = nullptr;
  const uint64_t total = cdrom_debug_get_sector_history(&ring);
  const uint64_t oldest = oldest_of(total, CDROM_SECTOR_RECORDS);
  const size_t cap = size_t(count) * kSectorEntryBytes + kHead;
  DebugText t = open_ring_reply(id, cap, total, oldest);
  if (t.buf == nullptr) return;
  int emitted = 0;
  // s stays one above the sequence number being visited, which lets an unsigned counter run down
  // to the oldest record without passing below zero: with total 10 and oldest 0 it visits 9 down
  // to 0.
  for (uint64_t s = total; s > oldest && emitted < count && t.len < cap - kSectorEntryBytes; --s) {
    const CdromSectorRecord& r = ring[(s - 1) % CDROM_SECTOR_RECORDS];
    // A ring position alone does not prove which record sits there; the stored number must match
    // the one expected, or the slot is passed over.
    if (r.seq != s - 1) continue;
    if (lba >= 0 && int64_t(r.lba) != lba) continue;
    // Bounds the recorded sample length by the array itself. This is the length reported as
    // bytes_len, while "size" reports the record's own byte count for the sector.
    const uint32_t n = std::min<uint32_t>(r.sample_bytes, sizeof r.sample);
    t.add("%s{\"seq\":%llu,\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u,"
          "\"raw_mode\":\"0x%02X\",\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":\"0x%02X\",\"xa_coding\":\"0x%02X\","
          "\"data_delivered\":%u,\"xa_audio_delivered\":%u,\"skip_reason\":%u,\"bytes_len\":%u,\"hex\":\"",
          emitted == 0 ? "" : ",", ull(r.seq), r.lba, r.bytes, r.frame, unsigned(r.mode_reg),
          unsigned(r.raw_available), unsigned(r.raw_mode), unsigned(r.file), unsigned(r.channel),
          unsigned(r.submode), unsigned(r.coding), unsigned(r.delivered), unsigned(r.played_xa),
          unsigned(r.audio_dropped), n);
    for (uint32_t i = 0; i < n && cap - t.len >= 3; ++i) t.add("%02x", r.sample[i]);
    t.add("\"}");
    ++emitted;
  }
  finish(t, emitted);
}

void handle_cdrom_sector_history_clear(int id, const char*) {
  cdrom_debug_clear_sector_history();
  send_ok(id);
}

// Lists command records from newest to oldest. As in the sector history, the frame window is
// tested before an entry is counted, so an old window can still be filled up to the requested
// count.
void handle_cdrom_command_history(int id, const char* req) {
  const long long count = count_in(req, kCommandHistoryDefault, CDROM_COMMAND_RECORDS);
  const FrameWindow win = frame_window(req);
  const CdromCommandRecord* ring = nullptr;
  const uint64_t total = cdrom_debug_get_command_history(&ring);
  const uint64_t oldest = oldest_of(total, CDROM_COMMAND_RECORDS);
  const size_t cap = size_t(count) * kCommandEntryBytes + kHead;
  DebugText t = open_ring_reply(id, cap, total, oldest);
  if (t.buf == nullptr) return;
  int emitted = 0;
  for (uint64_t s = total; s > oldest && emitted < count && t.len < cap - kCommandEntryBytes; --s) {
    const CdromCommandRecord& r = ring[(s - 1) % CDROM_COMMAND_RECORDS];
    if (r.seq != s - 1 || !win.holds(r.frame)) continue;
    // Records of both kinds share this ring, so a reader has to look at the kind to tell an
    // executed command from one that was queued.
    const char* kind = r.kind == 'C' ? "exec" : r.kind == 'Q' ? "queued" : "unknown";
    t.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\",\"param_count\":%u,"
          "\"params\":[",
          emitted == 0 ? "" : ",", ull(r.seq), ull(r.cycle), r.frame, kind, unsigned(r.command),
          unsigned(r.param_count));
    // At most 16 parameters are listed, though param_count in the reply is the recorded number,
    // even if larger.
    const unsigned np = std::min<unsigned>(r.param_count, 16);
    for (unsigned i = 0; i < np && t.len < cap - 96; ++i) t.add("%s\"0x%02X\"", i == 0 ? "" : ",", unsigned(r.params[i]));
    t.add("],\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\","
          "\"mode\":\"0x%02X\",\"seek_msf\":[%u,%u,%u],\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\",\"reading\":%u,"
          "\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"queued_cmd\":\"0x%02X\",\"queued\":%u,\"func\":\"0x%08X\","
          "\"pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"response\":[",
          unsigned(r.stat_reg), unsigned(r.request_reg), unsigned(r.irq_enable), unsigned(r.irq_flag),
          unsigned(r.mode_reg), unsigned(r.seek_minute), unsigned(r.seek_second), unsigned(r.seek_sector),
          unsigned(r.read_minute), unsigned(r.read_second), unsigned(r.read_sector), unsigned(r.read_cmd),
          unsigned(r.reading), unsigned(r.armed_command), unsigned(r.armed), unsigned(r.queued_command),
          unsigned(r.queued), r.func, r.store_pc, r.i_stat);
    const unsigned nr = std::min<unsigned>(r.response_count, 16);
    // A listed byte takes at most seven characters with its comma, so the 16 bytes kept back hold
    // one more item and the terminating null. The list is capped at 16 items like the parameters.
    for (unsigned i = 0; i < nr && t.len < cap - 16; ++i) {
      t.add("%s\"0x%02X\"", i == 0 ? "" : ",", unsigned(r.response[i]));
    }
    t.add("]}");
    ++emitted;
  }
  finish(t, emitted);
}

void handle_cdrom_command_history_clear(int id, const char*) {
  cdrom_debug_clear_command_history();
  send_ok(id);
}

// Lists trace records in the order they were made, oldest first, unlike the sector and command
// histories. The range is narrowed to the newest count records before the frame window is applied,
// so a window lying before that range gives an empty list.
void handle_cdrom_trace_dump(int id, const char* req) {
  const long long count = count_in(req, kTraceDefault, CDROM_TRACE_RECORDS);
  const FrameWindow win = frame_window(req);
  const CdromTraceRecord* ring = nullptr;
  const uint64_t total = cdrom_debug_get_trace(&ring);
  const uint64_t oldest = oldest_of(total, CDROM_TRACE_RECORDS);
  const size_t cap = size_t(count) * kCdTraceEntryBytes + kHead;
  // Lies 640 bytes below the buffer size, one whole entry: for a count of 1 the buffer is 896
  // bytes and the limit 256. Changing the entry size or the head size means adjusting the 384 with
  // them.
  const size_t limit = size_t(count) * kCdTraceEntryBytes - 384;
  DebugText t = open_ring_reply(id, cap, total, oldest);
  if (t.buf == nullptr) return;
  int emitted = 0;
  // With 1000 records made and a count of 256 the walk starts at 744, or at the oldest record held
  // if that is later. The comparison guards the unsigned subtraction when fewer than count records
  // exist. Since at most count numbers are visited, the loop needs no test on emitted.
  const uint64_t start = std::max(oldest, total > uint64_t(count) ? total - uint64_t(count) : 0);
  for (uint64_t s = start; s < total && t.len < limit; ++s) {
    const CdromTraceRecord& r = ring[s % CDROM_TRACE_RECORDS];
    if (r.seq != s || !win.holds(r.frame)) continue;
    t.add("%s{\"seq\":%llu,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"w\":%u,\"func\":\"0x%08X\","
          "\"pc\":\"0x%08X\",\"frame\":%u,\"i_stat\":\"0x%08X\",\"index\":%u,\"stat\":\"0x%02X\",\"request\":\"0x%02X\","
          "\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param\":%u,\"resp_read\":%u,"
          "\"resp_count\":%u,\"sector_avail\":%u,\"sector_pos\":%d,\"sector_size\":%d,\"pending_cmd\":\"0x%02X\","
          "\"pending\":%u,\"pending_delay\":%d,\"reading\":%u,\"read_cmd\":\"0x%02X\",\"read_delay\":%d}",
          emitted == 0 ? "" : ",", ull(r.seq), cd_trace_kind(r.kind), uint32_t(r.a), uint32_t(r.b), unsigned(r.c),
          r.func, r.store_pc, r.frame, r.i_stat, unsigned(r.index_reg), unsigned(r.stat_reg), unsigned(r.request_reg),
          unsigned(r.irq_enable), unsigned(r.irq_flag), unsigned(r.mode_reg), unsigned(r.param_count),
          unsigned(r.response_pos), unsigned(r.response_count), unsigned(r.slot_has_unread), r.slot_pos, r.slot_size,
          unsigned(r.armed_command), unsigned(r.armed), r.armed_delay, unsigned(r.reading), unsigned(r.read_cmd),
          r.read_delay);
    ++emitted;
  }
  finish(t, emitted);
}

void handle_cdrom_trace_clear(int id, const char*) {
  cdrom_debug_clear_trace();
  send_ok(id);
}

// Builds one reply from two snapshots, the channel registers and the statistics of the GPU
// ordering-table walk, in a fixed stack buffer, so there is no allocation that could fail.
void handle_dma_state(int id, const char*) {
  DmaDebugState s{};
  dma_debug_get_state(&s);
  DmaGpuOtStats ot{};
  dma_debug_get_gpu_ot_stats(&ot);
  char buf[kDmaStateReply];
  DebugText t(buf, sizeof buf);
  t.add("{\"id\":%d,\"ok\":true,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\",\"channels\":[", id, s.dpcr, s.dicr);
  for (int ch = 0; ch < 7 && (ch == 0 || t.len < kDmaStateLimit); ++ch) {
    const DmaDebugChannel& c = s.ch[ch];
    t.add("%s{\"ch\":%d,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"active\":%u,"
          "\"remaining_words\":%u,\"cycles_accum\":%u}",
          ch == 0 ? "" : ",", ch, c.madr, c.bcr, c.chcr, c.active, c.remaining, c.banked);
  }
  t.add("],\"gpu_ot\":{\"starts\":%llu,\"starts_dropped\":%llu,\"completes\":%llu,\"cancels\":%llu,\"nodes_last\":%u,"
        "\"nodes_max\":%u,\"words_last\":%u,\"words_max\":%u,\"cycles_last\":%llu,\"cycles_max\":%llu,\"active\":%u},"
        "\"gpu_ot_chcr\":{\"reads_total\":%llu,\"reads_in_walk\":%llu,\"cancel_ring_count\":%u,"
        "\"initiator_pc\":\"0x%08X\"},\"gpu_ot_cancels\":[",
        ull(ot.starts), ull(ot.starts_dropped), ull(ot.completes), ull(ot.cancels), ot.nodes_last, ot.nodes_max,
        ot.words_last, ot.words_max, ull(ot.cycles_last), ull(ot.cycles_max), unsigned(ot.active),
        ull(ot.reads_total), ull(ot.reads_in_walk), ot.cancel_count, ot.initiator_pc);
  const uint32_t n = std::min<uint32_t>(ot.cancel_count, 8);
  // The cancel ring has eight slots and a running count. From eight cancels on, the oldest one
  // sits at count modulo 8: a count of 11 starts at slot 3 and reads 3 to 7, then 0 to 2. With
  // fewer, say 5, the list is slots 0 to 4.
  const uint32_t first = ot.cancel_count >= 8 ? (ot.cancel_count - 8) % 8 : 0;
  for (uint32_t i = 0; i < n && t.len < kDmaStateLimit; ++i) {
    const DmaGpuOtCancel& c = ot.cancel_ring[(first + i) % 8];
    t.add("%s{\"pc\":\"0x%08X\",\"chcr\":\"0x%08X\",\"nodes\":%u,\"words\":%u,\"cycles\":%u,\"polls\":%u}",
          i == 0 ? "" : ",", c.pc, c.chcr, c.nodes, c.words, c.cycles, c.polls);
  }
  t.add("]}");
  debug_server_send_line(buf);
}

// Lists the newest count DMA trace records, oldest first. There is no frame window here; only a
// sequence mismatch or the length limit leaves a record out.
void handle_dma_trace_dump(int id, const char* req) {
  const long long count = count_in(req, kTraceDefault, kDmaTraceRing);
  const DmaTraceEntry* ring = nullptr;
  const uint64_t total = dma_debug_get_trace(&ring);
  const uint64_t oldest = oldest_of(total, kDmaTraceRing);
  const size_t cap = size_t(count) * kDmaTraceEntryBytes + kHead;
  // One 512-byte entry below the end of the buffer, so an entry begun under the limit has its full
  // budget.
  const size_t limit = size_t(count) * kDmaTraceEntryBytes - 256;
  DebugText t = open_ring_reply(id, cap, total, oldest);
  if (t.buf == nullptr) return;
  int emitted = 0;
  const uint64_t start = std::max(oldest, total > uint64_t(count) ? total - uint64_t(count) : 0);
  for (uint64_t s = start; s < total && t.len < limit; ++s) {
    const DmaTraceEntry& r = ring[s % kDmaTraceRing];
    if (r.seq != s) continue;
    t.add("%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%u,\"words\":%u,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\","
          "\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\",\"dicr_after\":\"0x%08X\","
          "\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
          emitted == 0 ? "" : ",", ull(r.seq), r.frame, dma_trace_kind(r.kind), uint32_t(r.channel), r.words, r.madr,
          r.bcr, r.chcr, r.dpcr, r.dicr_before, r.dicr_after, r.istat_before, r.istat_after, r.func_addr, r.store_pc);
    ++emitted;
  }
  finish(t, emitted);
}

void handle_dma_trace_clear(int id, const char*) {
  dma_debug_clear_trace();
  send_ok(id);
}

// Lists the CD-ROM transfers from oldest to newest. By default the walk begins at the oldest
// record held; a nonzero "newest" moves the start so that only the last count records are
// considered, and the frame window then thins those out.
void handle_dma_cdrom_history(int id, const char* req) {
  const long long count = count_in(req, kTraceDefault, kDmaCdromHistoryRing);
  const FrameWindow win = frame_window(req);
  const bool newest = json_get_int_or(req, "newest", 0) != 0;
  const DmaCdromHistory* ring = nullptr;
  const uint64_t total = dma_debug_get_cdrom_history(&ring);
  const uint64_t oldest = oldest_of(total, kDmaCdromHistoryRing);
  const size_t cap = size_t(count) * kDmaCdEntryBytes + kHead;
  const size_t limit = size_t(count) * kDmaCdEntryBytes - 896;
  DebugText t = open_ring_reply(id, cap, total, oldest);
  if (t.buf == nullptr) return;
  int emitted = 0;
  uint64_t start = oldest;
  // With 500 transfers, a count of 100 and "newest" set, the walk starts at 400. The first
  // comparison keeps the unsigned subtraction from wrapping, the second keeps the start from
  // falling below what the ring holds.
  if (newest && total > uint64_t(count) && total - uint64_t(count) > oldest) start = total - uint64_t(count);
  // The test on emitted is needed because a walk from the oldest record may meet more than count
  // matches. The window looks at the frame in which a transfer started, not the one in which it
  // ended.
  for (uint64_t s = start; s < total && emitted < count && t.len < limit; ++s) {
    const DmaCdromHistory& r = ring[s % kDmaCdromHistoryRing];
    if (r.seq != s || !win.holds(r.frame_start)) continue;
    t.add("%s{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\",\"final_addr\":\"0x%08X\","
          "\"requested_words\":%u,\"moved_words\":%u,\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\","
          "\"dicr_start\":\"0x%08X\",\"dicr_end\":\"0x%08X\",\"i_stat_start\":\"0x%08X\",\"i_stat_end\":\"0x%08X\","
          "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"lba\":%d,\"sector_size\":%d,\"sector_read_pos_start\":%d,"
          "\"sector_read_pos_end\":%d,\"mode\":\"0x%02X\",\"sector_available_start\":%u,\"sector_available_end\":%u,"
          "\"completed\":%u,\"first_words\":[",
          emitted == 0 ? "" : ",", ull(r.seq), r.frame_start, r.frame_end, r.addr_start, r.addr_end,
          r.words_requested, r.words_moved, r.bcr, r.chcr, r.dpcr, r.dicr_start, r.dicr_end, r.istat_start,
          r.istat_end, r.func_addr, r.store_pc, r.lba, r.sector_size, r.fifo_pos_start, r.fifo_pos_end,
          unsigned(r.mode), unsigned(r.avail_start), unsigned(r.avail_end), unsigned(r.completed));
    // The first and last words are separate lists with their own counts, so either can be empty;
    // both are cut to 16 items, which is what the entry budget allows for.
    const unsigned nf = std::min<unsigned>(r.first_count, 16), nl = std::min<unsigned>(r.last_count, 16);
    for (unsigned i = 0; i < nf && t.len < cap - 16; ++i) t.add("%s\"0x%08X\"", i == 0 ? "" : ",", r.first_words[i]);
    t.add("],\"last_words\":[");
    for (unsigned i = 0; i < nl && t.len < cap - 16; ++i) t.add("%s\"0x%08X\"", i == 0 ? "" : ",", r.last_words[i]);
    t.add("]}");
    ++emitted;
  }
  finish(t, emitted);
}
