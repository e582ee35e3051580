// The per-frame recorder of the debug server: the frame history, the
// fingerprint ring, the display ring fill and the one-frame access
// recorder, with the thirteen commands that read and steer them.
//
// The large stores cost nothing until written: the history is allocated
// zeroed by the server's start, the fingerprint ring and the access
// recorder sit in zero-initialised static storage, and the display ring's
// pixel block is allocated by the first frame that fills it.
#include "diag/frame_history.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "devices/sio.h"
#include "diag/command_reply.h"
#include "diag/command_request.h"
#include "diag/debug_hooks.h"
#include "diag/gpu_timeline.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "support/frame_count.h"

namespace {

constexpr uint64_t kHistory = DEBUG_FRAME_HISTORY_FRAMES;
constexpr uint64_t kFnvInit = 0x14650FB0739D0383ull;
constexpr uint32_t kFpRing = 32768;
constexpr int kDispW = 640, kDispH = 256;
constexpr size_t kSlotPixels = size_t(kDispW) * kDispH;
constexpr size_t kVramPixels = size_t(1024) * 512;

DebugFrameRecord* s_frame_history = nullptr;
// One more than the number of the newest frame, not a count of records written: frames skipped
// during quiet playback advance it too.
uint64_t s_history_count = 0;
uint32_t s_snapshot_addrs[4] = {};
uint32_t s_snapshot_active[4] = {};

// Fingerprint values in reply order: wr, pc, wc, ws, mmio, mc, sp, sc, qc.
struct FpRecord {
  uint32_t frame;
  uint64_t v[9];
  uint64_t cycle;
};
// Starting values that a reset copies into s_fp. The initialiser of s_fp below repeats them and
// must match, or a fresh start would differ from a reset.
const uint64_t kFpInitial[9] = {kFnvInit, kFnvInit, 0, 0, kFnvInit, 0, kFnvInit, 0, 0};
uint64_t s_fp[9] = {kFnvInit, kFnvInit, 0, 0, kFnvInit, 0, kFnvInit, 0, 0};
FpRecord s_fp_ring[kFpRing];
uint32_t s_fp_head = 0;
uint64_t s_fp_total = 0;

// -1 means the environment has not been read yet; display_ring_switch settles it to 0 or 1 on
// first use.
int s_display_ring_on = -1;

struct AccessRecord {
  uint8_t kind;
  uint32_t addr, val, pc, ra;
  uint64_t cycle;
};
// Filled from index 0 up to g_dbg_rwatch.records. Entries past that count are left over from an
// earlier recording and must not be read.
AccessRecord s_rec_buf[kDebugReadWatchMax];

const char* access_kind_name(uint8_t kind) {
  static const char* const kNames[] = {"ramw", "spw", "mmiow", "mmior", "ramr"};
  return kind <= 4 ? kNames[kind] : "?";
}

uint64_t oldest_frame() { return s_history_count > kHistory ? s_history_count - kHistory : 0; }

// Held by number: between the oldest and newest frame the history holds.
bool held(long long frame) {
  // The sign is tested before the casts, since a negative frame turned unsigned would look like a
  // huge number. The null and zero tests make every lookup fail before the first recorded frame.
  return s_frame_history != nullptr && s_history_count > 0 && frame >= 0 && uint64_t(frame) >= oldest_frame() &&
         uint64_t(frame) < s_history_count;
}

// Does no checking of its own: callers must have had true from held, or the history pointer may be
// null.
const DebugFrameRecord* record_of(long long frame) { return &s_frame_history[uint64_t(frame) % kHistory]; }

// Held, and the record at its index carries its number.
const DebugFrameRecord* held_record(long long frame) {
  if (!held(frame)) return nullptr;
  const DebugFrameRecord* r = record_of(frame);
  // A slot can still carry an older frame's record when recording skipped this one, so the stored
  // number decides. Only its low 32 bits are kept, hence the cast.
  return r->frame == uint32_t(frame) ? r : nullptr;
}

bool display_ring_switch() {
  if (s_display_ring_on < 0) {
    const char* v = std::getenv("PSX_DISPLAY_RING");
    // The ring is on unless the variable begins with the character 0; an unset or empty variable
    // leaves it on.
    s_display_ring_on = (v == nullptr || v[0] != '0') ? 1 : 0;
  }
  return s_display_ring_on == 1;
}

// The display ring's pixel block, divided among the slots; false when it
// cannot be had (retried at the next frame).
bool display_ring_block() {
  DebugDisplayRing& ring = g_dbg_disp_ring;
  if (ring.block != nullptr) return true;
  // Each slot holds its display picture first and the whole VRAM after it: 163,840 + 524,288 =
  // 688,128 pixels. Slot 1 therefore starts at pixel 688,128 and its VRAM copy at 851,968.
  const size_t per_slot = kSlotPixels + kVramPixels;
  auto* block = static_cast<uint16_t*>(std::calloc(per_slot * kDisplayRingSlots, sizeof(uint16_t)));
  if (block == nullptr) return false;
  for (int i = 0; i < kDisplayRingSlots; ++i) {
    ring.slots[i].pixels = block + per_slot * size_t(i);
    ring.slots[i].vram = ring.slots[i].pixels + kSlotPixels;
  }
  // Set last, because a non-null block is what tells later frames that the slot pointers are
  // ready.
  ring.block = reinterpret_cast<uint8_t*>(block);
  return true;
}

// A rectangle of 16-bit VRAM pixels, row after row: from the renderer's own
// VRAM when it can read it, else from the CPU copy one pixel at a time.
void fetch_rect(int x, int y, int w, int h, uint16_t* out) {
  // A rectangle reaching past the 1024 by 512 VRAM skips the renderer and is read pixel by pixel,
  // as is one the renderer declines with 0.
  if (x >= 0 && y >= 0 && x + w <= 1024 && y + h <= 512 && gr_vram_peek_rect(x, y, w, h, out) != 0) return;
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) *out++ = gpu_vram_peek(uint32_t(x + i), uint32_t(y + j));
  }
}

