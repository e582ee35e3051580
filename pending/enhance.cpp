// Stand-ins for precision geometry and widescreen until they are built.
//
// They behave as the runtime does with these features off: precise tracking
// is never active and no precise value exists; widescreen is off (every frame
// is shown at 4:3, no wide surfaces, no tags).
#include "enhance/pgxp.h"
#include "enhance/widescreen.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"

extern "C" {

// The request is ignored and 0 comes back, so asking for precise tracking leaves pgxp_active at 0.
int pgxp_set_enabled(int) { return 0; }
int pgxp_active(void) { return 0; }
int pgxp_projection_tracking(void) { return 0; }
int pgxp_position_fallback(void) { return 0; }
int pgxp_preserve_projection(void) { return 0; }
int pgxp_culling(void) { return 0; }
// Begin saves nothing, so pgxp_checkpoint_rollback has nothing to restore and returns 0 whether or
// not a begin came before it.
void pgxp_checkpoint_begin(void) {}
int pgxp_checkpoint_rollback(void) { return 0; }
// No nesting depth is kept, so a begin without its end, or an end without its begin, changes
// nothing.
int pgxp_suppress_begin(void) { return 0; }
void pgxp_suppress_end(void) {}
void pgxp_invalidate_all(void) {}
void pgxp_invalidate_word(uint32_t) {}
// The result 0 comes with both output pointers unwritten. A caller must test the result first,
// since the variables behind them still hold whatever they held before the call.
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
// As with the other precise queries, 0 means that no output was written; the caller's own integer
// projection has to stand.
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


int ws_mode = 0;
// The pair 1 and 1 is a ratio that leaves a value unchanged: 320 * 1 / 1 is 320. Keep ws_xden
// nonzero, since a division by it would otherwise be undefined.
int ws_xnum = 1;
int ws_xden = 1;
int ws_fb_base[4] = {0, 0, 0, 0};
int ws_fb_n = 0;
int ws_clear_reveal = 0;
// This switch is 1 although the percentage below it is 0. Neither value has an effect on
// ws_nw_backdrop_stretch_quad, whose body is empty.
int g_ws_bd_stretch_on = 1;
int g_ws_bd_stretch_pct = 0;

uint32_t ws_bg2d_host_packet(void) { return 0; }
int ws_tagged_world_primitive(void) { return 0; }
int ws_local_viewport_layout(int*, int*, int*, int*) { return 0; }
void split_trace_note_draw_area(void) {}
// Widescreen off: no wide view and no wide target.
void ws_nw_sync_target(void) {
  // Unlike most of its neighbours this function does act: every call passes the renderer an
  // all-zero view and then disables the wide target.
  gr_wide_set_view(0, 0, 0, 0);
  gr_wide_disable_target();
}
int psx_ws_prim_in_backdrop(void) { return 0; }
int ws_hud_sprt = 0;
int ws_precise_nclip_cfg = 0;
// The transforms without a result would edit the caller's coordinates in place, so an empty body
// is the identity: the vertices keep their guest positions.
void ws_auto_ui_transform_part(int*, int*, int) {}
void ws_auto_ui_transform_quad(int*, int*) {}
// The 0 and the untouched rectangle belong together: nothing was transformed, and the four values
// are still the caller's.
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
  // The record has no initialiser, so its width is meaningful only after gpu_get_display_info has
  // filled it. The width is passed on as it is, even when it is 0; ws_nw_present_width is the
  // variant with a fallback.
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  return info.width;
}

