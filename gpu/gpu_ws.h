// The GPU command front's side of widescreen rendering: the table of
// widescreen services the GPU calls (replaceable by tests), and the
// front's own state that the widescreen layer reads (census ring, overhang
// and 3D stamps, backdrop-extent record, shared-UI copy index).
#pragma once

#include <cstddef>
#include <cstdint>

#include "enhance/widescreen.h"

// Every widescreen predicate and transform the GPU calls goes through this
// table; the real table forwards to the widescreen layer.
struct GpuWsOps {
  int (*present_native_43)(void);
  uint32_t (*bg2d_host_packet)(void);
  int (*tagged_world_primitive)(void);
  int (*prim_is_tagged)(void);
  int (*prim_in_backdrop)(void);
  int (*local_viewport_layout)(int* x, int* width, int* y, int* height);
  void (*split_trace_note_draw_area)(void);
  void (*nw_sync_target)(void);
  int (*nw_configured_offset)(void);
  int (*draw_area_wide_x_margin)(void);
  int (*native_wide_projective_draw)(void);
  int (*disp_w)(void);
  void (*view_current)(WsView* view);
  void (*view_packet)(WsView* view);
  int (*explicit_hud_anchor)(int* anchor);
  int (*tagged_anchor)(int* anchor);
  int (*screen_tag)(int* anchor, int* period, int* tile_width);
  int (*auto_ui_item)(void);
  int (*hud_anchor_lookup_result)(const void* table, uint32_t key, int words, uint32_t frame, int* out);
  void (*prim_sx_extent)(uint32_t opcode, int* xmin, int* xmax);
  void (*bdx_rect)(int x0, int y0, int x1, int y1);
  void (*bdx_evaluate)(void);
  int (*axis_aligned_quad)(const int* x, const int* y);
  int (*auto_ui_transform_part)(int* x, int* y, int n);
  int (*auto_ui_transform_quad)(int* x, int* y);
  int (*auto_ui_transform_rect)(int* x, int* y, int* w, int* h);
  void (*screen_transform_quad)(int* x, int* y);
  void (*nw_backdrop_stretch_quad)(int* x, int* y);
  void (*nw_hud_shift_vertices)(int* x, int n);
  int (*nw_radial_mask_transform)(int* x, int* y);
  void (*expand_fullscreen_rect)(int* x, int* y, int* w, int* h);
  int (*sprt_fixed_transform)(int* x, int* y, int size, int* h);
  int (*nw_hud_shift)(int x, int width);
};

// One census record: what the front saw of a drawing command.
struct GpuWsCensusRecord {
  uint32_t frame;
  uint32_t source;           // guest address of the command (all ones: unknown)
  uint16_t scratch_176;      // guest halfword at 0x1F800176
  uint16_t scratch_186;      // guest halfword at 0x1F800186
  int16_t x;                 // first vertex, without offset
  int16_t y;
  int16_t xmin;              // horizontal extent of the primitive
  int16_t xmax;
  uint16_t draw_area_left;
  uint8_t opcode;
  uint8_t tagged;
};
static_assert(sizeof(GpuWsCensusRecord) == 24);

constexpr uint32_t GPU_WS_CENSUS_RECORDS = 0x200000;

// The per-frame backdrop-extent record: which 8-pixel columns of the wide
// picture each horizontal band of the backdrop's rectangles covered. The
// header is restarted by the front; the map and the result are the
// widescreen layer's.
struct WsBdxRecord {
  uint32_t frame;
  uint8_t active;
  uint8_t pending;
  uint8_t reserved[2];
  int32_t disp_w;
  int32_t disp_h;
  int32_t offset;    // native-wide extra width per side
  int32_t start_x;   // x of column 0
  int32_t columns;   // 8-pixel columns, at most 1024
  int32_t band_h;    // lines per band
  int32_t bands;     // at most 32
  int32_t min_x;     // extremes of the rectangles seen
  int32_t max_x;
  int32_t count;     // rectangles seen
  uint8_t map[4096];
  uint8_t result[80];  // last evaluation
};
static_assert(sizeof(WsBdxRecord) == 4224);
static_assert(offsetof(WsBdxRecord, map) == 48);

