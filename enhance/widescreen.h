// Widescreen: the services the guest execution core and the GPU use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu_state.h"

extern "C" {

// Re-derives whether precise vertex tracking is on; returns whether it is active.
int gpu_pgxp_rederive_enable(void);
// 1 when the precise NCLIP sign is wanted for the current widescreen mode.
int gpu_ws_precise_nclip_enabled(void);
// 1 when the current frame is shown at 4:3.
int gpu_ws_present_native_43(void);
// The guest display width the widescreen layer draws for (the wide surface
// included); 0 when it draws nothing wide.
int gpu_ws_display_width(void);
// Native-wide widescreen is drawing this frame, and the extra guest width it
// adds to the display.
int ws_native_wide_active(void);
int ws_nw_extra(void);
// Counts GTE projections (1 or 3 vertices) for the frame classifier.
void psx_ws_note_gte_project(uint32_t vertices);

// Widescreen site predicates and rewrites consulted by the interpreter (and
// by compiled code at configured sites). A predicate is 1 when the physical
// address of pc is a configured site of that kind; the rewrites return the
// value to use in the widened view.

// Non-zero while any of the predicates and rewrites below, or the
// interpreter's scanners of interp/ws_interp.h, can answer otherwise than
// with widescreen off: a site list of theirs is not empty, the automatic cull
// verdicts or the backdrop preload are on, or a margin is not 0. The
// widescreen setters keep it, raising it before the state it covers takes
// effect. While it is 0 every predicate answers "no site", every rewrite
// returns its input and every verdict is the plain comparison, so the
// interpreter's decoded step skips the calls.
extern int g_psx_ws_interp_live;

int psx_ws_is_cull_bias_site(uint32_t pc);
int psx_ws_is_cull_bias_lower_site(uint32_t pc);
int psx_ws_is_cull_slti_site(uint32_t pc);
int psx_ws_is_cull_slti_lower_site(uint32_t pc);
int psx_ws_is_cull_negsub_site(uint32_t pc);
int psx_ws_is_cull_vxrange_site(uint32_t pc);
int psx_ws_is_cull_depth_site(uint32_t pc);
int psx_ws_is_cull_range_site(uint32_t pc);
int psx_ws_is_cull_plane_nx_site(uint32_t pc);
int psx_ws_is_cull_xclip_load_site(uint32_t pc);
int psx_ws_is_cull_bltz_site(uint32_t pc);
int psx_ws_is_cull_bgez_site(uint32_t pc);
int psx_ws_is_cull_branch_keep_site(uint32_t pc);
int psx_ws_is_cull_clip_edge_x_load_site(uint32_t pc);
int psx_ws_is_local_viewport_width_site(uint32_t pc);
int psx_ws_is_backdrop_site(uint32_t pc);
int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t word);
int psx_ws_angle_site(uint32_t pc, uint32_t word, int* out);
int psx_ws_aspect_cone_site(CPUState* ctx, uint32_t pc, uint32_t word, int cond, int* out);
int psx_ws_auto_cull_on(void);
int psx_ws_is_cull_w_imm(int imm);
int psx_ws_backdrop_preload(void);
int psx_ws_backdrop_x(int value);
int psx_ws_clip_edge_width(void);
int psx_ws_clip_edge_x(int v, int width);
int psx_ws_cull_bltz(int v);
int psx_ws_cull_bgez(int v);
int psx_ws_cull_keep_site(uint32_t pc, uint32_t word, int cond, int* out);
int psx_ws_cull_scale_site(uint32_t pc, uint32_t word, int rs, int rt, int* out);
int psx_ws_cull_slti(int v, int imm);
int psx_ws_cull_slti_lower(int v, int imm16);
int psx_ws_cull_sltiu(int v, unsigned imm);
int psx_ws_cull_vxrange(unsigned v, int word);
int psx_ws_depth_bound(int imm);
int psx_ws_local_viewport_width(int v);
int psx_ws_masked_reject_site(uint32_t pc, uint32_t word, int v, int taken);
int psx_ws_nclip_branch(uint32_t pc, uint32_t word, int v, int taken);
int psx_ws_plane_nx(int v);
int psx_ws_screen_x_bound(int v);
int psx_ws_player_x_bound(int v);
int psx_ws_x_margin(void);
unsigned psx_ws_activation_margin(void);
int psx_ws_xclip_bound(int v);
// The same family for native overlay libraries and compiled code.
int psx_ws_cull_keep_result(int vanilla, int keep);
int psx_ws_masked_reject(int v, int mask);
int psx_ws_cull_scale(int v, int half_extent);
int psx_ws_cull_lui_hi(int imm);
int psx_ws_cull_bltz_hi(int v);
// Automatic recognition over guest code around an instruction: the function
// compares with a screen width and a screen height immediate; the BLTZ at
// index i tests a screen x against the left edge.
int psx_ws_func_has_screen_cull(const uint32_t* words, int n);
int psx_ws_cull_bltz_at(const uint32_t* words, int n, int i);
// NCLIP branch sites of native-wide rendering and their rescue counter.
void psx_mod_set_native_wide_nclip_sites(const uint32_t* addresses, const uint32_t* words, int count);
void psx_mod_set_native_wide_nclip_previous_site(uint32_t address, uint32_t word);
uint64_t gpu_ws_native_wide_nclip_rescues(void);
// Angle widening (Q12 angles, 4096 a full turn) and the aspect cone: the
// widened angle with statistics, the pure formula, the cone decision (1
// reject) and containment, and the debug readers.
int psx_ws_angle_widen(int angle);
int psx_ws_widen_angle_q12(int angle, int margin);
int psx_ws_aspect_cone_result(uint32_t pc, int vanilla, uint32_t object, int x, int z, int y);
int psx_ws_aspect_cone_contains(int x, int z, int y, int fx, int fz, int fy, int threshold, int widening);
int gpu_ws_get_aspect_cone_site_debug(uint32_t addr, uint32_t* out);
void gpu_ws_get_angle_stats(uint64_t* calls, uint64_t* identity, uint32_t* max_vanilla, uint32_t* max_widened);
void gpu_ws_get_aspect_cone_stats(uint64_t* counters8, uint32_t* highwater3);
// The automatic backdrop hooks switch.
int gpu_ws_auto_backdrop_on(void);
// 0 off, 1 scaled, 2 native-wide.
extern int ws_mode;
// Picture squash ratio; equal when the picture is not squashed.
extern int ws_xnum;
extern int ws_xden;
// Up to four recorded display bases (GP1(05h) maintains them).
extern int ws_fb_base[4];
extern int ws_fb_n;
// Clear the wide margins when the display is switched off.
extern int ws_clear_reveal;
// Backdrop stretching in native-wide mode, and its factor in percent.
extern int g_ws_bd_stretch_on;
extern int g_ws_bd_stretch_pct;