void fill_display_slot(uint64_t f, const GpuDisplayInfo& d) {
  // The block comes last in this test, so its large allocation is not made while the ring is
  // switched off or a capture is frozen. A frozen capture also keeps the slots it already has.
  if (!display_ring_switch() || g_dbg_capture.frozen != 0 || !display_ring_block()) return;
  DebugDisplaySlot& s = g_dbg_disp_ring.slots[f % kDisplayRingSlots];
  s.frame = uint32_t(f);
  // The slot stays invalid until both copies below are done. With the display disabled or empty it
  // keeps this frame's number but is marked as having no picture, rather than showing the one it
  // held before.
  s.valid = 0;
  if (d.disabled != 0 || d.width == 0 || d.height == 0) return;
  // The display origin is packed with y in the upper half: x 320 and y 240 give 0x00F00140.
  gpu_timeline_note(8, 0, uint32_t(d.display_y) * 65536u + uint32_t(d.display_x));
  // Larger pictures are cropped to the 640 by 256 that a slot has room for; s.pixels would
  // otherwise run over into s.vram, which follows it directly.
  const int w = d.width > kDispW ? kDispW : d.width;
  const int h = d.height > kDispH ? kDispH : d.height;
  if (w < 0 || h < 0) return;
  s.width = uint16_t(w);
  s.height = uint16_t(h);
  s.is_24bit = d.depth24 != 0 ? 1 : 0;
  fetch_rect(d.display_x, d.display_y, w, h, s.pixels);
  // The whole VRAM is kept beside the picture, taken from the renderer when it can supply it and
  // from the CPU copy otherwise.
  if (gr_vram_peek_rect(0, 0, 1024, 512, s.vram) == 0) {
    std::memcpy(s.vram, gpu_get_vram(), kVramPixels * sizeof(uint16_t));
  }
  s.valid = 1;
}

// A one-piece reply built in a heap buffer; "oom"/"alloc failed" when it
// cannot be had.
struct Piece : DebugText {
  // The buffer is allocated here and freed by the destructor, so a handler may return at any
  // point. Copying is deleted because two owners would free the same block.
  explicit Piece(size_t bytes) : DebugText(static_cast<char*>(std::malloc(bytes)), bytes) {}
  ~Piece() { std::free(buf); }
  Piece(const Piece&) = delete;
  Piece& operator=(const Piece&) = delete;
  bool ok() const { return buf != nullptr; }
  // True when the buffer was had; otherwise replies with the failure.
  bool ready(int id, const char* failure) const {
    // Handlers must stop when this returns false: the error reply has already gone out and there
    // is no buffer to write into.
    if (ok()) return true;
    debug_send_error(id, failure);
    return false;
  }
  void send() const { debug_server_send_line(buf); }
};


}  // namespace