// No host background, no camera view, no split screen, no tags.
uint32_t g_bg2d_host_size = 0;
uint32_t g_bg2d_host_generation = 0;
uint32_t ws_view_camera_addr = 0;
uint32_t ws_view_min_addr = 0;
uint32_t ws_view_max_addr = 0;
uint32_t ws_view_active_addr = 0;
uint32_t ws_nw_left_hud_packet_lo = 0;
uint32_t ws_nw_left_hud_packet_hi = 0;
int ws_local_viewport_cfg = 0;
uint32_t ws_local_viewport_state_addr = 0;
uint32_t ws_local_viewport_state_values[WS_LOCAL_VIEWPORT_STATE_VALUES] = {};
int ws_local_viewport_state_value_count = 0;
// All five members are overwritten with 0, and the pointer is not tested, so it must not be null.
void ws_view_current(WsView* view) { *view = WsView{0, 0, 0, 0, 0}; }
// In contrast to ws_view_current this writes nothing: the caller's view keeps its earlier
// contents, so it should be initialised before the call.
void ws_view_packet(WsView*) {}
int ws_explicit_hud_anchor(int*) { return 0; }
int ws_auto_ui_item(void) { return 0; }
int ws_hud_anchor_lookup_result(const void*, uint32_t, int, uint32_t, int*) { return 0; }
// Both ends are set to 0 so that the caller reads defined values, an extent of no width at x 0.
// Neither pointer may be null.
void prim_sx_extent(uint32_t, int* xmin, int* xmax) { *xmin = *xmax = 0; }
void ws_bdx_rect(int, int, int, int) {}
void ws_bdx_evaluate(void) {}
int psx_ws_prim_is_tagged(void) { return 0; }
int ws_axis_aligned_quad(const int* x, const int* y) {
  // The vertices are expected in strip order: 0 and 1 share one horizontal edge, 2 and 3 the
  // other. With x = {10, 50, 10, 50} and y = {20, 20, 80, 80} the result is 1. The same rectangle
  // listed around its outline, x = {10, 50, 50, 10}, gives 0 because x[2] is 50 and x[0] is 10.
  // Four equal points also pass, as no size is required.
  return x[2] == x[0] && x[3] == x[1] && y[1] == y[0] && y[3] == y[2] ? 1 : 0;
}

uint8_t ws_scene_latch[16] = {};
uint32_t s_ws_scene_hold[4] = {0, 1, 0, 0};
uint32_t ws_last_gte_stamp = 0;
uint32_t ws_last_tag_stamp = 0;
uint32_t ws_sust_world3d_stamp = 0;
uint32_t ws_last_world3d_stamp = 0;
// The start value -1 equals no frame number counted from 0, so frame 0 is not taken for one
// already seen.
int32_t ws_gte_frame = -1;
int32_t ws_gte_prev_verts = 0;
int32_t ws_gte_count = 0;
// The byte tables from here on need no initialiser: objects with static storage are zero-filled
// before any code runs.
uint8_t ws_tags[WS_TAGS_BYTES];
uint8_t ws_hud_anchor_tags[WS_TAG_TABLE_BYTES];
uint8_t ws_background_tags[WS_TAG_TABLE_BYTES];
uint8_t ws_reveal_clear_tags[WS_TAG_TABLE_BYTES];
uint8_t ws_screen_mask_tags[WS_TAG_TABLE_BYTES];
uint8_t ws_radial_screen_mask_tags[WS_RADIAL_TAGS * WS_RADIAL_ENTRY_BYTES];
WsRepeatRectTag ws_repeat_rect_tags[WS_REPEAT_RECT_TAGS];
uint8_t ws_primitive_roles[WS_PRIMITIVE_ROLES_BYTES];
int32_t ws_background_tags_used = 0;
uint32_t ws_background_tag_frame = 0;
WsUiPrepassItem ws_ui_prepass[WS_UI_PREPASS_MAX];
uint8_t ws_ui_prepass_nodes[WS_UI_PREPASS_NODES_MAX][WS_UI_PREPASS_NODE_BYTES];
int32_t ws_ui_prepass_count = 0;
int32_t ws_ui_prepass_node_count = 0;
int32_t ws_ui_prepass_rank = 0;
int32_t ws_auto_ui_dense = 0;
// As with ws_gte_frame, -1 matches no frame counted from 0, so the 0 in s_ws_fmv_cached does not
// pass for an answer already worked out for frame 0.
int32_t s_ws_fmv_frame_cache = -1;
int32_t s_ws_fmv_cached = 0;

