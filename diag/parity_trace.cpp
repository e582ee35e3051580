// The parity trace and its commands. Both rings sit in zero-initialised
// static storage, untouched until recording starts; disarmed, every hook
// costs one flag test.
#include "diag/parity_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/command_reply.h"
#include "diag/command_request.h"
#include "diag/device_trace.h"
#include "interp/fntrace.h"

extern "C" {
// Keeps two rings: thread records from parity_trace_record and reads of watched words from
// parity_trace_note_read. parity_trace_note_write adds no row; it remembers who last wrote each
// watched word, and both kinds of row copy those notes. Reaching the trigger sets the freeze flag,
// which stops all three hooks until parity_trace_reset. The dump handlers copy the newest records
// to the heap, format them as one JSON line and send it.
int g_parity_trace_armed = 0;
uint8_t g_parity_trace_frozen = 0;
}

namespace {

// The fields before wwcy end at byte 100, so 4 bytes of padding align it at 104, and the three
// last arrays bring the size to 200. Each ring therefore takes 131072 * 200 bytes, or 25 MiB.
static_assert(sizeof(ParityRecord) == 200, "parity records are 200 bytes");
constexpr uint32_t kRing = PARITY_TRACE_RING;
constexpr int kWatches = PARITY_TRACE_WATCHES;

// References to the exported flags, not copies, so a hook testing the global and the code here see
// the same value.
int& s_armed = g_parity_trace_armed;
uint8_t& s_frozen = g_parity_trace_frozen;
uint32_t s_watched_tcb = 0;
uint32_t s_trigger = 0;
int s_epc_off = 136;
int s_state_off = 0;
int s_watch_count = 0;
uint32_t s_watch[kWatches] = {};
// The next four arrays run parallel to s_watch: entry i describes the last write seen to watched
// word i, and zeros mean none since the last clear.
uint32_t s_wpc[kWatches] = {};
uint64_t s_wcycle[kWatches] = {};
uint32_t s_wframe[kWatches] = {};
uint32_t s_wtcb[kWatches] = {};
// The write hook gets no reader and cannot look up the running thread, so it borrows the one
// parity_trace_record found last.
uint32_t s_last_current_tcb = 0;
uint64_t s_seq = 0;
ParityRecord s_ring[kRing];
uint64_t s_rseq = 0;
ParityRecord s_rring[kRing];

void clear_writers() {
  std::memset(s_wpc, 0, sizeof s_wpc);
  std::memset(s_wcycle, 0, sizeof s_wcycle);
  std::memset(s_wframe, 0, sizeof s_wframe);
  std::memset(s_wtcb, 0, sizeof s_wtcb);
}

// Zero-fills the slots a ring has written (the others were never touched).
void clear_ring(ParityRecord* ring, uint64_t written) {
  std::memset(ring, 0, size_t(written < kRing ? written : kRing) * sizeof(ParityRecord));
}

bool overlaps_watch(int i, uint32_t phys, uint32_t size) {
  // Dropping the top three address bits makes the cached and uncached views of a word equal:
  // 0x801FEB78 and 0xA01FEB78 both become 0x001FEB78. A one-byte write to 0x801FEB7B hits that
  // watch, one to 0x801FEB7C does not. The sums are 64-bit, so they cannot wrap.
  const uint64_t w = s_watch[i] & 0x1FFFFFFFu;
  const uint64_t a = phys & 0x1FFFFFFFu;
  return a < w + 4 && w < a + (size == 0 ? 1 : size);
}

uint32_t copy_newest(const ParityRecord* ring, uint64_t total, ParityRecord* out, uint32_t n) {
  if (out == nullptr || n == 0) return 0;
  uint64_t m = n;
  if (m > total) m = total;
  if (m > kRing) m = kRing;
  // With total 131075 and m 2, the positions are 131073 and 131074, which are slots 1 and 2.
  // Clamping m to total first keeps the subtraction from going below zero.
  for (uint64_t i = 0; i < m; ++i) out[i] = ring[(total - m + i) % kRing];
  return uint32_t(m);
}

bool same_state(const ParityRecord& a, const ParityRecord& b) {
  // Sequence, time, pc and last writers are left out on purpose of the comparison; only dispatch
  // records can match, so a thread switch always ends a run.
  return a.kind == 0 && b.kind == 0 && a.epc == b.epc && a.state == b.state && std::memcmp(a.w, b.w, sizeof a.w) == 0;
}

// An environment number: taken when set and non-empty (automatic base).
uint32_t env_u32(const char* name, uint32_t fallback) {
  const char* v = std::getenv(name);
  // Text that is not a number gives 0, not the fallback.
  return v != nullptr && v[0] != '\0' ? uint32_t(std::strtoul(v, nullptr, 0)) : fallback;
}

bool env_on(const char* name) {
  const char* v = std::getenv(name);
  // Only the first character decides: "no" counts as on, and "01" as off.
  return v != nullptr && v[0] != '\0' && v[0] != '0';
}

}  // namespace