extern "C" {

const DebugFrameRecord* debug_frame_history(uint64_t* count) {
  if (count != nullptr) *count = s_frame_history != nullptr ? s_history_count : 0;
  return s_frame_history;
}

void debug_frame_history_start(void) {
  if (s_frame_history == nullptr) {
    // Allocated on the first start and kept for later ones. If it fails the pointer stays null,
    // which makes debug_server_record_frame return early and the commands report nothing held.
    s_frame_history = static_cast<DebugFrameRecord*>(std::calloc(kHistory, sizeof(DebugFrameRecord)));
  }
  // With the count at 0, held rejects every frame until the next one is recorded, although old
  // records remain in the block.
  s_history_count = 0;
  std::memset(s_snapshot_addrs, 0, sizeof s_snapshot_addrs);
  std::memset(s_snapshot_active, 0, sizeof s_snapshot_active);
}

void debug_frame_access_append(uint8_t kind, uint32_t addr, uint32_t val, uint32_t pc, uint32_t ra) {
  DebugReadWatch& w = g_dbg_rwatch;
  // A full buffer keeps the earliest accesses and counts the later ones as overflow, so a dump
  // shows an unbroken run from the start of the recording.
  if (w.records < kDebugReadWatchMax) {
    s_rec_buf[w.records++] = AccessRecord{kind, addr, val, pc, ra, psx_get_cycle_count()};
  } else {
    ++w.overflow;
  }
}

void debug_frame_fingerprint_reset(void) {
  std::memcpy(s_fp, kFpInitial, sizeof s_fp);
  // Entries are written from slot 0 onward after each reset, so clearing this many covers all of
  // them.
  const uint64_t written = s_fp_total < kFpRing ? s_fp_total : kFpRing;
  std::memset(s_fp_ring, 0, size_t(written) * sizeof(FpRecord));
  s_fp_head = 0;
  s_fp_total = 0;
}

void debug_server_record_frame(void) {
  const uint64_t f = frame_count();
  if (debug_server_fmv_quiet() != 0) {
    // The count still moves on while no record is written. Slots for these frames keep older
    // numbers, which is how held_record recognises them as unavailable.
    s_history_count = f + 1;
    return;
  }
  const CPUState* cpu = debug_server_cpu();
  if (s_frame_history == nullptr || cpu == nullptr) return;
  DebugFrameRecord& r = s_frame_history[f % kHistory];
  // The slot may hold a frame from a full lap ago, so it is cleared whole; snapshot windows that
  // are not active then read as zeros.
  std::memset(&r, 0, sizeof r);
  r.frame = uint32_t(f);
  // -1 stands for a frame without a verification result, so handle_first_failure, which looks for
  // 0, passes it by.
  r.verify_pass = -1;
  r.diff_count = 0;
  std::memcpy(r.gpr, cpu->gpr, sizeof r.gpr);
  r.hi = cpu->hi;
  r.lo = cpu->lo;
  r.sr = cpu->cop0[12];
  r.cause = cpu->cop0[13];
  r.epc = cpu->cop0[14];
  r.i_stat = i_stat;
  r.i_mask = i_mask;
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  r.x = uint16_t(d.display_x);
  r.y = uint16_t(d.display_y);
  r.w = uint16_t(d.width);
  r.h = uint16_t(d.height);
  r.disabled = d.disabled != 0 ? 1 : 0;
  r.pad_buttons = sio_get_pad_buttons();
  r.sio_stat = sio_peek_stat();
  r.sio_ctrl = sio_peek_ctrl();
  r.dispatch_count = 0;
  r.total_dispatches = f;
  std::snprintf(r.last_func, sizeof r.last_func, "%s", "(no tracking)");
  for (int k = 0; k < 4; ++k) {
    const uint32_t a = s_snapshot_addrs[k];
    // The address is stored with the frame, so a later set_snapshot does not change which
    // addresses an older frame's bytes belong to.
    r.snap_addr[k] = a;
    if (s_snapshot_active[k] != 0 && a != 0) {
      for (uint32_t i = 0; i < 128; ++i) r.snap[k][i] = uint8_t(psx_read_byte(a + i));
    }
  }
  fill_display_slot(f, d);
  // The host frame advances the frame counter; the history holds this frame.
  s_history_count = f + 1;
  FpRecord& fp = s_fp_ring[s_fp_head];
  // Fingerprints carry the advanced count, one above the history's number: the pass that records
  // history frame 99 labels its fingerprint 100.
  fp.frame = uint32_t(s_history_count);
  std::memcpy(fp.v, s_fp, sizeof fp.v);
  fp.cycle = psx_get_cycle_count();
  // The head is the next slot to write, and so the oldest entry once the ring is full.
  s_fp_head = (s_fp_head + 1) % kFpRing;
  ++s_fp_total;
}

}  // extern "C"

