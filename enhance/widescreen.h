// Widescreen: the services the guest execution core uses.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {

// Re-derives whether precise vertex tracking is on; returns whether it is active.
int gpu_pgxp_rederive_enable(void);
// 1 when the precise NCLIP sign is wanted for the current widescreen mode.
int gpu_ws_precise_nclip_enabled(void);
// 1 when the current frame is shown at 4:3.
int gpu_ws_present_native_43(void);
// Counts GTE projections (1 or 3 vertices) for the frame classifier.
void psx_ws_note_gte_project(uint32_t vertices);

// Widescreen site predicates and rewrites consulted by the interpreter (and
// by compiled code at configured sites). A predicate is 1 when the physical
// address of pc is a configured site of that kind; the rewrites return the
// value to use in the widened view.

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
// Resets the scene latches, stamps, counters, tag tables and FMV cache that
// the widescreen front keeps beside the GPU (GPU reset and snapshot restore).
void ws_reset_scene_state(void);
// Render-pass checkpoint of the widescreen presentation state: save, then
// restore in two phases (0: tables and values; 1: stamps, frame markers,
// counters, scene latch, backdrop block, scene hold and FMV cache again,
// after the wide target was re-derived).
void ws_pass_state_save(void);
void ws_pass_state_restore(int phase);
// The GP0 primitive being executed belongs to the game's backdrop.
int psx_ws_prim_in_backdrop(void);

// HUD sprite anchoring flag.
extern int ws_hud_sprt;
// Frame stamp of the last frame with 3D drawing (written by the GPU front).
extern uint32_t ws_last_3d_stamp;

// Vertex and rectangle transforms, applied in place.
void ws_auto_ui_transform_part(int* x, int* y, int n);
void ws_auto_ui_transform_quad(int* x, int* y);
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

}  // extern "C"
