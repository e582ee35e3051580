/*
 * Keeps a history of presented frames in a fixed ring: a commit fills the slot picked by the
 * running total and hands it out for patching, and readers fetch copies by sequence number until
 * the slot is reused.
 */
#include "host/present_records.h"

#include "enhance/widescreen.h"
#include "gpu/gpu_ws.h"
#include "host/host_frame.h"
#include "support/frame_count.h"

namespace {

constexpr uint64_t kPresRing = 4096;

PresentRingRecord s_pres_ring[kPresRing];
uint64_t s_pres_ring_total = 0;

}  // namespace

PresentRingRecord* present_ring_commit(int kind, int width, int height, int present_width) {
  PresentRingRecord& r = s_pres_ring[s_pres_ring_total % kPresRing];
  r = PresentRingRecord{};
  r.frame = static_cast<uint32_t>(frame_count());
  r.width = static_cast<uint16_t>(width);
  r.height = static_cast<uint16_t>(height);
  r.present_width = static_cast<uint16_t>(present_width);
  r.kind = static_cast<uint8_t>(kind);
  // The rest comes from the widescreen layer's diagnostics at this moment.
  WidescreenDebugInfo ws{};
  gpu_ws_get_debug(&ws);
  r.wide_offset = static_cast<uint16_t>(ws.nw_extra > 0 ? ws.nw_extra / 2 : 0);
  r.game_mode = ws.game_mode ? 1 : 0;
  r.native_43 = ws.present_native_43 ? 1 : 0;
  const int64_t since = int64_t(frame_count()) - int64_t(ws.last_tag_frame);
  // A tag frame of 0, a tag ahead of the counter and an overlong gap are all stored as 0x7FFFFFFF.
  r.frames_since_tag = (ws.last_tag_frame == 0 || since < 0 || since > 0x7FFFFFFF) ? 0x7FFFFFFF : int32_t(since);
  r.gte_vertices = static_cast<uint16_t>(ws.gte_verts > 0xFFFF ? 0xFFFF : ws.gte_verts);
  r.overlay_prims = static_cast<uint16_t>(ws.ovh_prims > 0xFFFF ? 0xFFFF : ws.ovh_prims);
  const int64_t bd = int64_t(frame_count()) - int64_t(ws.backdrop_eval_frame);
  r.backdrop_active = (ws.backdrop_eval_frame != 0 && bd >= 0 && bd < 7) ? 1 : 0;
  ++s_pres_ring_total;
  return &r;
}

uint64_t present_ring_total(void) { return s_pres_ring_total; }

int present_ring_get(uint64_t seq, PresentRingRecord* out) {
  // With 5000 records written, numbers 904 to 4999 are still held; 903 is refused because record
  // 4999 took its slot (4999 % 4096 = 903).
  if (out == nullptr || seq >= s_pres_ring_total || s_pres_ring_total - seq > kPresRing) return 0;
  *out = s_pres_ring[seq % kPresRing];
  return 1;
}
