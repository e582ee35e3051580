// Widescreen scene tracking beside the GPU: the reset that drops every scene
// decision (latches, backdrop record, stamps, frame markers, tag tables) on a
// GPU reset or a snapshot load, and the widescreen presentation state a
// render-pass checkpoint saves and writes back, so that a replayed pass draws
// with the scene decisions it started with.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "gpu/gpu_internal.h"
#include "gpu/gpu_ws.h"
#include "support/frame_count.h"

// ---- widescreen scene tracking beside the GPU ----

namespace {

void invalidate_tag_table(uint8_t* table, size_t bytes, size_t entry, size_t flag) {
  for (size_t off = 0; off + entry <= bytes; off += entry) table[off + flag] = 0;
}

}  // namespace

namespace gpu_internal {

// No scene decision made before a reset or a snapshot load survives it:
// latches and the backdrop record cleared, stamps far in the past, frame
// markers and counters cleared, every tag entry invalid.
void ws_scene_tracking_reset(bool gpu_reset) {
  std::memset(ws_scene_latch, 0, sizeof ws_scene_latch);
  std::memset(&ws_bdx, 0, sizeof ws_bdx);
  const uint32_t past = static_cast<uint32_t>(frame_count()) - 1000u;
  ws_last_gte_stamp = ws_last_3d_stamp = ws_last_tag_stamp = past;
  ws_sust_world3d_stamp = ws_last_world3d_stamp = past;
  ws_sust_ovh_stamp = ws_last_ovh_stamp = past;
  ws_ovh_frame = ws_gte_frame = -1;
  ws_ovh_prev = ws_ovh_count = ws_gte_prev_verts = ws_gte_count = 0;
  s_ws_scene_hold[0] = 0;
  s_ws_scene_hold[1] = 1;
  s_ws_scene_hold[2] = 0;
  s_ws_scene_hold[3] = 0;
  for (uint8_t* t : {ws_hud_anchor_tags, ws_background_tags, ws_reveal_clear_tags, ws_screen_mask_tags})
    invalidate_tag_table(t, WS_TAG_TABLE_BYTES, WS_TAG_ENTRY_BYTES, WS_TAG_VALID_AT);
  invalidate_tag_table(ws_radial_screen_mask_tags, sizeof ws_radial_screen_mask_tags, WS_RADIAL_ENTRY_BYTES, 9);
  invalidate_tag_table(ws_radial_screen_mask_tags, sizeof ws_radial_screen_mask_tags, WS_RADIAL_ENTRY_BYTES, 49);
  for (WsRepeatRectTag& e : ws_repeat_rect_tags) e.valid = 0;
  ws_background_tags_used = 0;
  if (gpu_reset) s_ws_fmv_frame_cache = -1;
}

}  // namespace gpu_internal

namespace {

// The widescreen presentation state kept by a render-pass checkpoint.
struct PassPresentation {
  uint8_t tags[WS_TAGS_BYTES];
  uint8_t hud_anchor_tags[WS_TAG_TABLE_BYTES];
  uint8_t background_tags[WS_TAG_TABLE_BYTES];
  uint8_t reveal_clear_tags[WS_TAG_TABLE_BYTES];
  uint8_t screen_mask_tags[WS_TAG_TABLE_BYTES];
  uint8_t radial_screen_mask_tags[WS_RADIAL_TAGS * WS_RADIAL_ENTRY_BYTES];
  WsRepeatRectTag repeat_rect_tags[WS_REPEAT_RECT_TAGS];
  uint8_t primitive_roles[WS_PRIMITIVE_ROLES_BYTES];
  int32_t ui_prepass_count, ui_prepass_node_count, ui_prepass_rank, auto_ui_dense, shared_ui_copy;
  uint32_t background_tag_frame;
  int32_t background_tags_used;
  uint32_t last_tag_stamp;
  uint64_t bg_phase_frame;
  int32_t bg_phase_over;
  WsUiPrepassItem ui_prepass[WS_UI_PREPASS_MAX];
  uint8_t ui_prepass_nodes[WS_UI_PREPASS_NODES_MAX][WS_UI_PREPASS_NODE_BYTES];
  // Stamps, frame markers, counters, latch, backdrop record, hold and FMV cache.
  int32_t gte_frame, gte_count, gte_prev_verts;
  uint32_t last_gte_stamp, last_world3d_stamp, sust_world3d_stamp;
  int32_t ovh_frame, ovh_count, ovh_prev;
  uint32_t last_ovh_stamp, sust_ovh_stamp;
  uint8_t scene_latch[16];
  WsBdxRecord bdx;
  uint32_t scene_hold[4];
  int32_t fmv_frame_cache, fmv_cached;
};

PassPresentation s_pass_presentation;

int prepass_records(int32_t count) { return std::clamp<int>(count, 0, static_cast<int>(WS_UI_PREPASS_MAX)); }
int prepass_nodes(int32_t count) { return std::clamp<int>(count, 0, static_cast<int>(WS_UI_PREPASS_NODES_MAX)); }

}  // namespace