// ---- commands -----------------------------------------------------------------

void handle_frame(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id, static_cast<unsigned long long>(frame_count()));
}

void handle_history(int id, const char*) {
  // An empty history reports oldest and newest as 0, the same as one holding just frame 0; the
  // count tells the two apart.
  const uint64_t count = s_frame_history != nullptr ? s_history_count : 0;
  const uint64_t oldest = count > kHistory ? count - kHistory : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}", id,
                        static_cast<unsigned long long>(count), static_cast<unsigned long long>(oldest),
                        static_cast<unsigned long long>(count > 0 ? count - 1 : 0));
}

void handle_get_frame(int id, const char* req) {
  int64_t frame = -1;
  if (!json_get_int(req, "frame", &frame) || frame < 0) {
    debug_send_error(id, "missing frame");
    return;
  }
  if (!held(frame)) {
    debug_send_error(id, "frame not in buffer");
    return;
  }
  const DebugFrameRecord& r = *record_of(frame);
  // The range test alone would accept a frame skipped during quiet playback, whose slot still
  // holds an older record; this reports that case under its own message.
  if (r.frame != uint32_t(frame)) {
    debug_send_error(id, "frame record mismatch");
    return;
  }
  Piece p(8192);
  if (!p.ready(id, "alloc failed")) return;
  // The extra byte guarantees a terminator even if the stored name fills its array.
  char func[sizeof r.last_func + 1];
  std::memcpy(func, r.last_func, sizeof r.last_func);
  func[sizeof r.last_func] = '\0';
  char esc[200];
  json_escape_string(func, esc, sizeof esc);
  p.add("{\"id\":%d,\"ok\":true,\"frame\":%u,\"verify_pass\":%d,\"diff_count\":%d,\"cop0_sr\":\"0x%08X\",\"cop0_cause\":"
        "\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"display\":{\"x\":%d,\"y\":%d,"
        "\"w\":%d,\"h\":%d,\"disabled\":%d},\"pad_buttons\":\"0x%04X\",\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\","
        "\"dispatch_count\":%u,\"total_dispatches\":%llu,\"last_func\":\"%s\",\"gpr\":[",
        id, r.frame, r.verify_pass, r.diff_count, r.sr, r.cause, r.epc, r.i_stat, r.i_mask, int(r.x), int(r.y), int(r.w),
        int(r.h), int(r.disabled), unsigned(r.pad_buttons), unsigned(r.sio_stat), unsigned(r.sio_ctrl), r.dispatch_count,
        static_cast<unsigned long long>(r.total_dispatches), esc);
  for (int i = 0; i < 32; ++i) p.add("%s\"0x%08X\"", i ? "," : "", r.gpr[i]);
  p.add("]}");
  p.send();
}

// Reads the start/end frame range of a request (at most 200 frames); replies
// with the error and returns false when the range is missing or too long.
bool frame_range(int id, const char* req, long long* start, long long* end) {
  int64_t a = 0, b = 0;
  if (!json_get_int(req, "start", &a) || !json_get_int(req, "end", &b) || a < 0 || b < 0) {
    debug_send_error(id, "missing start/end");
    return false;
  }
  // Both ends count, so a difference of 199 is 200 frames. An end before the start passes and
  // produces an empty list.
  if (b - a > 199) {
    debug_send_error(id, "max 200 frames per request");
    return false;
  }
  *start = a;
  *end = b;
  return true;
}

