// Widescreen scene tracking beside the GPU: the widescreen notes of the GP0
// command front (the wide view of a command with its wide-margin clears, the
// census of drawing commands, overhang frames and the backdrop-extent record)
// with the front state the widescreen layer reads; the reset that drops every
// scene decision (latches, backdrop record, stamps, frame markers, tag
// tables) on a GPU reset or a snapshot load; and the widescreen presentation
// state a render-pass checkpoint saves and writes back, so that a replayed
// pass draws with the scene decisions it started with.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "enhance/widescreen.h"
#include "gpu/gpu.h"
#include "gpu/gpu_decode_state.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_ws.h"
#include "support/frame_count.h"

using namespace gpu_internal;

// Front state the widescreen layer reads.
WsBdxRecord ws_bdx;
uint32_t ws_last_3d_stamp = 0;
int32_t ws_ovh_frame = -1;
int32_t ws_ovh_count = 0;
int32_t ws_ovh_prev = 0;
uint32_t ws_last_ovh_stamp = 0;
uint32_t ws_sust_ovh_stamp = 0;
int32_t ws_shared_ui_copy = -1;
uint64_t s_bg_phase_frame = ~0ull;
int32_t s_bg_phase_over = 0;

// ---- command front: widescreen notes ----

namespace gpu_internal {
namespace {

// Per VRAM row: next frame number (frame + 1) and host-background
// generation of the last wide-margin clear made by the front.
uint32_t s_row_clear_frame[512];
uint32_t s_row_clear_gen[512];
// Census of drawing commands: off until the debug server switches it on, so
// that a run allocates no 48 MiB ring and looks up no tag for it per draw.
int s_census_on = 0;
GpuWsCensusRecord* s_census = nullptr;
uint64_t s_census_seq = 0;

}  // namespace

// Wide view of the command: the first drawing into a recorded display base
// on a row not yet cleared clears that row band's wide margins; then the
// view (with HUD packets unshifted) goes to the renderer.
void front_wide_view(bool drawing) {
  WsView view{0, 0, 0, 0, 0};
  s_ws->view_current(&view);
  const bool nw = native_wide_active();
  const bool host = g_bg2d_host_size != 0;
  const bool camera = ws_view_camera_addr != 0 && ws_view_min_addr != 0 && ws_view_max_addr != 0 &&
                      ws_view_active_addr != 0;
  int dw, dh;
  front_display_size(&dw, &dh);
  if (drawing && nw && (camera || host) && dw <= 384 && (host || view.pad_left != 0 || view.pad_right != 0) &&
      draw_area_top < 512 && is_display_base(static_cast<int>(draw_area_left))) {
    const uint32_t row = draw_area_top;
    const uint32_t next = frame32() + 1;
    const bool done = host ? s_row_clear_frame[row] != 0 && s_row_clear_gen[row] == g_bg2d_host_generation
                           : s_row_clear_frame[row] == next;
    if (!done) {
      s_row_clear_frame[row] = next;
      s_row_clear_gen[row] = g_bg2d_host_generation;
      gr_wide_clear_margins(static_cast<int>(draw_area_left), static_cast<int>(draw_area_top),
                            static_cast<int>(draw_area_bottom) - static_cast<int>(draw_area_top) + 1, 0, 3);
    }
  }
  s_ws->view_packet(&view);
  const uint32_t src = gp0_cmd_source_addr;
  bool hud = nw && src >= ws_nw_left_hud_packet_lo && src < ws_nw_left_hud_packet_hi;
  int anchor = 0;
  if (!hud && !(host && s_ws->tagged_world_primitive()) && s_ws->explicit_hud_anchor(&anchor)) hud = true;
  if (hud) view.shift = view.pad_left = view.pad_right = 0;
  s_cmd_view_shift = view.shift;
  gr_wide_set_view(camera && nw && dw <= 384 ? 1 : 0, view.shift, view.pad_left, view.pad_right);
}

namespace {

void census_append(uint8_t op, int xmin, int xmax, bool tagged) {
  if (s_census == nullptr) {
    s_census = static_cast<GpuWsCensusRecord*>(std::calloc(GPU_WS_CENSUS_RECORDS, sizeof(GpuWsCensusRecord)));
    if (s_census == nullptr) {
      s_census_on = 0;
      return;
    }
  }
  GpuWsCensusRecord& r = s_census[s_census_seq++ & (GPU_WS_CENSUS_RECORDS - 1)];
  const uint8_t* sp = memory_get_scratchpad_ptr();
  int x, y;
  parse_vertex(gp0_cmd_buf[1], &x, &y);
  r.frame = frame32();
  r.source = gp0_cmd_source_addr;
  r.scratch_176 = sp != nullptr ? static_cast<uint16_t>(sp[0x176] | sp[0x177] << 8) : 0;
  r.scratch_186 = sp != nullptr ? static_cast<uint16_t>(sp[0x186] | sp[0x187] << 8) : 0;
  r.x = static_cast<int16_t>(x);
  r.y = static_cast<int16_t>(y);
  r.xmin = static_cast<int16_t>(std::clamp(xmin, -32768, 32767));
  r.xmax = static_cast<int16_t>(std::clamp(xmax, -32768, 32767));
  r.draw_area_left = static_cast<uint16_t>(draw_area_left);
  r.opcode = op;
  r.tagged = tagged ? 1 : 0;
}

// An untagged polygon beyond the 4:3 picture; the fourth of a frame marks an
// overhang frame, sustained when the frame before was one too.
void note_overhang() {
  const uint32_t frame = frame32();
  if (ws_ovh_frame == -1 || static_cast<uint32_t>(ws_ovh_frame) != frame) {
    const bool previous = ws_ovh_frame != -1 && static_cast<uint32_t>(ws_ovh_frame) + 1 == frame;
    ws_ovh_prev = previous ? ws_ovh_count : 0;
    ws_ovh_frame = static_cast<int32_t>(frame);
    ws_ovh_count = 0;
  }
  if (++ws_ovh_count == 4) {
    if (ws_ovh_prev >= 4) ws_sust_ovh_stamp = frame;
    ws_last_ovh_stamp = frame;
  }
}

// Starts the backdrop-extent record of a new frame.
void bdx_restart(uint32_t frame, int offset) {
  if (ws_bdx.active && ws_bdx.frame > frame)
    std::memset(ws_bdx.result, 0, sizeof ws_bdx.result);  // the frame counter went backwards
  else if (ws_bdx.active && ws_bdx.pending)
    s_ws->bdx_evaluate();
  int W, H;
  front_display_size(&W, &H);
  const int wide = W + 2 * offset;
  ws_bdx.frame = frame;
  ws_bdx.active = 1;
  ws_bdx.pending = 1;
  ws_bdx.disp_w = W;
  ws_bdx.disp_h = H;
  ws_bdx.offset = offset;
  ws_bdx.start_x = wide <= 8192 ? -offset : (W - 8192) / 2;
  ws_bdx.columns = wide >= 8193 ? 1024 : std::max(0, (wide + 7) / 8);
  ws_bdx.band_h = H > 0 ? (H + 31) / 32 : 1;
  ws_bdx.bands = H > 0 ? (H + ws_bdx.band_h - 1) / ws_bdx.band_h : 0;
  ws_bdx.min_x = 0x7FFFFFFF;
  ws_bdx.max_x = static_cast<int32_t>(0x80000000u);
  ws_bdx.count = 0;
  std::memset(ws_bdx.map, 0, sizeof ws_bdx.map);
}

}  // namespace

// Census, overhangs and the backdrop-extent record of one drawing command.
void front_scene_notes(uint8_t op) {
  const uint32_t w0 = gp0_cmd_buf[0];
  const bool polygon = op >= 0x20 && op <= 0x3F;
  int xmin = 0, xmax = 0;
  bool have_extent = false;
  int tagged = -1;
  auto is_tagged = [&] {
    if (tagged < 0) tagged = s_ws->prim_is_tagged() != 0 ? 1 : 0;
    return tagged == 1;
  };
  auto extent = [&] {
    if (!have_extent) s_ws->prim_sx_extent(op, &xmin, &xmax);
    have_extent = true;
  };
  if (s_census_on) {
    extent();
    census_append(op, xmin, xmax, is_tagged());
  }
  // Overhangs only matter to widescreen rendering; with it off the plain
  // path asks nothing of the widescreen layer.
  if (ws_mode != 0 && polygon && !is_tagged()) {
    extent();
    int W, H;
    front_display_size(&W, &H);
    if (xmin < -24 || xmax > W + 24) note_overhang();
  }
  if (!native_wide_active()) return;
  const int offset = s_ws->nw_configured_offset();
  if (offset <= 0) return;
  const uint32_t frame = frame32();
  if (!ws_bdx.active || ws_bdx.frame != frame) bdx_restart(frame, offset);
  const bool textured_rect = op >= 0x60 && op <= 0x7F && (w0 & 0x04000000u) != 0;
  if (textured_rect && !is_tagged() && !s_ws->prim_in_backdrop() && s_ws->bg2d_host_packet() == 0) {
    int x, y;
    parse_vertex(gp0_cmd_buf[1], &x, &y);
    int w, h;
    if (op < 0x68) {
      w = static_cast<int>(gp0_cmd_buf[3] & 1023);
      h = static_cast<int>((gp0_cmd_buf[3] >> 16) & 511);
    } else {
      static const int kSizes[4] = {0, 1, 8, 16};
      w = h = kSizes[(w0 >> 27) & 3];
    }
    s_ws->bdx_rect(x, y, x + w, y + h);
  } else if (ws_bdx.pending) {
    s_ws->bdx_evaluate();
    ws_bdx.pending = 0;
  }
}

}  // namespace gpu_internal

void gpu_ws_census_set(int on) { s_census_on = on != 0; }

const GpuWsCensusRecord* gpu_ws_census_ring(uint64_t* total) {
  if (total != nullptr) *total = s_census_seq;
  return s_census;
}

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
