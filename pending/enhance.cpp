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
void gpu_ws_begin_linked_list(void) {}
void gpu_ws_end_linked_list(void) {}
void gpu_ws_prepass_linked_list(uint32_t) {}
void gpu_ws_restore_linked_list_rank(uint32_t) {}
void gpu_ws_validate_linked_list_header(uint32_t, uint32_t) {}
void gpu_ws_validate_linked_list_node(uint32_t, uint32_t) {}
void gpu_set_gp0_linked_list_node(uint32_t, uint32_t) {}

}  // extern "C"
