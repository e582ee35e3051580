// Widescreen configuration and the per-frame presentation decision: aspect
// and mode, the margin by which widened guest tests reach beyond the 4:3
// edges, whether a frame is gameplay, and whether it is shown wide or kept at
// 4:3 (2D scenes, menus, movies).
#include <cstdlib>
#include <numeric>

#include "core/memory.h"
#include "devices/mdec.h"
#include "enhance/pgxp.h"
#include "gpu/gpu.h"
#include "gpu/gpu_decode_state.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_internal.h"
#include "gpu/gpu_ws_ui.h"
#include "support/frame_count.h"

using namespace ws_internal;

extern "C" {
int ws_mode = 0;
// For mode 1, 4:3 over the configured aspect in lowest terms: 16:9 gives 36/48, so 3/4. Equal
// values mean no margin from this ratio.
int ws_xnum = 1;
int ws_xden = 1;
int ws_hud_sprt = 0;
int ws_clear_reveal = 0;
int ws_precise_nclip_cfg = 0;
int g_psx_ws_interp_live = 0;

uint8_t ws_scene_latch[16] = {};
uint32_t s_ws_scene_hold[4] = {0, 1, 0, 0};
// The stamps begin kStampPast frames before frame 0, so that a test such as frame - stamp < 3
// doesn't take the start-up for a recent event.
uint32_t ws_last_gte_stamp = 0u - kStampPast;
uint32_t ws_sust_world3d_stamp = 0u - kStampPast;
uint32_t ws_last_world3d_stamp = 0u - kStampPast;
int32_t ws_gte_frame = -1;
int32_t ws_gte_prev_verts = 0;
int32_t ws_gte_count = 0;
int32_t s_ws_fmv_frame_cache = -1;
int32_t s_ws_fmv_cached = 0;
}

