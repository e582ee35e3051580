// The GPU timeline. The ring sits in zero-initialised static storage, so
// its pages are only touched as notes reach them; a note is a flag test
// and five stores.
#include "diag/gpu_timeline.h"

#include <cstdio>
#include <cstdlib>

#include "core/psx_cycles.h"
#include "diag/command_reply.h"
#include "diag/command_request.h"
#include "support/frame_count.h"

namespace {

// The fields take 21 bytes (8 + 4 + 4 + 4 + 1); the 8-byte alignment of cycle pads the record to
// 24.
static_assert(sizeof(GpuTimelineEntry) == 24, "timeline records are 24 bytes");

GpuTimelineEntry s_ring[GPU_TIMELINE_CAPACITY];
uint64_t s_total = 0;
int s_frozen = 0;

constexpr size_t kReplyBytes = 327936;
constexpr size_t kReplyTextLimit = 327807;
constexpr int kMaxEvents = 4096;

}  // namespace

extern "C" {

void gpu_timeline_note(int kind, uint32_t detail, uint32_t value) {
  if (s_frozen != 0) return;
  // The mask stands in for a modulo, which works only while the capacity is a power of two. Record
  // 32,770, for instance, goes to slot 2 and replaces record 2.
  GpuTimelineEntry& e = s_ring[s_total & (GPU_TIMELINE_CAPACITY - 1)];
  e.cycle = psx_cycle_count;
  e.frame = uint32_t(frame_count());
  e.detail = detail;
  e.value = value;
  e.kind = uint8_t(kind);
  ++s_total;
}

void gpu_timeline_set_frozen(int frozen) { s_frozen = frozen != 0 ? 1 : 0; }

uint64_t gpu_timeline_total(void) { return s_total; }

int gpu_timeline_get(uint64_t seq, GpuTimelineEntry* out) {
  // The first test also keeps the subtraction from wrapping. With 40,000 records written, 7,232 is
  // the oldest still held: 40,000 - 7,231 is 32,769, one more than the ring has slots.
  if (seq >= s_total || s_total - seq > GPU_TIMELINE_CAPACITY) return 0;
  if (out != nullptr) *out = s_ring[seq & (GPU_TIMELINE_CAPACITY - 1)];
  return 1;
}

const char* gpu_timeline_kind_name(uint8_t kind) {
  static const char* const kNames[] = {"vblank",  "disp_start",   "draw_area",    "ll_start", "ll_end",
                                       "present", "present_skip", "disp_capture", "fill"};
  return kind >= 1 && kind <= 9 ? kNames[kind - 1] : "?";
}

}  // extern "C"

void handle_gpu_timeline(int id, const char* req) {
  const uint64_t total = s_total;
  const uint64_t first = total > GPU_TIMELINE_CAPACITY ? total - GPU_TIMELINE_CAPACITY : 0;
  GpuTimelineEntry oldest{}, newest{};
  if (total > 0) {
    gpu_timeline_get(first, &oldest);
    gpu_timeline_get(total - 1, &newest);
  }
  // With no range in the request the reply covers the newest record's frame and the seven before
  // it. from is derived after to is read, so a request that gives to alone gets the eight frames
  // ending there.
  int64_t to = total > 0 ? int64_t(newest.frame) : 0;
  json_get_int(req, "to", &to);
  int64_t from = to - 7;
  json_get_int(req, "from", &from);
  if (from < 1) from = 0;
  if (to < from) {
    debug_send_error(id, "to < from");
    return;
  }
  char* buf = static_cast<char*>(std::malloc(kReplyBytes));
  if (buf == nullptr) {
    debug_send_error(id, "alloc failed");
    return;
  }
  // The frames member holds the frames of the oldest and newest records in the ring, 0 and 0 when
  // it is empty, and not the range asked for.
  size_t len = size_t(std::snprintf(buf, kReplyBytes, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"frames\":[%u,%u],\"events\":[", id,
                                    static_cast<unsigned long long>(total), oldest.frame, newest.frame));
  int events = 0;
  // An event takes at most 92 characters, so one begun right at the text limit, with 129 bytes
  // left, still leaves 37 for the closing text.
  for (uint64_t s = first; s < total && events < kMaxEvents && len <= kReplyTextLimit; ++s) {
    const GpuTimelineEntry& e = s_ring[s & (GPU_TIMELINE_CAPACITY - 1)];
    if (int64_t(e.frame) < from || int64_t(e.frame) > to) continue;
    const int w = std::snprintf(buf + len, kReplyBytes - len, "%s[%llu,%llu,%u,\"%s\",%u,%u]", events == 0 ? "" : ",",
                                static_cast<unsigned long long>(s), static_cast<unsigned long long>(e.cycle), e.frame,
                                gpu_timeline_kind_name(e.kind), e.detail, e.value);
    if (w < 0 || size_t(w) >= kReplyBytes - len) break;
    len += size_t(w);
    ++events;
  }
  std::snprintf(buf + len, kReplyBytes - len, "],\"truncated\":%s}", events >= kMaxEvents ? "true" : "false");
  debug_server_send_line(buf);
  std::free(buf);
}