// Non-zero (packet base) when the current command comes from a host-built
// background packet.
uint32_t ws_bg2d_host_packet(void);
// The current command is a tagged world primitive.
int ws_tagged_world_primitive(void);
// Non-zero with the local viewport's x and width when split-screen local
// viewports are active.
int ws_local_viewport_layout(int* x, int* width, int* y, int* height);
// Notes which half of the display the drawing area covers.
void split_trace_note_draw_area(void);
// Re-derives the wide-surface configuration and target.
void ws_nw_sync_target(void);
// The GP0 primitive being executed belongs to the game's backdrop.
int psx_ws_prim_in_backdrop(void);

// HUD sprite anchoring flag.
extern int ws_hud_sprt;

// Vertex and rectangle transforms, applied in place.
// Each returns 1 when it moved a vertex, 0 when it left them as they were.
// The GPU front brackets each drawing command: inside, the command's UI item
// is looked up once and handed to every transform (and shared-UI copy) of it.
void ws_auto_ui_command_begin(void);
void ws_auto_ui_command_end(void);
int ws_auto_ui_transform_part(int* x, int* y, int n);
int ws_auto_ui_transform_quad(int* x, int* y);
int ws_auto_ui_transform_rect(int* x, int* y, int* w, int* h);
void ws_screen_transform_quad(int* x, int* y);
void ws_nw_backdrop_stretch_quad(int* x, int* y);
void ws_nw_hud_shift_vertices(int* x, int n);
// Bit 0 set when it handled the quad.
int ws_nw_radial_mask_transform(int* x, int* y);
void ws_expand_fullscreen_rect(int* x, int* y, int* w, int* h);
// New width: 0 keeps the nominal size, negative drops.
int ws_sprt_fixed_transform(int* x, int* y, int size, int* h);
// Horizontal shift of a HUD element.
int ws_nw_hud_shift(int x, int width);
// Non-zero with the anchor x when the current command has a tagged anchor.
int ws_tagged_anchor(int* anchor);
// Non-zero with the anchor, repeat period and tile width of a screen tag.
int ws_screen_tag(int* anchor, int* period, int* tile_width);
// Native-wide extra width per side (0 unless native-wide and wider than 4:3).
int ws_nw_configured_offset(void);
// The wide margin of the current drawing area.
int draw_area_wide_x_margin(void);
// Non-zero when it re-projected and drew the current textured polygon itself.
int native_wide_projective_draw(void);
// Display width for widescreen.
int ws_disp_w(void);
// The precise-NCLIP configuration switch.
extern int ws_precise_nclip_cfg;

