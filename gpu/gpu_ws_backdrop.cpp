// Backdrop widening, the camera view and the widescreen debug record.
// Backdrops are placed by the guest with x coordinates for a 320-pixel
// screen: the x stored at configured backdrop sites is remapped, values the
// interpreter recognises are shifted (recorded in a ring for diagnosis), and
// in native-wide presentation with a scrolling camera the camera view says
// how the extra width is shared between the sides.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/memory.h"
#include "gpu/gpu.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_internal.h"
#include "gpu/gpu_ws_ui.h"
#include "support/frame_count.h"

using namespace ws_internal;

extern "C" {
int g_ws_bd_margin = 0;
int g_ws_bd_phase_thresh = 24, g_ws_bd_phase_mode = 1;
int g_ws_bd_from_interp = 0;
}

namespace {

constexpr int kSites = 16;
// Must stay a power of two, because ring positions are taken from the running sequence number with
// a mask.
constexpr uint32_t kRing = 512;

uint32_t s_sites[kSites] = {};
int s_site_n = 0;

// Entries appended by psx_ws_backdrop_value fill only frame, input, result, kind and weight and
// leave the rest 0; the other fields come from psx_ws_backdrop_ring_note.
struct BackdropRingEntry {
  uint32_t frame, pc;
  int32_t input, result;
  uint32_t base, display_list;
  int32_t kind, weight, extra, camera, count;
};
BackdropRingEntry s_ring[kRing];
uint32_t s_ring_seq = 0;

WsView s_view = {0, 0, 0, 0, 0};
// Frame of the last ws_view_sample that stored a view, from which ws_view_current judges whether
// s_view is still fresh.
uint32_t s_view_frame = 0xFFFFFFFFu;

// B and W: the local viewport's base x and native width, else 0 and the
// display width (0 counting as 320).
void base_and_width(int* b, int* w) {
  int x = 0, half = 0;
  // A half width of 0 falls through to the display width, since callers divide by the width.
  if (ws_local_viewport_layout(&x, &half, nullptr, nullptr) && half > 0) {
    *b = x;
    *w = half;
    return;
  }
  *b = 0;
  *w = display_width();
}

bool wide_shown() { return ws_mode == 2 && !gpu_ws_present_native_43(); }

// The per-side offset while native-wide is shown, else 0.
int shown_offset() { return wide_shown() ? ws_nw_configured_offset() : 0; }

// All four guest addresses must be configured, native-wide must be showing, and the native width
// may be at most 384 pixels. Otherwise the extra width is shared evenly.
bool camera_usable() {
  if (ws_view_camera_addr == 0 || ws_view_min_addr == 0 || ws_view_max_addr == 0 || ws_view_active_addr == 0) return false;
  if (!wide_shown()) return false;
  int b = 0, w = 0;
  base_and_width(&b, &w);
  return w <= 384;
}

int32_t guest_i16(uint32_t addr) { return static_cast<int16_t>(psx_read_half(addr)); }

void ring_append(const BackdropRingEntry& e) { s_ring[s_ring_seq++ & (kRing - 1)] = e; }

}  // namespace

namespace ws_internal {
bool backdrop_sites_live() { return s_site_n > 0; }
bool camera_view_usable() { return camera_usable(); }
}  // namespace ws_internal

