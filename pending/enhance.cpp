// Stand-ins for precision geometry, widescreen and HD texture replacement
// until they are built: widescreen off (4:3, no wide surfaces, no tags), no
// texture pack and no dumping.
#include "enhance/hd_textures.h"
#include "enhance/pgxp.h"
#include "enhance/widescreen.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"

extern "C" {

int ws_mode = 0;
int ws_xnum = 1;
int ws_xden = 1;
int ws_fb_base[4] = {0, 0, 0, 0};
int ws_fb_n = 0;
int ws_clear_reveal = 0;
int g_ws_bd_stretch_on = 1;
int g_ws_bd_stretch_pct = 0;

uint32_t ws_bg2d_host_packet(void) { return 0; }
int ws_tagged_world_primitive(void) { return 0; }
int gpu_ws_present_native_43(void) { return 0; }
int ws_local_viewport_layout(int*, int*, int*, int*) { return 0; }
void split_trace_note_draw_area(void) {}
// Widescreen off: no wide view and no wide target.
void ws_nw_sync_target(void) {
  gr_wide_set_view(0, 0, 0, 0);
  gr_wide_disable_target();
}
void ws_reset_scene_state(void) {}
void ws_pass_state_save(void) {}
void ws_pass_state_restore(int) {}
int psx_ws_prim_in_backdrop(void) { return 0; }
int ws_hud_sprt = 0;
uint32_t ws_last_3d_stamp = 0;
int ws_precise_nclip_cfg = 0;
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
int ws_tagged_anchor(int*) { return 0; }
int ws_screen_tag(int*, int*, int*) { return 0; }
int draw_area_wide_x_margin(void) { return 0; }
int ws_nw_configured_offset(void) { return 0; }
int native_wide_projective_draw(void) { return 0; }
int ws_disp_w(void) {
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  return info.width;
}

// Precise vertices: nothing is tracked.
void pgxp_invalidate_word(uint32_t) {}
int pgxp_get_precise_vertex(uint32_t, uint32_t, int, int, int*, int*, uint16_t*) { return 0; }
int pgxp_probe_precise_vertex(uint32_t, uint32_t, int, int) { return 0; }
void pgxp_note_triangle(int) {}
void pgxp_note_triangle_detail(int, const int*, const int*) {}
void pgxp_note_rect_bypass(int) {}
void pgxp_set_enabled(int) {}

int gpu_hd_textures_active(void) { return 0; }
int gpu_hd_textures_dump_enabled(void) { return 0; }
void gpu_hd_textures_begin_copy(int, int, int, int, int, int) {}
void gpu_hd_textures_end_copy(void) {}
void gpu_hd_textures_begin_upload(int, int, int, int) {}
void gpu_hd_textures_invalidate(int, int, int, int) {}
void gpu_hd_textures_observe_draw(int, int, int, const int*, uint32_t, int) {}
void gpu_hd_textures_set_vram(uint16_t*) {}
void gpu_hd_textures_track_upload(int, int, int, int, const uint16_t*) {}

}  // extern "C"