// Adds one entry per frame of start..end, comma-separated: row(sep, record,
// frame) with record null when the frame is no longer held.
template <class Row>
void add_frame_rows(long long start, long long end, Row row) {
  // The separator depends on the position and not on the record, so frames no longer held must
  // still add an entry of their own.
  for (long long f = start; f <= end; ++f) row(f == start ? "" : ",", held_record(f), f);
}

// Reads the offset/count window of a record dump (count 1..4000, 1500 when
// absent).
void dump_window(const char* req, long long* offset, long long* count) {
  *offset = json_get_int_or(req, "offset", 0);
  if (*offset < 0) *offset = 0;
  *count = json_get_int_or(req, "count", 1500);
  // The limit also bounds the callers' buffers: 4,000 entries at 160 bytes make 640,512 bytes with
  // the header.
  if (*count < 1) *count = 1;
  if (*count > 4000) *count = 4000;
}

void handle_frame_range(int id, const char* req) {
  long long start = 0, end = 0;
  if (!frame_range(id, req, &start, &end)) return;
  // Room for 200 rows of 256 bytes and 256 more for the rest, which ties this size to the limit in
  // frame_range.
  Piece p(51456);
  if (!p.ready(id, "alloc failed")) return;
  p.add("{\"id\":%d,\"ok\":true,\"frames\":[", id);
  add_frame_rows(start, end, [&p](const char* sep, const DebugFrameRecord* r, long long f) {
    if (r != nullptr) {
      p.add("%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"pad\":\"0x%04X\"}", sep, r->frame,
            r->verify_pass, r->sr, r->i_stat, unsigned(r->pad_buttons));
    } else {
      p.add("%s{\"frame\":%d,\"available\":false}", sep, int(f));
    }
  });
  p.add("]}");
  p.send();
}

void handle_frame_timeseries(int id, const char* req) {
  long long start = 0, end = 0;
  if (!frame_range(id, req, &start, &end)) return;
  // The same sum with 320 bytes for each of the longer rows: 200 * 320 + 256.
  Piece p(64256);
  if (!p.ready(id, "alloc failed")) return;
  p.add("{\"id\":%d,\"ok\":true,\"ts\":[", id);
  add_frame_rows(start, end, [&p](const char* sep, const DebugFrameRecord* r, long long) {
    if (r != nullptr) {
      p.add("%s{\"f\":%u,\"v\":%d,\"sr\":\"0x%08X\",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\",\"pad\":\"0x%04X\",\"dc\":%u}", sep,
            r->frame, r->verify_pass, r->sr, r->i_stat, r->i_mask, unsigned(r->pad_buttons), r->dispatch_count);
    } else {
      // The null holds the frame's place, so entry i of the array belongs to frame start + i.
      p.add("%snull", sep);
    }
  });
  p.add("]}");
  p.send();
}

void handle_first_failure(int id, const char*) {
  if (s_frame_history != nullptr) {
    // Runs from the oldest frame forward, so the first hit is the earliest one still held.
    for (uint64_t f = oldest_frame(); f < s_history_count; ++f) {
      const DebugFrameRecord* r = held_record(static_cast<long long>(f));
      if (r != nullptr && r->verify_pass == 0) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"diff_count\":%d}", id, r->frame, r->diff_count);
        return;
      }
    }
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}", id);
}