extern "C" {

int parity_trace_is_armed(void) { return s_armed; }
int parity_trace_is_frozen(void) { return s_frozen; }
uint64_t parity_trace_total(void) { return s_seq; }
uint64_t parity_trace_reads_total(void) { return s_rseq; }

const char* parity_kind_str(uint32_t kind) {
  static const char* const kNames[] = {"dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger"};
  return kind <= 6 ? kNames[kind] : "?";
}

void parity_trace_config(uint32_t tcb, uint32_t trigger, uint32_t epc_offset, uint32_t state_offset,
                         const uint32_t* watch, int count) {
  s_watched_tcb = tcb;
  s_trigger = trigger;
  s_epc_off = int(epc_offset);
  s_state_off = int(state_offset);
  s_watch_count = count < 0 ? 0 : count > kWatches ? kWatches : count;
  // Slots past the count become 0, which the hooks treat as unused. A freeze survives this call,
  // so a frozen trace stays silent under its new configuration until it is reset.
  for (int i = 0; i < kWatches; ++i) s_watch[i] = (watch != nullptr && i < s_watch_count) ? watch[i] : 0;
  clear_writers();
  s_rseq = 0;
}

void parity_trace_arm(int on) { s_armed = on != 0 ? 1 : 0; }

void parity_trace_reset(void) {
  // The rings must be cleared before their counters, because the counters tell clear_ring how many
  // slots were written.
  clear_ring(s_ring, s_seq);
  clear_ring(s_rring, s_rseq);
  s_seq = 0;
  s_rseq = 0;
  s_frozen = 0;
  clear_writers();
  s_last_current_tcb = 0;
}

void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                         ParityWordReader read, CPUState* ctx) {
  if (read == nullptr || s_armed == 0 || s_frozen != 0) return;
  const uint32_t ptr = read(ctx, 0x108);
  const uint32_t current = ptr != 0 ? read(ctx, ptr) : 0;
  // Stored before the thread filter, so that writes made by other threads are credited to them and
  // not to the watched one.
  s_last_current_tcb = current;
  if (s_watched_tcb != 0 && current != s_watched_tcb) return;
  // The slot may hold an old record; every field is assigned below, so it needs no clearing first.
  ParityRecord& r = s_ring[s_seq % kRing];
  r.seq = s_seq;
  r.frame = parity_host_frame();
  r.cycle = parity_host_cycle();
  r.kind = kind;
  r.cur_tcb = current;
  r.pc = pc;
  r.ra = ra;
  r.sp = sp;
  r.target = target;
  // With block 0xA000E35C and offset 136 this reads 0xA000E3E4. When no thread is singled out
  // there is no block to read from, and both fields are 0.
  r.epc = s_watched_tcb != 0 ? read(ctx, s_watched_tcb + uint32_t(s_epc_off)) : 0;
  r.state = s_watched_tcb != 0 ? read(ctx, s_watched_tcb + uint32_t(s_state_off)) : 0;
  for (int i = 0; i < kWatches; ++i) {
    r.w[i] = (i < s_watch_count && s_watch[i] != 0) ? read(ctx, s_watch[i]) : 0;
    r.wwpc[i] = s_wpc[i];
    r.wwcy[i] = s_wcycle[i];
    r.wwf[i] = s_wframe[i];
    r.wwt[i] = s_wtcb[i];
  }
  ++s_seq;
  // The trigger record itself is kept as the last one, its kind replaced by 6. The match is on the
  // full 32-bit address, and records dropped by the thread filter never get here.
  if (s_trigger != 0 && target == s_trigger) {
    r.kind = 6;
    s_frozen = 1;
  }
}

