// Stand-ins for precision geometry and widescreen until they are built.
//
// They behave as the runtime does with both features off: precise tracking is
// never active, no precise value exists, and every frame is shown at 4:3.
#include "enhance/pgxp.h"
#include "enhance/widescreen.h"

extern "C" {

int pgxp_set_enabled(int) { return 0; }
int pgxp_active(void) { return 0; }
int pgxp_projection_tracking(void) { return 0; }
int pgxp_position_fallback(void) { return 0; }
int pgxp_preserve_projection(void) { return 0; }
int pgxp_culling(void) { return 0; }
void pgxp_checkpoint_begin(void) {}
int pgxp_checkpoint_rollback(void) { return 0; }
int pgxp_suppress_begin(void) { return 0; }
void pgxp_suppress_end(void) {}
void pgxp_invalidate_all(void) {}
void pgxp_invalidate_word(uint32_t) {}
int pgxp_get_gte_sxy_checked(uint32_t, uint32_t, int, int32_t*, int32_t*) { return 0; }
int pgxp_gte_mvmva(const GteMvmvaRecord*) { return 0; }
int pgxp_gte_nclip_precise(uint32_t, uint32_t, uint32_t, int64_t*) { return 0; }
void pgxp_gte_op_end(uint32_t) {}
void pgxp_gte_push_sxy(int32_t, int32_t, uint16_t, uint32_t) {}
void pgxp_gte_reg_written(uint32_t, uint32_t) {}
void pgxp_gte_set_projection(const PGXPProjection*) {}
int pgxp_load_precise_word(uint32_t, uint32_t, int32_t*, int32_t*, uint16_t*) { return 0; }
void pgxp_note_nclip(int, int) {}
int pgxp_ppp_accept(int32_t, int32_t, uint32_t) { return 0; }
int pgxp_project_precise(int64_t, int64_t, int64_t, int, int, int, uint16_t, uint32_t, int32_t,
                         int32_t, int64_t, int64_t, int32_t*, int32_t*) {
  return 0;
}
void pgxp_store_gte_reg(uint32_t, uint32_t) {}

int gpu_pgxp_rederive_enable(void) { return 0; }
int gpu_ws_precise_nclip_enabled(void) { return 0; }
int gpu_ws_present_native_43(void) { return 1; }
void psx_ws_note_gte_project(uint32_t) {}

void psx_pgxp_load(CPUState*, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_store(CPUState*, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_alu(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_muldiv(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_cop2(CPUState*, uint32_t, uint32_t, uint32_t) {}

// Widescreen off: no site is configured and the margin is 0.
int psx_ws_is_cull_bias_site(uint32_t) { return 0; }
int psx_ws_is_cull_bias_lower_site(uint32_t) { return 0; }
int psx_ws_is_cull_slti_site(uint32_t) { return 0; }
int psx_ws_is_cull_slti_lower_site(uint32_t) { return 0; }
int psx_ws_is_cull_negsub_site(uint32_t) { return 0; }
int psx_ws_is_cull_vxrange_site(uint32_t) { return 0; }
int psx_ws_is_cull_depth_site(uint32_t) { return 0; }
int psx_ws_is_cull_range_site(uint32_t) { return 0; }
int psx_ws_is_cull_plane_nx_site(uint32_t) { return 0; }
int psx_ws_is_cull_xclip_load_site(uint32_t) { return 0; }
int psx_ws_is_cull_bltz_site(uint32_t) { return 0; }
int psx_ws_is_cull_bgez_site(uint32_t) { return 0; }
int psx_ws_is_cull_branch_keep_site(uint32_t) { return 0; }
int psx_ws_is_cull_clip_edge_x_load_site(uint32_t) { return 0; }
int psx_ws_is_local_viewport_width_site(uint32_t) { return 0; }
int psx_ws_is_backdrop_site(uint32_t) { return 0; }
int psx_ws_is_signed_x_bound_site(uint32_t, uint32_t) { return 0; }
int psx_ws_angle_site(uint32_t, uint32_t, int*) { return 0; }
int psx_ws_aspect_cone_site(CPUState*, uint32_t, uint32_t, int, int*) { return 0; }
int psx_ws_auto_cull_on(void) { return 0; }
int psx_ws_is_cull_w_imm(int) { return 0; }
int psx_ws_backdrop_preload(void) { return 0; }
int psx_ws_backdrop_x(int value) { return value; }
int psx_ws_clip_edge_width(void) { return 0; }
int psx_ws_clip_edge_x(int v, int) { return v; }
int psx_ws_cull_bltz(int v) { return v < 0; }
int psx_ws_cull_bgez(int v) { return v >= 0; }
int psx_ws_cull_keep_site(uint32_t, uint32_t, int, int*) { return 0; }
int psx_ws_cull_scale_site(uint32_t, uint32_t, int, int, int*) { return 0; }
int psx_ws_cull_slti(int v, int imm) { return v < imm; }
int psx_ws_cull_slti_lower(int v, int imm16) { return v < int16_t(imm16); }
int psx_ws_cull_sltiu(int v, unsigned imm) { return uint32_t(int16_t(v)) < imm; }
int psx_ws_cull_vxrange(unsigned v, int word) { return uint32_t(uint16_t(v)) < uint32_t(int16_t(word)); }
int psx_ws_depth_bound(int imm) { return imm; }
int psx_ws_local_viewport_width(int v) { return v; }
int psx_ws_masked_reject_site(uint32_t, uint32_t, int, int taken) { return taken; }
int psx_ws_nclip_branch(uint32_t, uint32_t, int, int taken) { return taken; }
int psx_ws_plane_nx(int v) { return v; }
int psx_ws_screen_x_bound(int v) { return v; }
int psx_ws_player_x_bound(int v) { return v; }
int psx_ws_x_margin(void) { return 0; }
unsigned psx_ws_activation_margin(void) { return 0; }
int psx_ws_xclip_bound(int v) { return v; }

}  // extern "C"