void handle_read_frame_ram(int id, const char* req) {
  int64_t frame = -1;
  if (!json_get_int(req, "frame", &frame)) {
    debug_send_error(id, "missing frame");
    return;
  }
  if (s_frame_history == nullptr) {
    debug_send_error(id, "ring buffer not allocated");
    return;
  }
  uint32_t addr = 0;
  if (!json_get_hex(req, "addr", &addr)) {
    debug_send_error(id, "missing addr");
    return;
  }
  long long len = json_get_int_or(req, "len", 1);
  if (len < 1) len = 1;
  // A snapshot window is 128 bytes, and the hex buffer below is sized for exactly that: two digits
  // a byte and a terminator.
  if (len > 128) len = 128;
  if (!held(frame)) {
    debug_send_error(id, "frame not in buffer");
    return;
  }
  const DebugFrameRecord& r = *record_of(frame);
  // Compared in 64 bits: a window near the top of the address space must
  // not wrap around and accept an address outside it.
  int window = -1;
  for (int k = 0; k < 4 && window < 0; ++k) {
    const uint64_t a = r.snap_addr[k];
    // The whole span must lie in one window. With a snapshot at 0x80010000, address 0x80010070
    // with length 16 ends exactly at the window's end and is accepted, while length 17 is refused.
    // Address 0 marks an unused window.
    if (a != 0 && a <= addr && uint64_t(addr) + uint64_t(len) <= a + 128) window = k;
  }
  if (window < 0) {
    debug_send_error(id, "address not in any snapshot region for this frame");
    return;
  }
  char hex[257];
  const uint32_t off = addr - r.snap_addr[window];
  // Each call writes two digits and a terminator, which the next byte's digits overwrite.
  for (long long i = 0; i < len; ++i) std::snprintf(hex + 2 * i, 3, "%02x", r.snap[window][off + uint32_t(i)]);
  hex[2 * len] = '\0';
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"%s\"}", id, int(frame),
                        addr, int(len), hex);
}

void handle_set_snapshot(int id, const char* req) {
  int64_t slot = -1;
  if (!json_get_int(req, "slot", &slot) || slot < 0 || slot > 3) {
    debug_send_error(id, "invalid slot (0-3)");
    return;
  }
  uint32_t addr = 0;
  if (!json_get_hex(req, "addr", &addr)) {
    debug_send_error(id, "missing addr");
    return;
  }
  s_snapshot_addrs[slot] = addr;
  // Setting address 0 switches the slot off. The change shows from the next recorded frame, as
  // older records keep their own addresses and bytes.
  s_snapshot_active[slot] = addr != 0 ? 1 : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, int(slot), addr);
}

void handle_get_snapshots(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"snapshots\":[{\"slot\":0,\"addr\":\"0x%08X\",\"active\":%d},{\"slot\":1,\"addr\":\"0x%08X\","
      "\"active\":%d},{\"slot\":2,\"addr\":\"0x%08X\",\"active\":%d},{\"slot\":3,\"addr\":\"0x%08X\",\"active\":%d}]}",
      id, s_snapshot_addrs[0], int(s_snapshot_active[0]), s_snapshot_addrs[1], int(s_snapshot_active[1]),
      s_snapshot_addrs[2], int(s_snapshot_active[2]), s_snapshot_addrs[3], int(s_snapshot_active[3]));
}

void handle_frame_fingerprint(int id, const char* req) {
  int64_t reset = 0;
  // A non-zero reset_on_load just arms the reset and lists nothing;
  // debug_server_note_savestate_loaded carries it out.
  if (json_get_int(req, "reset_on_load", &reset) && reset != 0) {
    g_dbg_capture.fp_reset_on_load = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1}", id);
    return;
  }
  long long count = json_get_int_or(req, "count", 1024);
  if (count < 1) count = 1;
  if (count > kFpRing) count = kFpRing;
  const long long lo = json_get_int_or(req, "frame_lo", -1);
  const long long hi = json_get_int_or(req, "frame_hi", -1);
  Piece p(size_t(count) * 320 + 512);
  if (!p.ready(id, "oom")) return;
  const uint32_t available = uint32_t(s_fp_total < kFpRing ? s_fp_total : kFpRing);
  p.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id,
        static_cast<unsigned long long>(s_fp_total), available);
  // Until the ring is full the oldest entry is in slot 0; afterwards it is at the head. After
  // 32,770 entries the head is 2, and slot 2 holds the oldest.
  const uint32_t first = s_fp_total < kFpRing ? 0 : s_fp_head;
  long long listed = 0;
  // Listing goes from oldest to newest and stops at count, so a small count returns the earliest
  // matches; frame_lo moves the start forward.
  for (uint32_t i = 0; i < available && listed < count; ++i) {
    const FpRecord& r = s_fp_ring[(first + i) % kFpRing];
    // A negative bound, the default, leaves that side of the range open.
    if (lo >= 0 && r.frame < lo) continue;
    if (hi >= 0 && r.frame > hi) continue;
    p.add("%s{\"frame\":%u,\"wr\":\"0x%016llx\",\"pc\":\"0x%016llx\",\"wc\":%llu,\"ws\":\"0x%016llx\",\"mmio\":\"0x%016llx\","
          "\"mc\":%llu,\"sp\":\"0x%016llx\",\"sc\":%llu,\"qc\":%llu,\"cyc\":%llu}",
          listed == 0 ? "" : ",", r.frame, static_cast<unsigned long long>(r.v[0]), static_cast<unsigned long long>(r.v[1]),
          static_cast<unsigned long long>(r.v[2]), static_cast<unsigned long long>(r.v[3]),
          static_cast<unsigned long long>(r.v[4]), static_cast<unsigned long long>(r.v[5]),
          static_cast<unsigned long long>(r.v[6]), static_cast<unsigned long long>(r.v[7]),
          static_cast<unsigned long long>(r.v[8]), static_cast<unsigned long long>(r.cycle));
    ++listed;
  }
  p.add("]}");
  p.send();
}