void parity_trace_note_write(uint32_t addr, uint32_t width, uint32_t pc) {
  if (s_armed == 0 || s_frozen != 0) return;
  // There is no early exit: a write that touches several watched words updates the notes of each.
  for (int i = 0; i < s_watch_count; ++i) {
    if (s_watch[i] == 0 || !overlaps_watch(i, addr, width)) continue;
    s_wpc[i] = pc;
    s_wcycle[i] = parity_host_cycle();
    s_wframe[i] = parity_host_frame();
    s_wtcb[i] = s_last_current_tcb;
  }
}

void parity_trace_note_read(uint32_t addr, uint32_t value, uint32_t pc) {
  if (s_armed == 0 || s_frozen != 0) return;
  for (int i = 0; i < s_watch_count; ++i) {
    // Each read is tested as four bytes wide, and only the first matching watch makes a row, so
    // one read adds at most one record. The thread filter does not apply here.
    if (s_watch[i] == 0 || !overlaps_watch(i, addr, 4)) continue;
    ParityRecord& r = s_rring[s_rseq % kRing];
    std::memset(&r, 0, sizeof r);
    r.seq = s_rseq;
    r.frame = parity_host_frame();
    r.cycle = parity_host_cycle();
    r.pc = pc;
    // Read rows reuse the record layout: ra holds the address read and target the value. Fields
    // not set here stay 0, including cur_tcb, and the slot of w that is filled shows which watch
    // matched.
    r.ra = addr;
    r.target = value;
    r.w[i] = value;
    r.wwpc[i] = s_wpc[i];
    r.wwcy[i] = s_wcycle[i];
    r.wwf[i] = s_wframe[i];
    r.wwt[i] = s_wtcb[i];
    ++s_rseq;
    return;
  }
}

uint32_t parity_trace_get(ParityRecord* out, uint32_t n) { return copy_newest(s_ring, s_seq, out, n); }
uint32_t parity_trace_reads_get(ParityRecord* out, uint32_t n) { return copy_newest(s_rring, s_rseq, out, n); }

void parity_trace_arm_from_env(void) {
  const bool parity = env_on("PSX_PARITY_TRACE");
  if (parity) {
    const uint32_t tcb = env_u32("PSX_PARITY_TCB", 0xA000E35Cu);
    const uint32_t trigger = env_u32("PSX_PARITY_TRIGGER", 0x800CD3F8u);
    uint32_t watch[kWatches] = {0x801FEB78u, 0x8006D9ACu, 0x800CD3F8u, 0x800CD3FCu, 0x800CD404u, 0x800200F4u};
    int count = kWatches;
    const char* list = std::getenv("PSX_PARITY_WATCH");
    if (list != nullptr && list[0] != '\0') {
      count = 0;
      // Empty items are skipped, so "0x80010000,,0x80010004" gives two watches, and items after
      // the sixth are ignored. Defaults left in the array beyond count have no effect, since
      // parity_trace_config takes only count entries.
      for (const char* p = list; count < kWatches;) {
        const char* comma = std::strchr(p, ',');
        const std::string item(p, comma != nullptr ? size_t(comma - p) : std::strlen(p));
        if (!item.empty()) watch[count++] = uint32_t(std::strtoul(item.c_str(), nullptr, 0));
        if (comma == nullptr) break;
        p = comma + 1;
      }
    }
    parity_trace_config(tcb, trigger, 136, 0, watch, count);
    parity_trace_arm(1);
    std::printf("velkarion: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", tcb, trigger, count);
  }
  if (parity || env_on("PSX_DEVTRACE")) {
    device_trace_arm(1);
    std::printf("velkarion: device-event trace ARMED\n");
  }
}

}  // extern "C"

