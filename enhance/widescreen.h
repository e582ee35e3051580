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

}  // extern "C"