// The GPU linked list as the widescreen layer follows it: begin and end of a
// list (rank reset), the pre-scan from its start address, the rank put back
// after a restore, and the per-node checks made during the walk.
void gpu_ws_begin_linked_list(void);
void gpu_ws_end_linked_list(void);
void gpu_ws_prepass_linked_list(uint32_t address);
void gpu_ws_restore_linked_list_rank(uint32_t rank);
void gpu_ws_validate_linked_list_header(uint32_t node, uint32_t header);
void gpu_ws_validate_linked_list_node(uint32_t node, uint32_t words);
// Advances the rank by one for an empty node (words 0).
void gpu_set_gp0_linked_list_node(uint32_t node, uint32_t words);

// ---- What the GPU command front reads and calls ----

// A native-wide view: the visible x range, the horizontal shift and the pads
// left and right of the picture.
struct WsView {
  int32_t x0;
  int32_t x1;
  int32_t shift;
  int32_t pad_left;
  int32_t pad_right;
};

// One entry of the repeat-rect tag table: a rectangle packet whose copies
// are repeated into the wide margins every `period` pixels.
struct WsRepeatRectTag {
  uint32_t addr;    // the command's source address
  uint32_t frame;   // frame the tag was last confirmed in
  int32_t period;   // repeat period in pixels
  uint8_t valid;
  uint8_t words;    // command word count
  uint8_t reserved0[2];
  uint64_t hash;    // content hash of the command words
  uint8_t reserved1[8];
};
static_assert(sizeof(WsRepeatRectTag) == 32);
static_assert(offsetof(WsRepeatRectTag, valid) == 12);
static_assert(offsetof(WsRepeatRectTag, hash) == 16);

// One item of the UI prepass: the packet key it was found at and whether
// split-screen draws it once per half (the rest is the widescreen layer's).
struct WsUiPrepassItem {
  uint32_t key;
  uint8_t shared;
  uint8_t reserved[67];
};
static_assert(sizeof(WsUiPrepassItem) == 72);

// Table sizes.
constexpr unsigned WS_TAGS_BYTES = 229376;
constexpr unsigned WS_TAG_TABLE_BYTES = 131072;   // 32-byte entries, valid flag at byte 9
constexpr unsigned WS_TAG_ENTRY_BYTES = 32;
constexpr unsigned WS_TAG_VALID_AT = 9;
constexpr unsigned WS_RADIAL_TAGS = 128;          // 80-byte entries, valid flags at 9 and 49
constexpr unsigned WS_RADIAL_ENTRY_BYTES = 80;
constexpr unsigned WS_REPEAT_RECT_TAGS = 256;
constexpr unsigned WS_PRIMITIVE_ROLES_BYTES = 49152;
constexpr unsigned WS_UI_PREPASS_MAX = 2048;
constexpr unsigned WS_UI_PREPASS_NODES_MAX = 8192;
constexpr unsigned WS_UI_PREPASS_NODE_BYTES = 24;
constexpr unsigned WS_LOCAL_VIEWPORT_STATE_VALUES = 16;