namespace {

constexpr size_t kTextBytes = 12582912;  // 12 MiB

long long count_field(const char* req, long long fallback, long long most) {
  int64_t v = fallback;
  json_get_int(req, "count", &v);
  // Keeps the result between 1 and most, so the allocation size made from it is never zero or
  // negative: -5 becomes 1, and 200000 becomes 131072 for the parity ring.
  if (v < 2) v = 1;
  if (v > most) v = most;
  return v;
}

// reset (non-zero resets) and arm (0 or 1) of the ctl commands.
void ctl_fields(const char* req, void (*reset)(void), void (*arm)(int)) {
  int64_t v = 0;
  // Reset runs before arm, so one request carrying both starts recording from an empty trace.
  if (json_get_int(req, "reset", &v) && v != 0) reset();
  if (json_get_int(req, "arm", &v) && (v == 0 || v == 1)) arm(int(v));
}

// The record copy and the reply text of a dump; false after replying "oom"
// (nothing left allocated) when either cannot be had.
template <class Record>
bool dump_buffers(int id, long long count, Record** recs, char** text) {
  *recs = static_cast<Record*>(std::malloc(size_t(count) * sizeof(Record)));
  *text = static_cast<char*>(std::malloc(kTextBytes));
  if (*recs != nullptr && *text != nullptr) return true;
  // Either pointer may be null here, which free accepts. On success the caller owns both buffers
  // until finish_dump.
  std::free(*recs);
  std::free(*text);
  debug_send_error(id, "oom");
  return false;
}

// Closes a dump's entry list with the emitted count, sends it and frees both
// buffers.
void finish_dump(void* recs, char* text, size_t len, uint32_t emitted) {
  // The closing text needs at most 24 bytes with its terminator, and the row loops stop while at
  // least 32 are left. Writing at len also overwrites the start of a row that was cut off.
  std::snprintf(text + len, kTextBytes - len, "],\"emitted\":%u}", emitted);
  debug_server_send_line(text);
  std::free(recs);
  std::free(text);
}

}  // namespace

void handle_parity_dump(int id, const char* req) {
  const long long count = count_field(req, kRing, kRing);
  int64_t transitions = 0;
  json_get_int(req, "transitions", &transitions);
  ParityRecord* recs = nullptr;
  char* text = nullptr;
  if (!dump_buffers(id, count, &recs, &text)) return;
  const uint32_t n = parity_trace_get(recs, uint32_t(count));
  size_t len = size_t(std::snprintf(text, kTextBytes, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"frozen\":%d,"
                                                      "\"count\":%u,\"entries\":[",
                                    id, static_cast<unsigned long long>(s_seq), s_armed, int(s_frozen), n));
  uint32_t emitted = 0, reps = 0;
  // The bound leaves at least 2048 bytes free before each row, so the subtraction in the size
  // check below cannot go below zero.
  for (uint32_t i = 0; i < n && len <= 12580864; ++i) {
    const ParityRecord& r = recs[i];
    ++reps;
    // Collapses a run into its last record, with reps as the run's length: A A A B prints the
    // third A with reps 3, then B with reps 1. The newest record has no successor and is always a
    // candidate for printing.
    if (transitions != 0 && i + 1 < n && same_state(r, recs[i + 1])) continue;
    const int w = std::snprintf(
        text + len, kTextBytes - len,
        "%s{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"reps\":%u,\"kind\":\"%s\",\"cur_tcb\":\"0x%08X\",\"pc\":\"0x%08X\","
        "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"epc\":\"0x%08X\",\"state\":\"0x%08X\",\"target\":\"0x%08X\",\"w\":[\"0x%08X\","
        "\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"],\"wwpc\":[\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\","
        "\"0x%08X\",\"0x%08X\"],\"wwcy\":[%llu,%llu,%llu,%llu,%llu,%llu],\"wwf\":[%u,%u,%u,%u,%u,%u],\"wwt\":[\"0x%08X\","
        "\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"]}",
        emitted == 0 ? "" : ",", static_cast<unsigned long long>(r.seq), r.frame, static_cast<unsigned long long>(r.cycle),
        transitions != 0 ? reps : 1u, parity_kind_str(r.kind), r.cur_tcb, r.pc, r.ra, r.sp, r.epc, r.state, r.target,
        r.w[0], r.w[1], r.w[2], r.w[3], r.w[4], r.w[5], r.wwpc[0], r.wwpc[1], r.wwpc[2], r.wwpc[3], r.wwpc[4], r.wwpc[5],
        static_cast<unsigned long long>(r.wwcy[0]), static_cast<unsigned long long>(r.wwcy[1]),
        static_cast<unsigned long long>(r.wwcy[2]), static_cast<unsigned long long>(r.wwcy[3]),
        static_cast<unsigned long long>(r.wwcy[4]), static_cast<unsigned long long>(r.wwcy[5]), r.wwf[0], r.wwf[1],
        r.wwf[2], r.wwf[3], r.wwf[4], r.wwf[5], r.wwt[0], r.wwt[1], r.wwt[2], r.wwt[3], r.wwt[4], r.wwt[5]);
    if (w < 0 || size_t(w) >= kTextBytes - len - 32) break;
    len += size_t(w);
    ++emitted;
    reps = 0;
  }
  finish_dump(recs, text, len, emitted);
}