namespace gpu_internal {

void pass_presentation_save() {
  PassPresentation& p = s_pass_presentation;
  std::memcpy(p.tags, ws_tags, sizeof p.tags);
  std::memcpy(p.hud_anchor_tags, ws_hud_anchor_tags, sizeof p.hud_anchor_tags);
  std::memcpy(p.background_tags, ws_background_tags, sizeof p.background_tags);
  std::memcpy(p.reveal_clear_tags, ws_reveal_clear_tags, sizeof p.reveal_clear_tags);
  std::memcpy(p.screen_mask_tags, ws_screen_mask_tags, sizeof p.screen_mask_tags);
  std::memcpy(p.radial_screen_mask_tags, ws_radial_screen_mask_tags, sizeof p.radial_screen_mask_tags);
  std::memcpy(p.repeat_rect_tags, ws_repeat_rect_tags, sizeof p.repeat_rect_tags);
  std::memcpy(p.primitive_roles, ws_primitive_roles, sizeof p.primitive_roles);
  p.ui_prepass_count = ws_ui_prepass_count;
  p.ui_prepass_node_count = ws_ui_prepass_node_count;
  p.ui_prepass_rank = ws_ui_prepass_rank;
  p.auto_ui_dense = ws_auto_ui_dense;
  p.shared_ui_copy = ws_shared_ui_copy;
  p.background_tag_frame = ws_background_tag_frame;
  p.background_tags_used = ws_background_tags_used;
  p.last_tag_stamp = ws_last_tag_stamp;
  p.bg_phase_frame = s_bg_phase_frame;
  p.bg_phase_over = s_bg_phase_over;
  std::memcpy(p.ui_prepass, ws_ui_prepass, sizeof(WsUiPrepassItem) * prepass_records(ws_ui_prepass_count));
  std::memcpy(p.ui_prepass_nodes, ws_ui_prepass_nodes,
              WS_UI_PREPASS_NODE_BYTES * prepass_nodes(ws_ui_prepass_node_count));
  p.gte_frame = ws_gte_frame;
  p.gte_count = ws_gte_count;
  p.gte_prev_verts = ws_gte_prev_verts;
  p.last_gte_stamp = ws_last_gte_stamp;
  p.last_world3d_stamp = ws_last_world3d_stamp;
  p.sust_world3d_stamp = ws_sust_world3d_stamp;
  p.ovh_frame = ws_ovh_frame;
  p.ovh_count = ws_ovh_count;
  p.ovh_prev = ws_ovh_prev;
  p.last_ovh_stamp = ws_last_ovh_stamp;
  p.sust_ovh_stamp = ws_sust_ovh_stamp;
  std::memcpy(p.scene_latch, ws_scene_latch, sizeof p.scene_latch);
  p.bdx = ws_bdx;
  std::memcpy(p.scene_hold, s_ws_scene_hold, sizeof p.scene_hold);
  p.fmv_frame_cache = s_ws_fmv_frame_cache;
  p.fmv_cached = s_ws_fmv_cached;
}

// Stamps, frame markers, counters, scene latch, backdrop record, scene hold
// and FMV cache: written back after the tables and again after the wide
// target was re-derived.
void pass_presentation_restore_scene() {
  const PassPresentation& p = s_pass_presentation;
  ws_gte_frame = p.gte_frame;
  ws_gte_count = p.gte_count;
  ws_gte_prev_verts = p.gte_prev_verts;
  ws_last_gte_stamp = p.last_gte_stamp;
  ws_last_world3d_stamp = p.last_world3d_stamp;
  ws_sust_world3d_stamp = p.sust_world3d_stamp;
  ws_ovh_frame = p.ovh_frame;
  ws_ovh_count = p.ovh_count;
  ws_ovh_prev = p.ovh_prev;
  ws_last_ovh_stamp = p.last_ovh_stamp;
  ws_sust_ovh_stamp = p.sust_ovh_stamp;
  std::memcpy(ws_scene_latch, p.scene_latch, sizeof ws_scene_latch);
  ws_bdx = p.bdx;
  std::memcpy(s_ws_scene_hold, p.scene_hold, sizeof s_ws_scene_hold);
  s_ws_fmv_frame_cache = p.fmv_frame_cache;
  s_ws_fmv_cached = p.fmv_cached;
}

void pass_presentation_restore() {
  const PassPresentation& p = s_pass_presentation;
  std::memcpy(ws_tags, p.tags, sizeof p.tags);
  std::memcpy(ws_hud_anchor_tags, p.hud_anchor_tags, sizeof p.hud_anchor_tags);
  std::memcpy(ws_background_tags, p.background_tags, sizeof p.background_tags);
  std::memcpy(ws_reveal_clear_tags, p.reveal_clear_tags, sizeof p.reveal_clear_tags);
  std::memcpy(ws_screen_mask_tags, p.screen_mask_tags, sizeof p.screen_mask_tags);
  std::memcpy(ws_radial_screen_mask_tags, p.radial_screen_mask_tags, sizeof p.radial_screen_mask_tags);
  std::memcpy(ws_repeat_rect_tags, p.repeat_rect_tags, sizeof p.repeat_rect_tags);
  std::memcpy(ws_primitive_roles, p.primitive_roles, sizeof p.primitive_roles);
  ws_ui_prepass_count = p.ui_prepass_count;
  ws_ui_prepass_node_count = p.ui_prepass_node_count;
  ws_ui_prepass_rank = p.ui_prepass_rank;
  ws_auto_ui_dense = p.auto_ui_dense;
  ws_shared_ui_copy = p.shared_ui_copy;
  ws_background_tag_frame = p.background_tag_frame;
  ws_background_tags_used = p.background_tags_used;
  ws_last_tag_stamp = p.last_tag_stamp;
  s_bg_phase_frame = p.bg_phase_frame;
  s_bg_phase_over = p.bg_phase_over;
  std::memcpy(ws_ui_prepass, p.ui_prepass, sizeof(WsUiPrepassItem) * prepass_records(p.ui_prepass_count));
  std::memcpy(ws_ui_prepass_nodes, p.ui_prepass_nodes,
              WS_UI_PREPASS_NODE_BYTES * prepass_nodes(p.ui_prepass_node_count));
  pass_presentation_restore_scene();
}

}  // namespace gpu_internal