namespace ws_internal {

int g_cfg_num = 4;
int g_cfg_den = 3;
// -1 means no override; 0 is a real override that forces the margin to zero.
int g_margin_override = -1;
int g_cull_guard = 0;
int g_activation_guard = 0;
int g_full_2d = 0;
int g_gte_game_mode = 0;
int g_local_view_only = 0;
int g_local_view_scope = 0;
PsxScenePredicate g_world_scene_predicate = nullptr;
PsxScenePredicate g_retained_scene_predicate = nullptr;
PsxScenePredicate g_native_scene_predicate = nullptr;

namespace {

uint32_t s_anchor_addr = 0;
int s_auto_ui_in_place = 0;
int s_auto_ui_proportional = 0;
int s_auto_ui_squash = 0;
uint32_t s_gameplay_addr = 0;
uint32_t s_gameplay_values[kGateValues] = {};
int s_gameplay_count = 0;
int s_force_2d = -1;  // PSX_WS_FORCE_2D, read on first use

// The 2D-scene latch inside ws_scene_latch: last evaluation frame, frame
// since which it holds, valid and latched flags.
struct SceneLatch {
  uint32_t last;
  uint32_t since;
  uint8_t valid;
  uint8_t latched;
  uint8_t reserved[6];
};
// SceneLatch is laid over the raw bytes of ws_scene_latch, so its size has to stay at that array's
// 16.
static_assert(sizeof(SceneLatch) == sizeof ws_scene_latch);
SceneLatch* latch() { return reinterpret_cast<SceneLatch*>(ws_scene_latch); }

// The retained hold inside s_ws_scene_hold.
enum { kHoldDecided = 0, kHoldDecision = 1, kHoldHeld = 2, kHoldKey = 3 };

bool force_2d() {
  if (s_force_2d < 0) {
    const char* v = std::getenv("PSX_WS_FORCE_2D");
    s_force_2d = (v != nullptr && v[0] == '1') ? 1 : 0;
  }
  return s_force_2d != 0;
}

// An interpreted result can differ from widescreen off only while a margin
// can be non-zero.
bool margin_possible(int mode, int num, int den, int xnum, int xden, int override_px) {
  // An override decides alone, even when it's 0. In mode 2 the aspect must be wider than 4:3: 16:9
  // compares 48 with 36, and 4:3 itself compares 12 with 12 and fails.
  if (override_px >= 0) return override_px > 0;
  if (mode == 2 && 3 * num > 4 * den) return true;
  return xnum != xden;
}

bool local_viewports_gameplay() { return ws_local_viewport_cfg != 0 && g_local_viewport_native && split_showing(); }

// The backdrop evaluation confirmed a backdrop that stops short of the wide
// picture within the last 6 frames.
bool backdrop_sustained(uint32_t frame) {
  const WsBdxResult* r = ws_bdx_result();
  return r->confirmed != 0 && r->confirmed_frame == r->last_short && frame - r->last_short < 7;
}

// The candidate decision R (1 = 4:3) of steps 2 of the presentation.
int decide_r(uint32_t frame) {
  SceneLatch* l = latch();
  // Order matters from here on: scenes outside gameplay drop the latch, and the predicate,
  // split-screen and 2D-title exits return before the latch is touched.
  if (!ws_game_mode()) {
    l->latched = 0;
    return 1;
  }
  if (ws_mode == 2 && g_world_scene_predicate != nullptr && g_world_scene_predicate() != 0) return 0;
  if (local_viewports_gameplay()) return 0;
  if (g_full_2d || force_2d() || g_gte_game_mode) return 0;
  if (backdrop_sustained(frame)) {
    l->latched = 0;
    return 1;
  }
  // A frame counter that has gone back, say from 100 to 90, makes the stored frames meaningless,
  // so the latch is dropped.
  if (l->valid && static_cast<int32_t>(frame - l->last) < 0) l->latched = 0;
  l->valid = 1;
  l->last = frame;
  // A stamp at most 6 frames old sets the latch; the two tests below then only prolong it, they
  // can't set it.
  if (frame - ws_sust_ovh_stamp <= 6) {
    l->latched = 1;
    l->since = frame;
    return 0;
  }
  if (l->latched && frame - ws_last_world3d_stamp < 3) {
    l->since = frame;
    return 0;
  }
  if (!l->latched) return 1;
  // Grace period after the last renewal: since 100 keeps the picture wide through frame 106 and
  // lets it fall to 4:3 at 107.
  if (frame - l->since < 7) return 0;
  l->latched = 0;
  return 1;
}

int fmv_test(uint32_t frame) {
  // One answer per frame, so repeated calls in a frame can't disagree even if the decoder state
  // changes between them.
  if (s_ws_fmv_frame_cache == static_cast<int32_t>(frame)) return s_ws_fmv_cached;
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  s_ws_fmv_cached = (info.depth24 != 0 || mdec_recently_active(30) != 0) ? 1 : 0;
  s_ws_fmv_frame_cache = static_cast<int32_t>(frame);
  return s_ws_fmv_cached;
}

int keep_gate(uint32_t addr, const uint32_t* values, int count, uint32_t* out_addr, uint32_t* out_values) {
  // Values past kGateValues are dropped, and a null list yields count 0, which gate_matches treats
  // as an unset gate.
  const int n = count <= 0 || values == nullptr ? 0 : (count > kGateValues ? kGateValues : count);
  *out_addr = addr;
  for (int i = 0; i < n; ++i) out_values[i] = values[i];
  return n;
}

}  // namespace

uint32_t frame32() { return static_cast<uint32_t>(frame_count()); }

bool split_showing() {
  return split_recent_left_age <= 8 && split_recent_right_age <= 8 &&
         gate_matches(ws_local_viewport_state_addr, ws_local_viewport_state_values,
                      ws_local_viewport_state_value_count, true);
}

static_assert(sizeof(WsBdxResult) <= sizeof(ws_bdx.result));
WsBdxResult* ws_bdx_result() { return reinterpret_cast<WsBdxResult*>(ws_bdx.result); }

int display_width() {
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  return info.width > 0 ? info.width : 320;
}

// The caller picks what an unconfigured gate means: split_showing passes true so that the gate
// doesn't block, ws_game_mode passes false.
bool gate_matches(uint32_t addr, const uint32_t* values, int count, bool unset) {
  if (addr == 0 || count <= 0) return unset;
  const uint32_t v = psx_read_word(addr);
  for (int i = 0; i < count; ++i)
    if (values[i] == v) return true;
  return false;
}

// Recomputes the switch from current state, so it has to run after the new values are stored;
// setters that turn something on raise the switch beforehand with interp_live_raise.
void interp_live_refresh() {
  g_psx_ws_interp_live =
      margin_possible(ws_mode, g_cfg_num, g_cfg_den, ws_xnum, ws_xden, g_margin_override) || cull_sites_live() ||
              width_sites_live() || angle_sites_live() || backdrop_sites_live()
          ? 1
          : 0;
}

}  // namespace ws_internal