int pgxp_get_precise_vertex(uint32_t, uint32_t, int, int, int*, int*, uint16_t*) { return 0; }
int pgxp_probe_precise_vertex(uint32_t, uint32_t, int, int) { return 0; }
void pgxp_note_triangle(int) {}
void pgxp_note_triangle_detail(int, const int*, const int*) {}
void pgxp_note_rect_bypass(int) {}

// These hooks receive the CPU state but neither read nor change it, so guest registers are the
// same with or without the call.
void psx_pgxp_load(CPUState*, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_store(CPUState*, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_alu(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_muldiv(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_cop2(CPUState*, uint32_t, uint32_t, uint32_t) {}

// Widescreen off: no site is configured and the margin is 0; the setters
// below configure nothing, so the interpreter's widescreen hooks stay off.
int g_psx_ws_interp_live = 0;
// The address is ignored and every query of this group answers 0, so no guest instruction is
// singled out for altered culling.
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
// The int pointer is left unwritten along with the result 0, so it must not be read after that
// answer.
int psx_ws_angle_site(uint32_t, uint32_t, int*) { return 0; }
int psx_ws_aspect_cone_site(CPUState*, uint32_t, uint32_t, int, int*) { return 0; }
int psx_ws_auto_cull_on(void) { return 0; }
int psx_ws_is_cull_w_imm(int) { return 0; }
int psx_ws_backdrop_preload(void) { return 0; }
int psx_ws_backdrop_x(int value) { return value; }
int psx_ws_clip_edge_width(void) { return 0; }
int psx_ws_clip_edge_x(int v, int) { return v; }
// The result is the plain signed test of the guest's branch: -1 gives 1, 0 gives 0.
// psx_ws_cull_bgez is its exact complement, so 0 gives 1 there.
int psx_ws_cull_bltz(int v) { return v < 0; }
int psx_ws_cull_bgez(int v) { return v >= 0; }
int psx_ws_cull_keep_site(uint32_t, uint32_t, int, int*) { return 0; }
int psx_ws_cull_scale_site(uint32_t, uint32_t, int, int, int*) { return 0; }
// The immediate is compared as a full int, so the caller must already have sign-extended it:
// 0xFFF0 passed raw would count as 65520, not -16.
int psx_ws_cull_slti(int v, int imm) { return v < imm; }
// Here the immediate may arrive as raw 16 bits, and the cast sign-extends it. For 0xFFF0 the bound
// is -16, so v = -20 gives 1 and v = 0 gives 0.
int psx_ws_cull_slti_lower(int v, int imm16) { return v < int16_t(imm16); }
// The value is cut to 16 bits, sign-extended and then compared unsigned, so one test rejects both
// sides of a range. With imm = 320, v = 100 gives 1, while v = -1 becomes 0xFFFFFFFF and gives 0.
int psx_ws_cull_sltiu(int v, unsigned imm) { return uint32_t(int16_t(v)) < imm; }
// The two sides are widened differently: v is zero-extended, word is sign-extended and then read
// as unsigned. With word = 320, v = 0xFFFF is 65535 and gives 0. With word = 0xFFFF the bound
// becomes 0xFFFFFFFF, so every 16-bit v gives 1.
int psx_ws_cull_vxrange(unsigned v, int word) { return uint32_t(uint16_t(v)) < uint32_t(int16_t(word)); }
int psx_ws_depth_bound(int imm) { return imm; }
int psx_ws_local_viewport_width(int v) { return v; }
// The decision already made by the guest comes back unchanged; it is not worked out again from the
// value.
int psx_ws_masked_reject_site(uint32_t, uint32_t, int, int taken) { return taken; }
int psx_ws_nclip_branch(uint32_t, uint32_t, int, int taken) { return taken; }
int psx_ws_plane_nx(int v) { return v; }
int psx_ws_screen_x_bound(int v) { return v; }
int psx_ws_player_x_bound(int v) { return v; }
int psx_ws_x_margin(void) { return 0; }
// The widescreen site hooks of the native overlay callback table: no margin,
// so every value and decision stays the guest's.
void psx_ws_sprite_tag(CPUState*) {}
int psx_ws_backdrop_value(int src, int, int) { return src; }
int psx_ws_cull_keep_result(int vanilla, int) { return vanilla; }
int psx_ws_aspect_cone_result(uint32_t, int vanilla, uint32_t, int, int, int) { return vanilla; }
int psx_ws_angle_widen(int angle) { return angle; }
// This form gets no ready decision, so it derives one from the value and reduces it to 0 or 1: -4
// gives 1, 0 gives 0.
int psx_ws_masked_reject(int value, int) { return value != 0 ? 1 : 0; }
int psx_ws_cull_scale(int value, int) { return value; }
unsigned psx_ws_activation_margin(void) { return 0; }
int psx_ws_xclip_bound(int v) { return v; }

}  // extern "C"

// Widescreen setters and the precise-geometry session: with widescreen and
// precise geometry not built, start-up's description, the mods' predicates
// and switches and the session's request change nothing, and the session
// decides every precise switch off.
#include "enhance/pgxp_session.h"
#include "enhance/ws_settings.h"

extern "C" {
// The setters keep neither the pointers nor the contents of the arrays, so the caller's site lists
// need not outlive the call.
void gpu_ws_set_local_viewport_width_sites(const uint32_t*, int) {}
void gpu_ws_set_local_viewport_native_wide(int) {}
void gpu_ws_set_local_viewport_state_gate(uint32_t, const uint32_t*, int) {}
void gpu_ws_set_auto_ui_squash(int) {}
void gpu_ws_set_auto_ui_in_place(int) {}
void gpu_ws_set_auto_ui_proportional(int) {}
void gpu_ws_set_full_2d(int) {}
void gpu_ws_bg2d_configure(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void gpu_ws_set_gte_game_mode(int) {}
void gpu_ws_set_precise_nclip(int) {}
void gpu_ws_set_gameplay_state_gate(uint32_t, const uint32_t*, int) {}
void gpu_ws_set_nw_hud_corners(int) {}
void gpu_ws_set_nw_left_hud_packet_range(uint32_t, uint32_t) {}
void gpu_ws_set_nw_backdrop(int) {}
void gpu_ws_set_nw_flat_backdrop(int) {}
void gpu_ws_set_nw_phase_backdrop(int) {}
void gpu_ws_set_nw_textured_edges(int, int) {}
void gpu_ws_set_signed_x_bound_sites(const uint32_t*, const uint32_t*, int) {}
void gpu_ws_set_clear_reveal(int) {}
void gpu_ws_set_cull_guard_pixels(int) {}
void gpu_ws_set_activation_guard_pixels(int) {}
void gpu_ws_set_explicit_cull_sites(const uint32_t*, int, const uint32_t*, int, const uint32_t*, int) {}
void gpu_ws_set_slti_lower_cull_sites(const uint32_t*, int) {}
void gpu_ws_set_bias_lower_cull_sites(const uint32_t*, int) {}
void gpu_ws_set_negsub_cull_sites(const uint32_t*, int) {}
void gpu_ws_set_vxrange_cull_sites(const uint32_t*, int) {}
void gpu_ws_set_depth_cull_sites(const uint32_t*, int) {}
void gpu_ws_set_plane_nx_sites(const uint32_t*, int) {}
void gpu_ws_set_xclip_load_sites(const uint32_t*, int) {}
void gpu_ws_set_branch_cull_sites(const uint32_t*, int, const uint32_t*, int, const uint32_t*, int) {}
void gpu_ws_set_clip_edge_x_load_sites(const uint32_t*, int, int) {}
void gpu_ws_set_cull_keep_sites(const uint32_t*, const uint32_t*, const uint32_t*, int) {}
void gpu_ws_set_masked_reject_sites(const uint32_t*, const uint32_t*, const uint32_t*, int) {}
void gpu_ws_set_cull_scale_sites(const uint32_t*, const uint32_t*, const uint32_t*, const int32_t*, int) {}
void gpu_ws_set_angle_sites(const uint32_t*, const uint32_t*, int) {}
void gpu_ws_set_aspect_cone(const GpuWsAspectConeSite*, int, const GpuWsAspectConeValues*) {}
void gpu_ws_set_auto_hooks(int, int) {}
void gpu_ws_set_cull_imms(const uint32_t*, int, const uint32_t*, int) {}
void psx_ws_set_backdrop_sites(const uint32_t*, int) {}
void gpu_ws_set_local_view_only(int) {}
// The predicate is neither stored nor called, so a null one makes no difference.
void gpu_ws_set_native_scene_predicate(PsxScenePredicate) {}
void psx_mod_set_world_scene_predicate(PsxScenePredicate) {}
void psx_mod_set_native_wide_projection_correction(int) {}
void psx_mod_set_retained_scene_predicate(PsxScenePredicate) {}

PGXPSessionResult psx_pgxp_session_arm(const PGXPSessionSettings* settings, PGXPSessionInputs* inputs) {
  // The inputs record is optional. When given, it is reset as a whole first, so nothing from an
  // earlier session survives in it.
  if (inputs != nullptr) {
    *inputs = PGXPSessionInputs{};
    // Null settings are allowed: the settings fields then keep the values of the reset, and the
    // environment fields below are still set.
    if (settings != nullptr) {
      // The comparison with 0 turns any nonzero setting into true, so a value of 2 is recorded
      // just like 1.
      inputs->settings_geometry_correction = settings->geometry_correction != 0;
      inputs->settings_perspective_texturing = settings->perspective_texturing != 0;
      inputs->settings_cpu_mode = settings->cpu_mode != 0;
      inputs->mod_only = settings->mod_only != 0;
      inputs->netplay_session = settings->netplay_session != 0;
    }
    // These fields have to follow the reset, which would overwrite them. The environment is not
    // read, and -1 stays distinct from both 0 and 1.
    inputs->env_geometry_correction = -1;
    inputs->env_perspective_texturing = -1;
    inputs->env_cpu_mode = -1;
    inputs->env_culling = -1;
  }
  // The result is the default one whatever the settings ask for; they affect only the inputs
  // record.
  return PGXPSessionResult{};
}
// Arming keeps no state between calls, so there is nothing to clear and the order of arm and reset
// does not matter.
void psx_pgxp_session_reset(void) {}
}  // extern "C"

// Widescreen is not configured: an empty debug record with an identity
// squash and no interface rank.
void gpu_ws_get_debug(GpuWsDebug* out) {
  *out = GpuWsDebug{};
  // Both halves of the ratio are set after the record is cleared. Left at 0, the denominator would
  // make a reader's division undefined.
  out->squash_num = 1;
  out->squash_den = 1;
  // With all bits set, the absence of a rank cannot be confused with rank 0.
  out->auto_ui_ot_rank = 0xFFFFFFFFu;
}

// Native-wide mode is off and netplay has no local viewport: the wide
// picture is the display itself.
int ws_nw_extra(void) { return 0; }
int ws_nw_present_width(void) {
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  // A display without a usable width, 0 or negative, counts as 320 pixels, so the result is always
  // positive: 640 stays 640, 0 becomes 320.
  return d.width > 0 ? d.width : 320;
}
int gpu_ws_netplay_local_viewport_width(void) { return 0; }
int gpu_ws_netplay_local_viewport_base_x(void) { return 0; }

// Precise geometry records nothing, so it keeps no trace sources.
void pgxp_set_trace_sources(const uint32_t*, const uint64_t*) {}

// Without the widescreen layer nothing is drawn wide.
extern "C" int gpu_ws_display_width(void) { return 0; }
// This agrees with ws_nw_extra, which adds no width. Code that needs the width actually shown gets
// it from ws_nw_present_width, as gpu_ws_display_width answers 0.
extern "C" int ws_native_wide_active(void) { return 0; }
