// Widescreen: the setters through which start-up hands the game's
// widescreen description to the widescreen layer, and the scene predicates
// and switches that mods set (and start-up resets).
//
// Site lists are guest addresses; each setter keeps at most its own limit
// and reduces addresses to their physical form. A null list or a count of 0
// or less empties the list.
#pragma once

#include <cstdint>

extern "C" {

// A scene predicate of the widescreen rules (null: none).
typedef int (*PsxScenePredicate)(void);

// Netplay split-screen local viewport: the guest width sites (at most 16),
// whether the split view uses the native-wide path, and the state gate (the
// guest word at addr must equal one of the values, at most 16).
void gpu_ws_set_local_viewport_width_sites(const uint32_t* sites, int count);
void gpu_ws_set_local_viewport_native_wide(int on);
void gpu_ws_set_local_viewport_state_gate(uint32_t addr, const uint32_t* values, int count);

// The automatic UI pre-pass: squash switch, anchoring in place and
// proportional HUD placement.
void gpu_ws_set_auto_ui_squash(int on);
void gpu_ws_set_auto_ui_in_place(int on);
void gpu_ws_set_auto_ui_proportional(int on);
void gpu_ws_set_full_2d(int on);
// The 2D background layer table: layer base, ring base, map-size address,
// layer-stride address, ring columns, layer count, layer record stride,
// packet cap.
void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr,
                           uint32_t layer_stride_addr, uint32_t ring_cols, uint32_t layer_count,
                           uint32_t layer_struct_stride, uint32_t packet_cap);
void gpu_ws_set_gte_game_mode(int on);
void gpu_ws_set_precise_nclip(int on);
// The gameplay-state gate (at most 16 values).
void gpu_ws_set_gameplay_state_gate(uint32_t addr, const uint32_t* values, int count);

// Native-wide presentation switches.
void gpu_ws_set_nw_hud_corners(int on);
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi);
void gpu_ws_set_nw_backdrop(int on);
void gpu_ws_set_nw_flat_backdrop(int on);
void gpu_ws_set_nw_phase_backdrop(int on);
void gpu_ws_set_nw_textured_edges(int on, int scale_percent);

// Culling sites and bounds.
void gpu_ws_set_signed_x_bound_sites(const uint32_t* addresses, const uint32_t* expected, int count);
void gpu_ws_set_clear_reveal(int on);
void gpu_ws_set_cull_guard_pixels(int pixels);
void gpu_ws_set_activation_guard_pixels(int pixels);
void gpu_ws_set_explicit_cull_sites(const uint32_t* bias_sites, int bias_count, const uint32_t* slti_sites,
                                    int slti_count, const uint32_t* range_sites, int range_count);
void gpu_ws_set_slti_lower_cull_sites(const uint32_t* sites, int count);
void gpu_ws_set_bias_lower_cull_sites(const uint32_t* sites, int count);
void gpu_ws_set_negsub_cull_sites(const uint32_t* sites, int count);
void gpu_ws_set_vxrange_cull_sites(const uint32_t* sites, int count);
void gpu_ws_set_depth_cull_sites(const uint32_t* sites, int count);
void gpu_ws_set_plane_nx_sites(const uint32_t* sites, int count);
void gpu_ws_set_xclip_load_sites(const uint32_t* sites, int count);
void gpu_ws_set_branch_cull_sites(const uint32_t* bltz_sites, int bltz_count, const uint32_t* bgez_sites,
                                  int bgez_count, const uint32_t* keep_sites, int keep_count);
void gpu_ws_set_clip_edge_x_load_sites(const uint32_t* sites, int count, int clip_edge_width);
void gpu_ws_set_cull_keep_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* results,
                                int count);
// The caller passes at most 256 entries.
void gpu_ws_set_masked_reject_sites(const uint32_t* addresses, const uint32_t* expected,
                                    const uint32_t* reject_masks, int count);
void gpu_ws_set_cull_scale_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* operands,
                                 const int32_t* half_extents, int count);
void gpu_ws_set_angle_sites(const uint32_t* addresses, const uint32_t* expected, int count);

// The aspect-cone culling test: one entry per compare site, and the values
// of the cone and its three object queues.
struct GpuWsAspectConeSite {
  uint32_t address;
  uint32_t expected;
  uint32_t cosine_threshold;
  uint32_t object_reg;
  uint32_t x_reg;
  uint32_t z_reg;
  uint32_t y_reg;
  uint32_t queue_guard;
};
struct GpuWsAspectConeValues {
  uint32_t forward_addr;
  uint32_t object_type_offset;
  uint32_t object_reg;
  uint32_t x_reg;
  uint32_t z_reg;
  uint32_t y_reg;
  uint32_t hysteresis_pixels;
  uint32_t queue_reserve;
  uint32_t queue_count_addrs[3];
  uint32_t queue_capacities[3];
  uint32_t queue_type_masks[3];
};
void gpu_ws_set_aspect_cone(const GpuWsAspectConeSite* sites, int count, const GpuWsAspectConeValues* values);

// The two automatic hook switches (cull hooks, backdrop hooks).
void gpu_ws_set_auto_hooks(int cull_hooks, int backdrop_hooks);
// The screen-width and screen-height immediates of the culling code (at
// most 8 each; a null list or a count of 0 or less leaves that list).
void gpu_ws_set_cull_imms(const uint32_t* width_imms, int width_count, const uint32_t* height_imms,
                          int height_count);
// The backdrop x sites (at most 16).
void psx_ws_set_backdrop_sites(const uint32_t* sites, int count);

// Switches and predicates that mods set; start-up resets them.
void gpu_ws_set_local_view_only(int on);
void gpu_ws_set_native_scene_predicate(PsxScenePredicate predicate);
void psx_mod_set_world_scene_predicate(PsxScenePredicate predicate);
void psx_mod_set_native_wide_projection_correction(int on);
void psx_mod_set_retained_scene_predicate(PsxScenePredicate predicate);

}  // extern "C"