extern "C" {

void gpu_ws_configure(int num, int den, uint32_t hud_anchor_addr, int hud_sprite, int mode) {
  if (num <= 0) num = 4;
  if (den <= 0) den = 3;
  int xnum = 1, xden = 1;
  if (mode == 1) {
    // 64-bit products keep large aspect values from overflowing before the ratio is reduced.
    const int64_t a = 4LL * den, b = 3LL * num;
    const int64_t g = std::gcd(a, b);
    xnum = static_cast<int>(a / g);
    xden = static_cast<int>(b / g);
  }
  if (margin_possible(mode, num, den, xnum, xden, g_margin_override)) interp_live_raise();
  g_cfg_num = num;
  g_cfg_den = den;
  ws_mode = mode;
  ws_xnum = xnum;
  ws_xden = xden;
  s_anchor_addr = hud_anchor_addr;
  ws_hud_sprt = hud_sprite;
  interp_live_refresh();
  ws_nw_sync_target();
}

void gpu_ws_set_margin_override(int pixels) {
  const int v = pixels < 0 ? -1 : pixels;
  if (margin_possible(ws_mode, g_cfg_num, g_cfg_den, ws_xnum, ws_xden, v)) interp_live_raise();
  g_margin_override = v;
  interp_live_refresh();
}

void gpu_ws_set_cull_guard_pixels(int pixels) { g_cull_guard = pixels < 0 ? 0 : (pixels > 256 ? 256 : pixels); }
void gpu_ws_set_activation_guard_pixels(int pixels) {
  g_activation_guard = pixels < 0 ? 0 : (pixels > 256 ? 256 : pixels);
}
void gpu_ws_set_full_2d(int on) { g_full_2d = on ? 1 : 0; }
void gpu_ws_set_auto_ui_in_place(int on) { s_auto_ui_in_place = on ? 1 : 0; }
void gpu_ws_set_auto_ui_proportional(int on) { s_auto_ui_proportional = on ? 1 : 0; }
void gpu_ws_set_auto_ui_squash(int on) {
  s_auto_ui_squash = on ? 1 : 0;
  // The UI prepass and its counters start over.
  ws_ui_prepass_reset();
  ws_auto_ui_counts_reset();
}
void gpu_ws_set_clear_reveal(int on) { ws_clear_reveal = on ? 1 : 0; }
void gpu_ws_set_gte_game_mode(int on) { g_gte_game_mode = on ? 1 : 0; }
void gpu_ws_set_precise_nclip(int on) {
  ws_precise_nclip_cfg = on ? 1 : 0;
  gpu_pgxp_rederive_enable();
}
void gpu_ws_set_gameplay_state_gate(uint32_t addr, const uint32_t* values, int count) {
  s_gameplay_count = keep_gate(addr, values, count, &s_gameplay_addr, s_gameplay_values);
}
void gpu_ws_set_local_view_only(int on) { g_local_view_only = on ? 1 : 0; }
void gpu_ws_set_local_view_scope(int inside) { g_local_view_scope = inside ? 1 : 0; }
int gpu_ws_local_view_only(void) { return g_local_view_only; }
void psx_mod_set_world_scene_predicate(PsxScenePredicate p) { g_world_scene_predicate = p; }
void gpu_ws_set_native_scene_predicate(PsxScenePredicate p) { g_native_scene_predicate = p; }
void psx_mod_set_retained_scene_predicate(PsxScenePredicate p) {
  g_retained_scene_predicate = p;
  // A new predicate starts with no decision and nothing held, so an answer kept for the previous
  // one can't leak through.
  s_ws_scene_hold[kHoldDecided] = 0;
  s_ws_scene_hold[kHoldDecision] = 1;
  s_ws_scene_hold[kHoldHeld] = 0;
  s_ws_scene_hold[kHoldKey] = 0;
}
uint32_t gpu_ws_hud_anchor_addr(void) { return s_anchor_addr; }
int gpu_ws_auto_ui_in_place(void) { return s_auto_ui_in_place; }
int gpu_ws_auto_ui_proportional(void) { return s_auto_ui_proportional; }
int gpu_ws_auto_ui_squash(void) { return s_auto_ui_squash; }

int psx_ws_x_margin(void) {
  if (g_local_view_only && !g_local_view_scope) return 0;
  if (g_margin_override >= 0) return g_margin_override;
  // Native wide returns its margin without asking whether the frame is shown at 4:3. With a camera
  // address set the offset counts twice, since a shifted view can put nearly all the extra width
  // on one side.
  if (ws_mode == 2 && 3 * g_cfg_num > 4 * g_cfg_den)
    return ws_nw_configured_offset() * (ws_view_camera_addr != 0 ? 2 : 1) + g_cull_guard;
  if (ws_xnum == ws_xden || gpu_ws_present_native_43()) return 0;
  // Rounded half width gain: a 3/4 ratio gives (160 + 1) / 3 = 53 pixels per side, before the
  // guard.
  return ((ws_xden - ws_xnum) * 160 + ws_xnum / 2) / ws_xnum + g_cull_guard;
}

int gpu_ws_precise_nclip_enabled(void) { return ws_precise_nclip_cfg && psx_ws_x_margin() > 0 ? 1 : 0; }

int ws_game_mode(void) {
  const uint32_t frame = frame32();
  if (ws_mode == 2 && g_world_scene_predicate != nullptr && g_world_scene_predicate() != 0) return 1;
  if (local_viewports_gameplay()) return 1;
  // A configured gate settles the matter both ways; a mismatch returns 0 without trying the later
  // tests.
  if (s_gameplay_addr != 0 && s_gameplay_count > 0)
    return gate_matches(s_gameplay_addr, s_gameplay_values, s_gameplay_count, false) ? 1 : 0;
  if (g_full_2d || force_2d()) return 1;
  if (g_gte_game_mode && frame - ws_last_gte_stamp < 46) return 1;
  return frame - ws_last_tag_stamp < 3 ? 1 : 0;
}

int gpu_ws_present_native_43(void) {
  if (ws_mode == 0) return 0;
  if (g_native_scene_predicate != nullptr && g_native_scene_predicate() != 0) return 1;
  const uint32_t frame = frame32();
  // Without a retained-scene predicate the decision is made afresh on each call, and the movie
  // test can only turn a wide answer into 4:3.
  if (!(ws_mode == 2 && g_retained_scene_predicate != nullptr)) {
    if (decide_r(frame)) return 1;
    return fmv_test(frame);
  }
  const int p = g_retained_scene_predicate();
  if (fmv_test(frame)) {
    // A movie stores 4:3 as the decided answer, so a retained scene right after it returns that
    // without calling decide_r.
    s_ws_scene_hold[kHoldDecided] = 1;
    s_ws_scene_hold[kHoldDecision] = 1;
    s_ws_scene_hold[kHoldHeld] = 0;
    return 1;
  }
  // Display areas are told apart by their packed origin: y 240, x 0 gives 245760.
  const uint32_t key = (display_area_y << 10) | display_area_x;
  const bool same = s_ws_scene_hold[kHoldHeld] != 0 && s_ws_scene_hold[kHoldKey] == key;
  // 1 begins or continues a hold on any display area; 2 continues one only while the same area is
  // shown. A held scene reuses its first decision, so the picture doesn't change width midway.
  if (p == 1 || (p == 2 && same)) {
    s_ws_scene_hold[kHoldKey] = key;
    s_ws_scene_hold[kHoldHeld] = 1;
    if (s_ws_scene_hold[kHoldDecided]) return static_cast<int>(s_ws_scene_hold[kHoldDecision]);
    s_ws_scene_hold[kHoldDecision] = static_cast<uint32_t>(decide_r(frame));
    s_ws_scene_hold[kHoldDecided] = 1;
    return static_cast<int>(s_ws_scene_hold[kHoldDecision]);
  }
  s_ws_scene_hold[kHoldHeld] = 0;
  return decide_r(frame);
}

int ws_native_wide_active(void) { return ws_mode == 2 && !gpu_ws_present_native_43() ? 1 : 0; }

void psx_ws_note_gte_project(uint32_t vertices) {
  // The frame counter read here rather than through frame32(): this note
  // runs on every projection command, and the call is not inlined.
  const uint32_t frame = static_cast<uint32_t>(frame_count());
  if (ws_gte_frame != static_cast<int32_t>(frame)) {
    // The previous count survives only from the directly preceding frame; after a gap it's 0.
    ws_gte_prev_verts = (ws_gte_frame >= 0 && static_cast<uint32_t>(ws_gte_frame) + 1 == frame) ? ws_gte_count : 0;
    ws_gte_count = 0;
    ws_gte_frame = static_cast<int32_t>(frame);
  }
  ws_gte_count += static_cast<int32_t>(vertices);
  if (g_gte_game_mode && ws_gte_count > 2) ws_last_gte_stamp = frame;
  if (ws_gte_count >= 48 && ws_last_world3d_stamp != frame) {
    // Has to be tested before the stamp below is overwritten: 48 or more vertices in frames 10 and
    // 11 set the sustained stamp to 11, a single such frame doesn't.
    if (ws_last_world3d_stamp + 1 == frame) ws_sust_world3d_stamp = frame;
    ws_last_world3d_stamp = frame;
  }
}

}  // extern "C"