void handle_parity_ctl(int id, const char* req) {
  // The changes are applied first, so the reply shows the resulting state.
  ctl_fields(req, parity_trace_reset, parity_trace_arm);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"frozen\":%d,\"total\":%llu}", id, s_armed, int(s_frozen),
                        static_cast<unsigned long long>(s_seq));
}

void handle_devtrace_dump(int id, const char* req) {
  const long long count = count_field(req, 65536, DEVICE_TRACE_RING);
  char buf[32];
  // Both bounds share buf, so each is converted before the next is fetched. They travel as strings
  // and are parsed as 64-bit numbers, in any base strtoull recognises.
  const uint64_t cyc_lo = json_get_str(req, "cyc_lo", buf, sizeof buf) != nullptr ? std::strtoull(buf, nullptr, 0) : 0;
  const uint64_t cyc_hi = json_get_str(req, "cyc_hi", buf, sizeof buf) != nullptr ? std::strtoull(buf, nullptr, 0) : ~0ull;
  int64_t src = -1;
  json_get_int(req, "src", &src);
  DeviceTraceRecord* recs = nullptr;
  char* text = nullptr;
  if (!dump_buffers(id, count, &recs, &text)) return;
  // The filters run after this copy, so count limits the records examined, not those sent: the
  // reply's "count" is the number copied and "emitted" the number that passed.
  const uint32_t n = device_trace_get(recs, uint32_t(count));
  size_t len = size_t(std::snprintf(text, kTextBytes, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"count\":%u,\"events\":[",
                                    id, static_cast<unsigned long long>(device_trace_total()), device_trace_is_armed(), n));
  uint32_t emitted = 0;
  for (uint32_t i = 0; i < n && len < 12582657; ++i) {
    const DeviceTraceRecord& r = recs[i];
    // The range is half-open: a record at cyc_lo is kept and one at cyc_hi is dropped.
    if (r.cycle < cyc_lo || r.cycle >= cyc_hi) continue;
    if (src >= 0 && int64_t(r.srcn) != src) continue;
    const int w = std::snprintf(text + len, kTextBytes - len,
                                "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}",
                                emitted == 0 ? "" : ",", static_cast<unsigned long long>(r.seq),
                                static_cast<unsigned long long>(r.cycle), r.frame, r.srcn, device_source_str(r.srcn), r.detail);
    if (w < 0 || size_t(w) >= kTextBytes - len - 32) break;
    len += size_t(w);
    ++emitted;
  }
  finish_dump(recs, text, len, emitted);
}

void handle_devtrace_ctl(int id, const char* req) {
  ctl_fields(req, device_trace_reset, device_trace_arm);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%llu}", id, device_trace_is_armed(),
                        static_cast<unsigned long long>(device_trace_total()));
}
