// State the widescreen units beside the GPU emulation share: the aspect and
// mode configuration, the per-frame signals, the split-screen ages and the
// interpreter hook switch.
#pragma once

#include <cstdint>

#include "enhance/widescreen.h"
#include "enhance/ws_settings.h"

namespace ws_internal {

constexpr uint32_t kStampPast = 1000;  // stamps start this many frames before frame 0
constexpr int kGateValues = 16;

// Aspect (display num:den) and the gates.
extern int g_cfg_num;
extern int g_cfg_den;
extern int g_margin_override;  // -1 computed
extern int g_cull_guard;
extern int g_activation_guard;
extern int g_full_2d;
extern int g_gte_game_mode;
extern int g_local_view_only;
extern int g_local_view_scope;
extern PsxScenePredicate g_world_scene_predicate;
extern PsxScenePredicate g_retained_scene_predicate;
extern PsxScenePredicate g_native_scene_predicate;

// Local viewports rendered native-wide (gpu_ws_set_local_viewport_native_wide).
extern int g_local_viewport_native;

// Split screen seen on both halves within the last 8 frames, and the
// local-viewport state gate unset or matching.
bool split_showing();

// The results of the last evaluation of the per-frame backdrop coverage
// grid, kept in the result bytes of ws_bdx: the frame evaluated, what the
// grid held then, the coverage figures, and the short detections (a short
// seen, confirmed by a second within 6 frames, and their frames).
struct WsBdxResult {
  uint32_t eval_frame;
  uint32_t rects;
  int32_t min_x, max_x, reveal;
  int32_t full, short_flag;
  uint32_t canon_pct, left_pct, right_pct;
  int32_t short_seen, confirmed;
  uint32_t last_short, confirmed_frame;
  uint64_t evaluations, short_frames;
};
WsBdxResult* ws_bdx_result();

// The low 32 bits of the host frame counter.
uint32_t frame32();

// The display width and visible height as widescreen reads them (0 counts
// as 320 and 240).
int display_width();

// The guest word at addr equals one of the values (address 0 or no values:
// no gate, answered by `unset`).
bool gate_matches(uint32_t addr, const uint32_t* values, int count, bool unset);

// A cull-site or record list is not empty, or an automatic switch is on
// (gpu_ws_cull.cpp); a local-viewport width site is configured
// (gpu_ws_view.cpp).
bool cull_sites_live();
bool width_sites_live();
// An angle or aspect-cone site is configured (gpu_ws_angle.cpp); a
// backdrop x site is configured (gpu_ws_backdrop.cpp).
bool angle_sites_live();
bool backdrop_sites_live();

// The camera view can be used: its four addresses set, native-wide shown
// and the displayed width at most 384.
bool camera_view_usable();

// Recomputes g_psx_ws_interp_live from the state (lowering it when nothing
// is left that could change an interpreted result).
void interp_live_refresh();
// Raises g_psx_ws_interp_live (before state it covers takes effect).
inline void interp_live_raise() { g_psx_ws_interp_live = 1; }

}  // namespace ws_internal

extern "C" {
// Configuration of aspect and mode by the host's widescreen refresh.
void gpu_ws_configure(int num, int den, uint32_t hud_anchor_addr, int hud_sprite, int mode);
// Debug server: fixed margin (negative: computed).
void gpu_ws_set_margin_override(int pixels);
// 1 for a gameplay frame.
int ws_game_mode(void);
// Mode 2 and the frame shown wide.
int ws_native_wide_active(void);
// Widescreen applies only inside the local-view scope (host render pass).
void gpu_ws_set_local_view_scope(int inside);
int gpu_ws_local_view_only(void);
// HUD anchor address of HUD packet tagging.
uint32_t gpu_ws_hud_anchor_addr(void);
int gpu_ws_auto_ui_in_place(void);
int gpu_ws_auto_ui_proportional(void);
int gpu_ws_auto_ui_squash(void);
// Samples the camera view (the background hooks, at most once a frame), and
// forgets the last sample.
void ws_view_sample(void);
void ws_view_forget(void);
}