extern "C" {

void psx_ws_set_backdrop_sites(const uint32_t* sites, int count) {
  const int n = sites == nullptr || count <= 0 ? 0 : (count > kSites ? kSites : count);
  if (n > 0) interp_live_raise();
  for (int i = 0; i < n; ++i) s_sites[i] = sites[i] & 0x1FFFFFFFu;
  s_site_n = n;
  interp_live_refresh();
}

int psx_ws_is_backdrop_site(uint32_t pc) {
  const uint32_t a = pc & 0x1FFFFFFFu;
  for (int i = 0; i < s_site_n; ++i)
    if (s_sites[i] == a) return 1;
  return 0;
}

// Scales the distance from the picture's centre and leaves the centre in place. In native-wide the
// scale is (w + e) / w: with a width of 320 and an offset of 53 per side, x = 0 becomes -53 and x
// = 320 becomes 373, the edges of the wide picture. Otherwise it is ws_xnum / ws_xden, so 3/4
// moves x = 0 to 40.
int psx_ws_backdrop_x(int x) {
  const int64_t v = static_cast<int16_t>(x & 0xFFFF);
  int b = 0, w = 0;
  base_and_width(&b, &w);
  const int64_t c = b + w / 2;
  const int64_t d = v - c;
  if (wide_shown()) {
    const int64_t e = 2LL * ws_nw_configured_offset();
    // Division truncates toward zero, so half the divisor is added with the sign of d; this rounds
    // both sides of the centre alike.
    return static_cast<int>(c + (d * (w + e) + (d < 0 ? -(w / 2) : w / 2)) / w);
  }
  // With nothing to correct, x comes back as a sign-extended halfword. The test for a zero ws_xden
  // must stay ahead of the division below.
  if (ws_xnum == ws_xden || gpu_ws_present_native_43() || ws_xden == 0) return static_cast<int>(v);
  return static_cast<int>(c + (d * ws_xnum + (d < 0 ? -(ws_xden / 2) : ws_xden / 2)) / ws_xden);
}

int psx_ws_backdrop_preload(void) { return gpu_ws_auto_backdrop_on() && wide_shown() ? 1 : 0; }

void gpu_ws_set_adaptive_backdrop_preload(int on) { g_ws_bd_margin = on ? -2 : 0; }

// Moves a backdrop value by the margin converted to the value's own scale, m * |weight| / w
// rounded up so that the shift is never short of the margin. With m = 53, weight = 32 and w = 320
// the shift is 6 (5.3 rounded up), so 10 becomes 16 when adding and 4 when subtracting.
int psx_ws_backdrop_value(int a, int add, int weight) {
  if (!gpu_ws_auto_backdrop_on() || !wide_shown()) return a;
  int result = a;
  if (g_ws_bd_margin == -2) {
    const int m = psx_ws_x_margin();
    int b = 0, w = 0;
    base_and_width(&b, &w);
    // The absolute value is formed in 64 bits, because negating the smallest int would overflow.
    const uint64_t aw = weight < 0 ? 0ull - static_cast<uint64_t>(static_cast<int64_t>(weight)) : static_cast<uint64_t>(weight);
    uint64_t s = 0;
    if (weight != 0 && m >= 1 && w >= 1) {
      s = (static_cast<uint64_t>(m) * aw + static_cast<uint64_t>(w) - 1) / static_cast<uint64_t>(w);
      if (s > 0x3FFF) s = 0x3FFF;
    }
    int64_t r = add ? static_cast<int64_t>(a) + static_cast<int64_t>(s) : static_cast<int64_t>(a) - static_cast<int64_t>(s);
    // The result is held within a non-negative signed halfword: subtracting 6 from 4 gives 0, not
    // -2.
    if (r < 0) r = 0;
    if (r > 0x7FFF) r = 0x7FFF;
    result = static_cast<int>(r);
  }
  // The flag is good for one call: it is read and cleared here, and when it was set no entry is
  // appended.
  const int from_interp = g_ws_bd_from_interp;
  g_ws_bd_from_interp = 0;
  if (from_interp) return result;
  BackdropRingEntry e{};
  e.frame = frame32();
  e.input = a;
  e.result = result;
  e.kind = add ? 2 : 1;
  e.weight = weight < 0 ? -weight : weight;
  ring_append(e);
  return result;
}

void psx_ws_backdrop_ring_note(uint32_t pc, int kind, int weight, int input, int result, int extra, int camera,
                               int count, uint32_t base, uint32_t display_list) {
  ring_append(BackdropRingEntry{frame32(), pc, input, result, base, display_list, kind, weight, extra, camera, count});
}

// Writes members without enclosing braces, for the caller to place in an object. Entries run from
// oldest to newest, and "n" counts those in the ring, which can be more than the list holds when
// the buffer is short.
int psx_ws_backdrop_ring_json(char* buf, size_t size) {
  if (buf == nullptr || size == 0) return 0;
  const uint32_t n = s_ring_seq < kRing ? s_ring_seq : kRing;
  int len = std::snprintf(buf, size, "\"seq\":%u,\"n\":%d,\"ents\":[", s_ring_seq, static_cast<int>(n));
  auto room = [&](int need) { return len >= 0 && static_cast<size_t>(len) + static_cast<size_t>(need) < size; };
  for (uint32_t k = 0; k < n; ++k) {
    // Compared as signed numbers, since size - 200 would wrap to a huge value for a small buffer.
    if (!(len >= 0 && static_cast<int64_t>(len) < static_cast<int64_t>(size) - 200)) break;
    // The newest entry sits at s_ring_seq - 1, so counting starts n entries back.
    const BackdropRingEntry& e = s_ring[(s_ring_seq - n + k) & (kRing - 1)];
    len += std::snprintf(buf + len, size - static_cast<size_t>(len),
                         "%s{\"f\":%u,\"pc\":\"%08x\",\"k\":%d,\"wc\":%d,\"o\":%d,\"fin\":%d,\"ext\":%d,\"cam\":%d,"
                         "\"cnt\":%d,\"base\":\"%08x\",\"dl\":\"%08x\"}",
                         k == 0 ? "" : ",", e.frame, e.pc, e.kind, e.weight, static_cast<int16_t>(e.input & 0xFFFF),
                         static_cast<int16_t>(e.result & 0xFFFF), e.extra, e.camera, e.count, e.base, e.display_list);
  }
  if (room(2)) len += std::snprintf(buf + len, size - static_cast<size_t>(len), "]");
  return len;
}

// Shares the total extra width of 2 * b between the sides by how far the camera is from its
// bounds. With b = 53, bounds 0 to 1000 and the camera at 20, the left side can show only 20, so
// the right gets 86 and the shift is 20 - 53 = -33. When the camera is unusable the old sample
// stays and simply ages.
void ws_view_sample(void) {
  if (!camera_usable()) return;
  const int b = ws_nw_configured_offset();
  const int32_t cam = guest_i16(ws_view_camera_addr);
  int32_t lo = 0, hi = 0;
  if (!gpu_ws_view_bounds_override(&lo, &hi)) {
    lo = guest_i16(ws_view_min_addr);
    hi = guest_i16(ws_view_max_addr);
  }
  // A camera outside its bounds, reversed bounds or no offset gives the even split with no shift
  // or padding.
  if (hi < cam || cam < lo || b <= 0 || lo > hi) {
    s_view = WsView{b, b, 0, 0, 0};
  } else {
    const int left_room = cam - lo, right_room = hi - cam;
    // The right side is given what the left cannot use of its half, then the left takes what the
    // right could not. Far from both bounds each side gets b.
    const int right = std::min(right_room, 2 * b - std::min(left_room, b));
    const int left = std::min(left_room, 2 * b - right);
    const int r = 2 * b - left - right;
    // Width that neither side can fill becomes padding, split between them with an odd pixel going
    // right. With b = 53, bounds 0 to 60 and the camera at 20, the sides get 20 and 40 and the
    // remaining 46 is padded 23 and 23.
    const int pad_left = r / 2;
    s_view = WsView{left, right, left + pad_left - b, pad_left, r - pad_left};
  }
  // A zero active byte overrides whatever was computed above, so this test has to come last.
  if ((psx_read_byte(ws_view_active_addr) & 0xFF) == 0) {
    const int o = shown_offset();
    s_view = WsView{o, o, 0, 0, 0};
  }
  s_view_frame = frame32();
}

void ws_view_current(WsView* view) {
  if (view == nullptr) return;
  // A sample serves its own frame and the next one; after that the even split applies until the
  // camera is sampled again.
  if (camera_usable() && frame32() - s_view_frame < 2) {
    *view = s_view;
    return;
  }
  const int o = shown_offset();
  *view = WsView{o, o, 0, 0, 0};
}

void ws_view_forget(void) {
  s_view = WsView{0, 0, 0, 0, 0};
  // The all-ones frame makes the cleared view count as stale from frame 1 on.
  s_view_frame = 0xFFFFFFFFu;
}

int ws_disp_x(void) {
  int b = 0, w = 0;
  base_and_width(&b, &w);
  return b;
}

void gpu_ws_get_debug(WidescreenDebugInfo* out) {
  if (out == nullptr) return;
  *out = WidescreenDebugInfo{};
  const int native_43 = gpu_ws_present_native_43();
  const int m = psx_ws_x_margin();
  out->configured = ws_xnum != ws_xden ? 1 : 0;
  out->active = out->configured && !native_43 ? 1 : 0;
  out->game_mode = ws_game_mode();
  out->present_native_43 = native_43;
  out->x_margin = m;
  out->activation_margin = static_cast<int32_t>(psx_ws_activation_margin());
  out->xnum = ws_xnum;
  out->xden = ws_xden;
  out->mode = ws_mode;
  out->nw_extra = ws_mode == 2 && !native_43 ? 2 * ws_nw_configured_offset() : 0;
  out->view_anchor = camera_usable() ? 1 : 0;
  ws_view_current(&out->view);
  out->cur_frame = frame_count();
  out->bg2d_generations = g_bg2d_host_generation;
  out->last_tag_frame = ws_last_tag_stamp;
  out->last_3d_frame = ws_last_3d_stamp;
  out->gte_verts = static_cast<uint32_t>(ws_gte_prev_verts);
  out->last_world3d_frame = ws_sust_world3d_stamp;
  out->ovh_prims = static_cast<uint32_t>(ws_ovh_prev);
  out->last_ovh_frame = ws_sust_ovh_stamp;
  out->auto_ui_configured = gpu_ws_auto_ui_squash();
  out->auto_ui_in_place = gpu_ws_auto_ui_in_place();
  out->auto_ui_dense = ws_auto_ui_dense;
  // A rank of 0xFFFF stands for none and is reported as -1, here and in psx_ws_ui_groups_json.
  out->auto_ui_ot_rank = ws_ui_prepass_rank == 0xFFFF ? -1 : ws_ui_prepass_rank;
  gpu_ws_get_auto_ui_counts(&out->auto_ui_candidates, &out->auto_ui_transforms);
  gpu_ws_get_aspect_cone_stats(out->aspect_cone, out->aspect_cone_queue_highwater);
  gpu_ws_get_angle_stats(&out->angle_calls, &out->angle_identity_43, &out->angle_max_vanilla, &out->angle_max_widened);
  const WsBdxResult* r = ws_bdx_result();
  const uint32_t now = frame32();
  // The veto needs the confirmation to belong to the latest short frame, and it lasts for that
  // frame and the six after it.
  out->backdrop_veto = r->confirmed && r->confirmed_frame == r->last_short && now - r->last_short < 7 ? 1 : 0;
  out->backdrop_eval_frame = r->eval_frame;
  out->backdrop_rects = r->rects;
  out->backdrop_last_short = r->last_short;
  out->backdrop_full = r->full;
  out->backdrop_short = r->short_flag;
  // The extremes are reported as 0 when no rectangle was recorded.
  out->backdrop_x_min = r->rects != 0 ? r->min_x : 0;
  out->backdrop_x_max = r->rects != 0 ? r->max_x : 0;
  out->backdrop_reveal = r->reveal;
  out->backdrop_canon_pct = r->canon_pct;
  out->backdrop_left_pct = r->left_pct;
  out->backdrop_right_pct = r->right_pct;
  out->backdrop_evaluations = r->evaluations;
  out->backdrop_short_frames = r->short_frames;
}

// Like the ring fragment, this has no enclosing braces. "n" and the drop counters are totals,
// while the lists stop early when space runs low.
int psx_ws_ui_groups_json(char* buf, size_t size) {
  if (buf == nullptr || size == 0) return 0;
  int b = 0, w = 0;
  base_and_width(&b, &w);
  const int active = ws_xnum != ws_xden && !gpu_ws_present_native_43() ? 1 : 0;
  const int rank = ws_ui_prepass_rank == 0xFFFF ? -1 : ws_ui_prepass_rank;
  int len = std::snprintf(
      buf, size,
      "\"active\":%d,\"squash\":%d,\"dense\":%d,\"rank\":%d,\"disp_x\":%d,\"disp_w\":%d,\"join_gap\":%d,"
      "\"rejected\":{\"opcode\":%u,\"not_axis\":%u,\"degenerate\":%u,\"too_big\":%u,\"cap\":%u,\"rank\":%u,"
      "\"stale\":%u},\"stale_why\":[%u,%u,%u,%u,%u],\"stale_addr\":\"0x%08X\",\"backing_panels\":%u,"
      "\"enclosed_parts\":%u,\"n\":%u,",
      active, gpu_ws_auto_ui_squash(), ws_auto_ui_dense, rank, b, w, 24, ws_ui_reject[0], ws_ui_reject[1],
      ws_ui_reject[2], ws_ui_reject[3], ws_ui_reject[4], ws_ui_reject[5], ws_ui_reject[6], ws_ui_stale_why[1],
      ws_ui_stale_why[2], ws_ui_stale_why[3], ws_ui_stale_why[4], ws_ui_stale_why[5], ws_ui_stale_addr,
      ws_ui_reject[7], ws_ui_reject[8], static_cast<unsigned>(ws_ui_prepass_count));
  auto below = [&](int margin) { return len >= 0 && static_cast<int64_t>(len) < static_cast<int64_t>(size) - margin; };
  auto put = [&](const char* fmt, auto... args) {
    // snprintf returns the length it wanted, so len can pass size after a cut. This test then
    // turns later calls into no-ops and keeps size - len from wrapping.
    if (len < 0 || static_cast<size_t>(len) >= size) return;
    len += std::snprintf(buf + len, size - static_cast<size_t>(len), fmt, args...);
  };
  put("\"rank_dropped\":[");
  for (uint32_t i = 0; i < ws_ui_rankdrop_count && i < 8; ++i) {
    if (!below(120)) break;
    const WsUiRankDrop& d = ws_ui_rankdrop[i];
    put("%s{\"op\":\"%02x\",\"rank\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d}", i == 0 ? "" : ",",
        static_cast<unsigned>(d.op), static_cast<unsigned>(d.rank), d.x, d.w, d.y, d.h);
  }
  put("],\"items\":[");
  const WsUiItem* items = ws_ui_items();
  for (int i = 0; i < ws_ui_prepass_count; ++i) {
    if (!below(220)) break;
    const WsUiItem& it = items[i];
    const int cy = it.y + it.h / 2;
    // The band is the 24-line strip holding the item's vertical centre: y = 100 with h = 16 has
    // its centre at 108 and falls in band 4. Centres above the screen count as band 0.
    const unsigned band = cy < 0 ? 0u : static_cast<unsigned>((cy / 24) & 31);
    put("%s{\"i\":%u,\"op\":\"%02x\",\"key\":\"%08x\",\"root\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d,"
        "\"band\":%u,\"family\":%u,\"anchor\":%d,\"src\":\"%08x\"}",
        i == 0 ? "" : ",", static_cast<unsigned>(i), static_cast<unsigned>(it.op), it.key,
        static_cast<unsigned>(it.root), it.x, it.w, it.y, it.h, band, it.op < 0x60 ? 1u : 2u, it.anchor, it.src);
  }
  put("]");
  return len;
}

}  // extern "C"