// Host-built background: registered size (0 none) and its generation.
extern uint32_t g_bg2d_host_size;
extern uint32_t g_bg2d_host_generation;
// Camera view: guest addresses of the camera, minimum, maximum and active
// words (0 unconfigured).
extern uint32_t ws_view_camera_addr;
extern uint32_t ws_view_min_addr;
extern uint32_t ws_view_max_addr;
extern uint32_t ws_view_active_addr;
// Source range [lo, hi) of the left-HUD packets in native-wide mode.
extern uint32_t ws_nw_left_hud_packet_lo;
extern uint32_t ws_nw_left_hud_packet_hi;
// Split-screen local viewports: configured, and the guest word whose value
// (one of the listed values) says that split screen is showing.
extern int ws_local_viewport_cfg;
extern uint32_t ws_local_viewport_state_addr;
extern uint32_t ws_local_viewport_state_values[WS_LOCAL_VIEWPORT_STATE_VALUES];
extern int ws_local_viewport_state_value_count;

// The current native-wide view, and the same with a host-background packet
// or camera layer applied.
void ws_view_current(WsView* view);
void ws_view_packet(WsView* view);
// Non-zero with the anchor x when the current command has an explicit HUD anchor.
int ws_explicit_hud_anchor(int* anchor);
// Non-zero when the current command is a recognised automatic UI item.
int ws_auto_ui_item(void);
// Looks a packet up in a tag table: 1 found, -1 stale, -2 content changed,
// 0 absent; out receives the entry index when found.
int ws_hud_anchor_lookup_result(const void* table, uint32_t key, int words, uint32_t frame, int* out);
// Horizontal extent of the current primitive.
void prim_sx_extent(uint32_t opcode, int* xmin, int* xmax);
// The per-frame backdrop-extent record (ws_bdx, kept by the GPU front): fed
// with untagged textured rectangles and evaluated.
void ws_bdx_rect(int x0, int y0, int x1, int y1);
void ws_bdx_evaluate(void);
// The current command carries a widescreen tag.
int psx_ws_prim_is_tagged(void);
// The four vertices form an axis-aligned rectangle.
int ws_axis_aligned_quad(const int* x, const int* y);

// Scene tracking, tags, UI prepass and FMV cache: reset by a GPU reset and a
// snapshot restore, saved and restored by the render-pass checkpoint.
extern uint8_t ws_scene_latch[16];
extern uint32_t s_ws_scene_hold[4];
extern uint32_t ws_last_gte_stamp;
extern uint32_t ws_last_tag_stamp;
extern uint32_t ws_sust_world3d_stamp;
extern uint32_t ws_last_world3d_stamp;
extern int32_t ws_gte_frame;  // -1 none
extern int32_t ws_gte_prev_verts;
extern int32_t ws_gte_count;
extern uint8_t ws_tags[WS_TAGS_BYTES];
extern uint8_t ws_hud_anchor_tags[WS_TAG_TABLE_BYTES];
extern uint8_t ws_background_tags[WS_TAG_TABLE_BYTES];
extern uint8_t ws_reveal_clear_tags[WS_TAG_TABLE_BYTES];
extern uint8_t ws_screen_mask_tags[WS_TAG_TABLE_BYTES];
extern uint8_t ws_radial_screen_mask_tags[WS_RADIAL_TAGS * WS_RADIAL_ENTRY_BYTES];
extern WsRepeatRectTag ws_repeat_rect_tags[WS_REPEAT_RECT_TAGS];
extern uint8_t ws_primitive_roles[WS_PRIMITIVE_ROLES_BYTES];
extern int32_t ws_background_tags_used;
extern uint32_t ws_background_tag_frame;
extern WsUiPrepassItem ws_ui_prepass[WS_UI_PREPASS_MAX];
extern uint8_t ws_ui_prepass_nodes[WS_UI_PREPASS_NODES_MAX][WS_UI_PREPASS_NODE_BYTES];
extern int32_t ws_ui_prepass_count;
extern int32_t ws_ui_prepass_node_count;
extern int32_t ws_ui_prepass_rank;
extern int32_t ws_auto_ui_dense;
extern int32_t s_ws_fmv_frame_cache;  // -1 none
extern int32_t s_ws_fmv_cached;

}  // extern "C"