// The widescreen debug record (gpu_ws_get_debug): configuration, the frame's
// decision and margins, the camera view, scene evidence, automatic UI, the
// aspect cone and angle statistics, and the backdrop-stretch evaluation.
struct WidescreenDebugInfo {
  int32_t configured;
  int32_t active;
  int32_t game_mode;
  int32_t present_native_43;
  int32_t x_margin;
  int32_t activation_margin;
  int32_t xnum;
  int32_t xden;
  int32_t mode;
  int32_t nw_extra;
  int32_t view_anchor;
  WsView view;
  uint64_t cur_frame;
  uint32_t bg2d_generations;
  uint32_t last_tag_frame;
  uint32_t last_3d_frame;
  uint32_t gte_verts;
  uint32_t last_world3d_frame;
  uint32_t ovh_prims;
  uint32_t last_ovh_frame;
  int32_t auto_ui_configured;
  int32_t auto_ui_in_place;
  int32_t auto_ui_dense;
  int32_t auto_ui_ot_rank;
  uint64_t auto_ui_candidates;
  uint64_t auto_ui_transforms;
  uint64_t aspect_cone[8];  // calls, identity_43, vanilla_keep, visible_keep, guard_keep, hysteresis_keep,
                            // outside_reject, queue_reject
  uint32_t aspect_cone_queue_highwater[3];
  uint64_t angle_calls;
  uint64_t angle_identity_43;
  uint32_t angle_max_vanilla;
  uint32_t angle_max_widened;
  int32_t backdrop_veto;
  uint32_t backdrop_eval_frame;
  uint32_t backdrop_rects;
  uint32_t backdrop_last_short;
  int32_t backdrop_full;
  int32_t backdrop_short;
  int32_t backdrop_x_min;
  int32_t backdrop_x_max;
  int32_t backdrop_reveal;
  uint32_t backdrop_canon_pct;
  uint32_t backdrop_left_pct;
  uint32_t backdrop_right_pct;
  uint64_t backdrop_evaluations;
  uint64_t backdrop_short_frames;
};

// Counters of the HUD-anchor and background tag tables.
struct WsTagStats {
  uint64_t tag_calls;
  uint64_t tag_rejected;
  uint64_t hit;
  uint64_t stale;
  uint64_t guard_mismatch;
  uint32_t last_tag_frame;
  uint32_t last_hit_frame;
};

// The OpenGL renderer's projected-triangle calls as the native-wide redraw
// reaches them: whether projected triangles can be drawn now, and one
// triangle of three projected vertices (X, Y, W, U, V, R, G, B each) with
// texture page bits, CLUT x and y, raw-texture flag, semi-transparency mode
// (-1 none) and the texture-correction switch.
struct GpuWsProjectiveOps {
  int (*supported)(void);
  void (*draw)(const double* v0, const double* v1, const double* v2, int page, int clut_x, int clut_y, int raw,
               int semi, int correction);
};

