// Widescreen: the services the guest execution core uses.
#pragma once

#include <cstdint>

extern "C" {

// Re-derives whether precise vertex tracking is on; returns whether it is active.
int gpu_pgxp_rederive_enable(void);
// 1 when the precise NCLIP sign is wanted for the current widescreen mode.
int gpu_ws_precise_nclip_enabled(void);
// 1 when the current frame is shown at 4:3.
int gpu_ws_present_native_43(void);
// Counts GTE projections (1 or 3 vertices) for the frame classifier.
void psx_ws_note_gte_project(uint32_t vertices);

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
