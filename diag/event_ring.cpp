// The hardware event ring. The array lives in zero-initialised static
// storage, so its pages cost nothing until events reach them, and a clear
// only touches the slots that were written.
#include "diag/event_ring.h"

#include <cstdlib>
#include <cstring>

#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/psx_generated.h"
#include "diag/command_out_file.h"
#include "diag/command_reply.h"
#include "diag/command_request.h"
#include "diag/debug_trace.h"
#include "interp/dirty_ram_interp.h"
#include "interp/overlay_loader.h"

namespace {

static_assert(sizeof(EventRingEntry) == 48, "event records are 48 bytes");

EventRingEntry s_ring[EVENT_RING_CAPACITY];
// The number the next event gets, which is also the count of events recorded since the last clear.
uint64_t s_seq = 0;

const char* const kKindNames[] = {"IRQ_DELIVER", "IRQ_GATE", "ISTAT_RAISE", "ISTAT_CHANGE", "DMA_KICK",
                                  "DMA_DONE",    "MODE",     "DMA_SCHED",   "ENQ",          "DEQ"};
const char* const kModeNames[] = {"STATIC", "NATIVE_OVERLAY", "INTERP"};

// Kinds and modes are numbered from 1, hence the index minus one. The range test keeps 0 and
// unknown values from reading outside the name tables.
const char* kind_name(unsigned kind) { return kind >= 1 && kind <= 10 ? kKindNames[kind - 1] : "NONE"; }
const char* mode_name(unsigned mode) { return mode >= 1 && mode <= 3 ? kModeNames[mode - 1] : "UNKNOWN"; }

// First sequence number among the newest span events. A total of 70,000 with span 65,536 gives
// 4,464; a total of 100 gives 0, where a plain subtraction would wrap.
uint64_t oldest(uint64_t total, uint64_t span) { return total > span ? total - span : 0; }

int format_entry(const EventRingEntry& e, char* out, size_t cap) {
  return std::snprintf(out, cap,
                       "{\"seq\":%llu,\"cycle\":%llu,\"kind\":\"%s\",\"mode\":\"%s\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
                       "\"ovl\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"detail\":%u,\"aux\":\"0x%08X\"}",
                       static_cast<unsigned long long>(e.seq), static_cast<unsigned long long>(e.cycle), kind_name(e.kind),
                       mode_name(e.mode), e.pc, e.func, e.ovl, e.istat, e.imask, unsigned(e.detail), e.aux);
}

}  // namespace