extern "C" {

// Replaces the projected-triangle calls (null: none, the redraw is not
// supported).
void gpu_ws_set_projective_ops(const GpuWsProjectiveOps* ops);
// Host background arena base (29 bits).
uint32_t gpu_ws_bg2d_host_arena_base(void);

// ---- Packet tags and primitive roles ----
// The content hash of command words (the packet content guard).
uint64_t ws_content_hash(const uint32_t* words, int count);
// The command words of a packet whose first command word is at address (at
// most 12); 0 when they cannot be read as one draw command.
int ws_hud_command_words(uint32_t address, uint32_t* words, int* count);
// The content guard of the packet whose header word is at packet.
int ws_prepass_packet_guard(uint32_t packet, uint32_t* count, uint64_t* hash);
// Tagging by guest hooks and mods (packet = address of the header word).
void psx_ws_sprite_tag(CPUState* ctx);
void gpu_ws_tag_hud_prim(uint32_t packet, int anchor);
void gpu_ws_tag_background_prim(uint32_t packet);
void gpu_ws_tag_black_reveal_rect(uint32_t packet);
void gpu_ws_tag_repeat_rect(uint32_t packet, int period);
void gpu_ws_tag_screen_mask_quad(uint32_t packet);
float gpu_ws_tag_radial_screen_mask_quad(uint32_t packet, float scale);
int ws_tag_screen_packet(uint32_t packet, int anchor_x, int extent, int tile);
void gpu_ws_tag_screen_prim(uint32_t packet, int anchor_x);
void gpu_ws_tag_tiled_strip(uint32_t packet, int anchor_x, int extent, int tile);
void gpu_ws_tag_stretched_prim(uint32_t packet, int lo, int hi, int anchor_lo, int anchor_hi);
void gpu_ws_tag_hud_primitive(uint32_t packet, int sign);
void gpu_ws_tag_world_primitive(uint32_t packet, int world);
// Lookups for the command being decoded: the stretch range of its screen
// tag, the scale of its radial-mask tag.
int ws_screen_tag_stretch(int* lo, int* hi, int* anchor_lo, int* anchor_hi);
int ws_radial_tag_scale(float* scale);
int ws_hud_primitive_sign(void);
void ws_bg_phase_note(uint32_t opcode);
int gpu_ws_background_stretch_active(void);
int gpu_ws_background_requires_full_composite(void);
void gpu_ws_get_tag_stats(WsTagStats* hud, WsTagStats* background);
uint32_t psx_ws_dbg_gate_frame_snapshot(void);
int gpu_ws_display_width(void);
// Native-wide switches.
int gpu_ws_nw_flat_backdrop_enabled(void);
int gpu_ws_nw_backdrop_enabled(void);
int gpu_ws_nw_hud_corners(void);
int gpu_ws_nw_textured_edges(int* scale_percent);
void gpu_ws_set_nw_hud_tag_rects(int on);
int gpu_ws_nw_hud_tag_rects(void);
// The backdrop test's debug gate and the frame's command source range.
extern int g_dbg_mode;
extern uint32_t g_dbg_lo, g_dbg_hi;
extern uint16_t g_dbg_clut;
extern uint32_t g_dbg_match_n, g_dbg_match_tagged;
extern uint32_t g_bdg_src_lo, g_bdg_src_hi;
// What the last backdrop stretch did: applied, primitives stretched, the
// current and base widths, the wide width and the offset (all 0 while no
// stretch ran).
extern int g_bdg_applied, g_bdg_prims, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off;

// The widescreen debug record; a null out does nothing.
void gpu_ws_get_debug(WidescreenDebugInfo* out);
// Backdrops: the adaptive shift switch, the automatic hook's shifted value
// and its ring, and the ring as a JSON fragment; the local viewport's base x.
void gpu_ws_set_adaptive_backdrop_preload(int on);
int psx_ws_backdrop_value(int a, int add, int weight);
void psx_ws_backdrop_ring_note(uint32_t pc, int kind, int weight, int input, int result, int extra, int camera,
                               int count, uint32_t base, uint32_t display_list);
int psx_ws_backdrop_ring_json(char* buf, size_t size);
// The UI prepass as a JSON fragment: counters, dropped items and items.
int psx_ws_ui_groups_json(char* buf, size_t size);
int ws_disp_x(void);
extern int g_ws_bd_margin;       // -2 adaptive shift, 0 none
// Backdrop stretch phase threshold and mode (the switch and percentage are
// in enhance/widescreen.h).
extern int g_ws_bd_phase_thresh, g_ws_bd_phase_mode;
extern int g_ws_bd_from_interp;  // set by the interpreter before the backdrop value hook

// 2D background layer streaming (hooks of generated code).
void gpu_ws_bg2d_set_parent_links(int on);
void gpu_ws_bg2d_set_host_arena(uint32_t base, uint32_t size);
int psx_ws_bg2d_cols(int native);
int psx_ws_vorn4_bg_cols(int native);
int psx_ws_bg2d_startcol(int column, int mask);
int psx_ws_vorn4_bg_startcol(int column);
int psx_ws_bg2d_startx(int x);
int psx_ws_bg2d_stream_left(int x);
int psx_ws_vorn4_bg_startx(int x);
int psx_ws_vorn4_bg_stream_left(int x);
int psx_ws_bg2d_stream_right(int x);
int psx_ws_vorn4_bg_stream_right(int x);
int psx_ws_bg2d_undercap(int count, int cap);
int psx_ws_vorn4_bg_undercap(int count);
int psx_ws_vorn4_bg_bufbase(int x);
void psx_ws_vorn4_bg_stage_init(void);
void gpu_ws_bg2d_begin_view_layer(int layer, uint32_t packet, uint32_t independent_mask);
void gpu_ws_bg2d_end_view_layer(int layer, uint32_t packet);
int gpu_ws_bg2d_get_view(int layer, WsView* out);
int gpu_ws_bg2d_view_layer_record(int layer, uint32_t* start, uint32_t* end, uint32_t* frame);
void gpu_ws_vorn4_set_freshfix(int on);
int gpu_ws_vorn4_freshfix_get(void);
int gpu_ws_vorn4_refill_cols(void);
int gpu_ws_vorn4_validate(int* bad);

// Native-wide widths: twice the per-side offset while native-wide is shown
// (else 0), the present width, and the layout's present width and offset
// (1 when the split-screen local-viewport layout applies).
int ws_nw_extra(void);
int ws_nw_present_width(void);
int gpu_ws_local_viewport_present(int* present_width, int* offset);
// The mod API's name of the per-side offset.
int gpu_ws_configured_x_reveal(void);
// Local-viewport base x and present width (0 when the layout does not apply).
int gpu_ws_netplay_local_viewport_base_x(void);
int gpu_ws_netplay_local_viewport_width(void);
// Netplay split screen: on, and which half this machine shows (1 right).
void gpu_ws_set_netplay_local_viewport(int on, int slot);
// 1 while a vertical split screen is showing.
int ws_vertical_split_active(void);
// Native-wide projection correction and the vertices it corrected.
int gpu_ws_native_wide_projection_correction(uint64_t* vertices);
// View anchor addresses and fixed view bounds (no caller in the runtime).
void gpu_ws_set_view_anchor(uint32_t camera, uint32_t min_addr, uint32_t max_addr, uint32_t active);
void gpu_ws_set_view_bounds_override(int on, int min_x, int max_x);
int gpu_ws_view_bounds_override(int* min_x, int* max_x);
void psx_mod_set_native_wide_near_clip(void);

// Vertical split screen: active (both halves seen within 8 frames and the
// state gate unset or matching), and the debug view with the two ages.
int gpu_last_frame_vertical_split_screen(void);
void gpu_vertical_split_debug(int* active, int* left_age, int* right_age);
// Census records written so far, and the dump of frames first..last to a CSV
// file: rows written, 0 without a census, -1 when the file cannot be written.
uint64_t gpu_ws_census_seq(void);
int gpu_ws_census_dump(uint32_t first, uint32_t last, const char* path);

// The table of the real widescreen services.
extern const GpuWsOps gpu_ws_ops_real;
// Installs a table (null restores the real one).
void gpu_ws_set_ops(const GpuWsOps* ops);

// Switches the census of drawing commands; the ring is allocated on first
// use (an allocation failure leaves the census off).
void gpu_ws_census_set(int on);
// The ring (GPU_WS_CENSUS_RECORDS entries, record n at n & 0x1FFFFF) and the
// number of records written, or null when the census never ran.
const GpuWsCensusRecord* gpu_ws_census_ring(uint64_t* total);

extern WsBdxRecord ws_bdx;
// Frame of the last 3D drawing (gouraud polygons).
extern uint32_t ws_last_3d_stamp;
// Overhangs: untagged polygons reaching well beyond the 4:3 picture. A frame
// with four of them is an overhang frame; two in a row make it sustained.
extern int32_t ws_ovh_frame;  // -1 none
extern int32_t ws_ovh_count;
extern int32_t ws_ovh_prev;
extern uint32_t ws_last_ovh_stamp;
extern uint32_t ws_sust_ovh_stamp;
// Split-screen shared-UI copy being drawn (0 or 1), -1 outside.
extern int32_t ws_shared_ui_copy;
// 3D phase of the frame: frame the phase refers to, and whether 3D drawing began.
extern uint64_t s_bg_phase_frame;
extern int32_t s_bg_phase_over;

}  // extern "C"
