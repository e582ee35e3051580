// Stand-ins for widescreen until it is built.
//
// They behave as the runtime does with widescreen off (every frame is shown
// at 4:3, no wide surfaces, no tags).
#include "enhance/widescreen.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"

extern "C" {


void gpu_ws_begin_linked_list(void) {}
void gpu_ws_end_linked_list(void) {}
void gpu_ws_prepass_linked_list(uint32_t) {}
void gpu_ws_restore_linked_list_rank(uint32_t) {}
void gpu_ws_validate_linked_list_header(uint32_t, uint32_t) {}
void gpu_ws_validate_linked_list_node(uint32_t, uint32_t) {}
void gpu_set_gp0_linked_list_node(uint32_t, uint32_t) {}


int g_ws_bd_stretch_on = 1;
int g_ws_bd_stretch_pct = 0;

uint32_t ws_bg2d_host_packet(void) { return 0; }
void split_trace_note_draw_area(void) {}
void ws_auto_ui_transform_part(int*, int*, int) {}
void ws_auto_ui_transform_quad(int*, int*) {}
int ws_auto_ui_transform_rect(int*, int*, int*, int*) { return 0; }
void ws_screen_transform_quad(int*, int*) {}
void ws_nw_backdrop_stretch_quad(int*, int*) {}
void ws_nw_hud_shift_vertices(int*, int) {}
int ws_nw_radial_mask_transform(int*, int*) { return 0; }
void ws_expand_fullscreen_rect(int*, int*, int*, int*) {}
int ws_sprt_fixed_transform(int*, int*, int, int*) { return 0; }
int ws_nw_hud_shift(int, int) { return 0; }
int draw_area_wide_x_margin(void) { return 0; }
int native_wide_projective_draw(void) { return 0; }

// No host background, no camera view, no split screen, no tags.
void ws_view_packet(WsView*) {}
int ws_auto_ui_item(void) { return 0; }
void prim_sx_extent(uint32_t, int* xmin, int* xmax) { *xmin = *xmax = 0; }
void ws_bdx_rect(int, int, int, int) {}
void ws_bdx_evaluate(void) {}
int ws_axis_aligned_quad(const int* x, const int* y) {
  return x[2] == x[0] && x[3] == x[1] && y[1] == y[0] && y[3] == y[2] ? 1 : 0;
}

WsUiPrepassItem ws_ui_prepass[WS_UI_PREPASS_MAX];
uint8_t ws_ui_prepass_nodes[WS_UI_PREPASS_NODES_MAX][WS_UI_PREPASS_NODE_BYTES];
int32_t ws_ui_prepass_count = 0;
int32_t ws_ui_prepass_node_count = 0;
int32_t ws_ui_prepass_rank = 0;
int32_t ws_auto_ui_dense = 0;




}  // extern "C"

// Widescreen setters: with widescreen not built, start-up's description and
// the mods' predicates and switches change nothing.
#include "enhance/ws_settings.h"

extern "C" {

}  // extern "C"