extern "C" {

void event_ring_record_aux(uint32_t kind, uint32_t detail, uint32_t aux) {
  const uint64_t seq = s_seq++;
  // Masking picks the slot because the capacity is a power of two; another capacity would need a
  // modulo here and in the readers.
  EventRingEntry& e = s_ring[seq & (EVENT_RING_CAPACITY - 1)];
  const uint32_t ovl = overlay_loader_get_inprogress();
  e.seq = seq;
  e.cycle = psx_get_cycle_count();
  e.pc = g_debug_last_store_pc;
  e.func = g_debug_current_func_addr;
  e.ovl = ovl;
  e.istat = i_stat;
  e.imask = i_mask;
  e.aux = aux;
  e.kind = uint16_t(kind);
  // An overlay load in progress wins over an active interpreter, so mode 3 implies that ovl is 0.
  e.mode = uint8_t(ovl != 0 ? 2 : dirty_ram_interp_is_active() != 0 ? 3 : 1);
  e.detail = uint8_t(detail);
}

void event_ring_record(uint32_t kind, uint32_t detail) { event_ring_record_aux(kind, detail, 0); }

void event_ring_clear(void) {
  const uint64_t written = s_seq < uint64_t(EVENT_RING_CAPACITY) ? s_seq : uint64_t(EVENT_RING_CAPACITY);
  std::memset(s_ring, 0, size_t(written) * sizeof(EventRingEntry));
  s_seq = 0;
}

uint64_t event_ring_total(void) { return s_seq; }

int event_ring_get(uint64_t seq, EventRingEntry* out) {
  // The first test also keeps the subtraction from wrapping. With 70,000 events recorded, 4,464 is
  // the oldest number accepted, as its distance is exactly 65,536, and 4,463 is refused.
  if (seq >= s_seq || s_seq - seq > EVENT_RING_CAPACITY) return 0;
  const EventRingEntry& e = s_ring[seq & (EVENT_RING_CAPACITY - 1)];
  if (e.seq != seq) return 0;
  *out = e;
  return 1;
}

int event_ring_write(FILE* file) {
  std::fputs("[", file);
  int written = 0;
  char line[512];
  for (uint64_t s = oldest(s_seq, EVENT_RING_CAPACITY); s < s_seq; ++s) {
    const EventRingEntry& e = s_ring[s & (EVENT_RING_CAPACITY - 1)];
    if (e.seq != s) continue;
    format_entry(e, line, sizeof line);
    // The comma goes before every entry but the first one written, so a skipped slot leaves no
    // stray comma in the array.
    if (written > 0) std::fputs(",\n", file);
    std::fputs(line, file);
    ++written;
  }
  std::fputs("]\n", file);
  return written;
}

int event_ring_dump_file(const char* path) {
  FILE* f = std::fopen(path != nullptr ? path : "event_ring.json", "w");
  if (f == nullptr) return -1;
  const int n = event_ring_write(f);
  std::fclose(f);
  return n;
}

int event_ring_dump_json(char* buf, int size, int n) {
  if (buf == nullptr || size <= 0) return 0;
  if (n <= 0) n = 256;
  const size_t cap = size_t(size);
  size_t len = 0;
  // snprintf returns the length it wanted, not the length it stored. Clamping to cap - 1 keeps buf
  // + len inside the buffer and cap - len at 1 or more for the next call.
  auto put = [&](int w) {
    if (w > 0) len += size_t(w);
    if (len >= cap) len = cap - 1;
  };
  put(std::snprintf(buf, cap, "{\"total\":%llu,\"events\":[", static_cast<unsigned long long>(s_seq)));
  bool first = true;
  char line[512];
  for (uint64_t s = oldest(s_seq, uint64_t(n)); s < s_seq; ++s) {
    // The comparison is signed so that a size under 600 gives a negative limit and no events. The
    // 600 bytes cover the longest line (511), its comma and the closing "]}", so an entry that is
    // started also fits.
    if (int64_t(len) >= int64_t(size) - 600) break;
    const EventRingEntry& e = s_ring[s & (EVENT_RING_CAPACITY - 1)];
    if (e.seq != s) continue;
    format_entry(e, line, sizeof line);
    put(std::snprintf(buf + len, cap - len, "%s%s", first ? "" : ",", line));
    first = false;
  }
  put(std::snprintf(buf + len, cap - len, "]}"));
  return int(len);
}

}  // extern "C"

// ---- debug commands ----------------------------------------------------------

void handle_event_ring_dump(int id, const char* req) {
  char path[256] = "event_ring.json";
  // The default is copied in again on a missing or empty path, so the name is right whatever the
  // lookup left in the buffer.
  if (json_get_str(req, "path", path, sizeof path) == nullptr || path[0] == '\0') {
    std::strcpy(path, "event_ring.json");
  }
  if (const char* bad = debug_path_check(path)) {
    debug_send_error(id, bad);
    return;
  }
  DebugOutFile out;
  if (debug_out_open(path, &out) != nullptr) {
    debug_send_error(id, "event_ring file open failed");
    return;
  }
  const int n = event_ring_write(out.file);
  if (!debug_out_finish(&out, true)) {
    debug_send_error(id, "event_ring file open failed");
    return;
  }
  char esc[512];
  json_escape_string(path, esc, sizeof esc);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}", id, esc, n);
}

void handle_event_ring_tail(int id, const char* req) {
  int64_t n = 64;
  json_get_int(req, "n", &n);
  // The limits bound the allocation below: 64 events ask for 64 * 256 + 512 = 16,896 bytes, and
  // 4,000 for about 1 MB.
  if (n < 2) n = 1;
  if (n > 4000) n = 4000;
  const size_t cap = size_t(n) * 256 + 512;
  char* buf = static_cast<char*>(std::malloc(cap));
  if (buf == nullptr) {
    debug_send_error(id, "alloc failed");
    return;
  }
  int len = std::snprintf(buf, cap, "{\"id\":%d,\"ok\":true,\"ring\":", id);
  // Two bytes are held back from the nested object for the closing brace and the terminator added
  // after it.
  len += event_ring_dump_json(buf + len, int(cap - size_t(len) - 2), int(n));
  buf[len++] = '}';
  buf[len] = '\0';
  debug_server_send_line(buf);
  std::free(buf);
}

void handle_event_ring_clear(int id, const char*) {
  event_ring_clear();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cleared\":true}", id);
}