void handle_record_frame(int id, const char* req) {
  long long frame = json_get_int_or(req, "frame", -1);
  if (frame < 0) frame = -1;
  // Arming drops the previous recording: the counters restart before the new frame number is
  // stored. Any negative frame is stored as -1.
  g_dbg_rwatch.records = 0;
  g_dbg_rwatch.overflow = 0;
  g_dbg_rwatch.record_frame = frame;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed_frame\":%lld,\"cur_frame\":%llu}", id, frame,
                        static_cast<unsigned long long>(frame_count()));
}

void handle_record_frame_dump(int id, const char* req) {
  long long offset = 0, count = 0;
  dump_window(req, &offset, &count);
  const long long kind = json_get_int_or(req, "kind", -1);
  Piece p(size_t(count) * 160 + 512);
  if (!p.ready(id, "oom")) return;
  const uint32_t total = g_dbg_rwatch.records;
  p.add("{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"overflow\":%u,\"offset\":%d,\"entries\":[", id,
        static_cast<long long>(g_dbg_rwatch.record_frame), total, uint32_t(g_dbg_rwatch.overflow), int(offset));
  long long listed = 0;
  // The offset is an index into the whole buffer, applied before the kind filter. To continue a
  // filtered dump, pass the last listed "i" plus one, not the number of entries received.
  for (long long i = offset; i < total && listed < count; ++i) {
    const AccessRecord& r = s_rec_buf[i];
    if (kind >= 0 && r.kind != kind) continue;
    p.add("%s{\"i\":%d,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"cyc\":%llu}",
          listed == 0 ? "" : ",", int(i), access_kind_name(r.kind), r.addr, r.val, r.pc, r.ra,
          static_cast<unsigned long long>(r.cycle));
    ++listed;
  }
  p.add("]}");
  p.send();
}

void handle_record_reads_dump(int id, const char* req) {
  long long offset = 0, count = 0;
  dump_window(req, &offset, &count);
  Piece p(size_t(count) * 112 + 512);
  if (!p.ready(id, "oom")) return;
  const uint32_t total = g_dbg_rwatch.records;
  p.add("{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"offset\":%d,\"entries\":[", id,
        static_cast<long long>(g_dbg_rwatch.record_frame), total, int(offset));
  long long skipped = 0, listed = 0;
  for (uint32_t i = 0; i < total && listed < count; ++i) {
    const AccessRecord& r = s_rec_buf[i];
    // Kind 3 is the "mmior" entry of access_kind_name.
    if (r.kind != 3) continue;
    // Here the offset counts matching reads, unlike in handle_record_frame_dump: offset 10 passes
    // over ten kind 3 records however many others lie between them. The "i" in the reply is still
    // the buffer index.
    if (skipped < offset) {
      ++skipped;
      continue;
    }
    p.add("%s{\"i\":%d,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}", listed == 0 ? "" : ",", int(i), r.addr,
          r.val, r.pc);
    ++listed;
  }
  p.add("]}");
  p.send();
}
