// Stand-ins for widescreen until it is built.
//
// They behave as the runtime does with widescreen off (every frame is shown
// at 4:3, no wide surfaces, no tags).
#include "enhance/widescreen.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"

extern "C" {




int g_ws_bd_stretch_on = 1;
int g_ws_bd_stretch_pct = 0;

uint32_t ws_bg2d_host_packet(void) { return 0; }
void split_trace_note_draw_area(void) {}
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
void prim_sx_extent(uint32_t, int* xmin, int* xmax) { *xmin = *xmax = 0; }
void ws_bdx_rect(int, int, int, int) {}
void ws_bdx_evaluate(void) {}





}  // extern "C"

// Widescreen setters: with widescreen not built, start-up's description and
// the mods' predicates and switches change nothing.
#include "enhance/ws_settings.h"

extern "C" {

}  // extern "C"
