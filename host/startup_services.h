// The services of other subsystems that start-up's settings transfers call.
//
// Every call goes through one table of function pointers so that the order
// and arguments of the calls can be observed: g_startup_services starts as
// the real table and tests replace members with recording fakes (and put
// k_startup_services_real back when they are done).
#pragma once

#include <cstdint>

#include "core/psx_cycle_scale.h"
#include "enhance/pgxp_session.h"
#include "enhance/ws_settings.h"
#include "host/sdl/sdl_adapter.h"
#include "interp/draw_distance.h"
#include "mods/mod_netplay.h"

// An aggregate of plain function pointers: no constructor, no default values, and no null check
// between caller and target. The real table fills it by position, so moving, adding or removing a
// member means the same change in that list. Plain pointers also mean that a fake has to be a free
// function, a static member or a lambda without captures, and that it records its calls in storage
// outside the table.
struct StartupServices {
  // Netplay description and mod runtime.
  void (*gpu_ws_set_local_viewport_width_sites)(const uint32_t* sites, int count);
  void (*gpu_ws_set_local_viewport_native_wide)(int on);
  // One address goes with a list of values; count is the length of values.
  void (*gpu_ws_set_local_viewport_state_gate)(uint32_t addr, const uint32_t* values, int count);
  void (*mod_runtime_set_netplay_content_negotiation)(bool on);
  // Hands data back to the caller, so a fake has to return a profile that outlives the call and
  // not the address of a local.
  const PSXModNetplayProfile* (*psx_mod_netplay_profile)(void);

  // Guest execution core and interpreter.
  void (*psx_precise_slice_init_from_env)(void);
  // Takes a single site, so a list of sites arrives as repeated calls; a fake that keeps just its
  // last argument loses the earlier ones.
  void (*psx_vsync_query_hle_add_event_horizon_site)(uint32_t site);
  void (*psx_vsync_query_hle_add_extra_event_horizon_site)(uint32_t site);
  // Five arguments of one type in a row: the compiler accepts them in the wrong order, so check
  // call sites against these names.
  void (*psx_vsync_query_hle_configure)(uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                                        uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr);
  void (*psx_guest_cycle_scale_set_gated)(int gated);
  void (*psx_guest_cycle_scale_ram_gate_clear)(void);
  void (*psx_guest_cycle_scale_set_ram_reader)(PsxGcsRamReader reader);
  // Adds one gate per call, each with its own address, size, mask and value; the clear member
  // above takes no argument and so cannot be aimed at a single gate.
  int (*psx_guest_cycle_scale_ram_gate_add)(uint32_t addr, uint32_t size, uint32_t mask, uint32_t value);
  uint32_t (*psx_guest_cycle_scale_set)(uint32_t scale);
  void (*psx_hle_scheduler_set_default)(int on);
  int (*psx_video_timing_force_ntsc)(int mode);
  void (*psx_mod_set_guest_cycle_scale_gate)(int open);
  void (*psx_mod_set_draw_distance_clamp)(int on);
  // One array of structures, unlike the parallel arrays of several widescreen members below, so
  // the fields of a site cannot get out of step.
  int (*psx_draw_distance_set_clamp_sites)(const PsxDrawDistanceClamp* sites, int count);
  void (*gte_ws_configure_dome_sites)(const uint32_t* sites, int count);

  // Configuration.
  double (*psx_projection_scale_load_config)(const char* path);

  // Widescreen description, in the order start-up hands it over.
  void (*gpu_ws_set_auto_ui_squash)(int on);
  void (*gpu_ws_set_auto_ui_in_place)(int on);
  void (*gpu_ws_set_auto_ui_proportional)(int on);
  void (*gpu_ws_set_full_2d)(int on);
  // Eight uint32_t arguments, with addresses, counts and strides mixed; a swapped pair still
  // compiles and shows up just in recorded arguments.
  void (*gpu_ws_bg2d_configure)(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr,
                                uint32_t layer_stride_addr, uint32_t ring_cols, uint32_t layer_count,
                                uint32_t layer_struct_stride, uint32_t packet_cap);
  void (*gpu_ws_set_gte_game_mode)(int on);
  void (*gpu_ws_set_precise_nclip)(int on);
  void (*gpu_ws_set_gameplay_state_gate)(uint32_t addr, const uint32_t* values, int count);
  void (*gpu_ws_set_nw_hud_corners)(int on);
  void (*gpu_ws_set_nw_left_hud_packet_range)(uint32_t lo, uint32_t hi);
  void (*gpu_ws_set_nw_backdrop)(int on);
  void (*gpu_ws_set_nw_flat_backdrop)(int on);
  void (*gpu_ws_set_nw_phase_backdrop)(int on);
  void (*gpu_ws_set_nw_textured_edges)(int on, int scale_percent);
  // The two arrays are parallel: entry i of expected belongs to entry i of addresses, and the
  // single count covers both, so they need at least that many entries each.
  void (*gpu_ws_set_signed_x_bound_sites)(const uint32_t* addresses, const uint32_t* expected, int count);
  void (*gpu_ws_set_clear_reveal)(int on);
  void (*gpu_ws_set_cull_guard_pixels)(int pixels);
  void (*gpu_ws_set_activation_guard_pixels)(int pixels);
  // Three independent lists, each followed by its own count; their lengths may differ.
  void (*gpu_ws_set_explicit_cull_sites)(const uint32_t* bias, int bias_count, const uint32_t* slti,
                                         int slti_count, const uint32_t* range, int range_count);
  void (*gpu_ws_set_slti_lower_cull_sites)(const uint32_t* sites, int count);
  void (*gpu_ws_set_bias_lower_cull_sites)(const uint32_t* sites, int count);
  void (*gpu_ws_set_negsub_cull_sites)(const uint32_t* sites, int count);
  void (*gpu_ws_set_vxrange_cull_sites)(const uint32_t* sites, int count);
  void (*gpu_ws_set_depth_cull_sites)(const uint32_t* sites, int count);
  void (*gpu_ws_set_plane_nx_sites)(const uint32_t* sites, int count);
  void (*gpu_ws_set_xclip_load_sites)(const uint32_t* sites, int count);
  void (*gpu_ws_set_branch_cull_sites)(const uint32_t* bltz, int bltz_count, const uint32_t* bgez,
                                       int bgez_count, const uint32_t* keep, int keep_count);
  // The last two arguments are both int, so a swapped count and width would compile, and the width
  // would then be taken as the length of sites.
  void (*gpu_ws_set_clip_edge_x_load_sites)(const uint32_t* sites, int count, int clip_edge_width);
  void (*gpu_ws_set_cull_keep_sites)(const uint32_t* addresses, const uint32_t* expected,
                                     const uint32_t* results, int count);
  void (*gpu_ws_set_masked_reject_sites)(const uint32_t* addresses, const uint32_t* expected,
                                         const uint32_t* reject_masks, int count);
  // Four parallel arrays under one count. The half extents are the signed ones among them, so they
  // need an int32_t array of their own.
  void (*gpu_ws_set_cull_scale_sites)(const uint32_t* addresses, const uint32_t* expected,
                                      const uint32_t* operands, const int32_t* half_extents, int count);
  void (*gpu_ws_set_angle_sites)(const uint32_t* addresses, const uint32_t* expected, int count);
  // The sites come as an array with a count, while values points to one structure and has no
  // count.
  void (*gpu_ws_set_aspect_cone)(const GpuWsAspectConeSite* sites, int count,
                                 const GpuWsAspectConeValues* values);
  void (*gpu_ws_set_auto_hooks)(int cull_hooks, int backdrop_hooks);
  // Separate width and height lists, each with its own count; both have the same type, so
  // exchanging the pairs would compile.
  void (*gpu_ws_set_cull_imms)(const uint32_t* width_imms, int width_count, const uint32_t* height_imms,
                               int height_count);
  void (*psx_ws_set_backdrop_sites)(const uint32_t* sites, int count);

  // Widescreen and mod switches of the mod-owned reset.
  void (*gpu_ws_set_local_view_only)(int on);
  void (*gpu_ws_set_native_scene_predicate)(PsxScenePredicate predicate);
  void (*psx_mod_set_world_scene_predicate)(PsxScenePredicate predicate);
  void (*psx_mod_set_native_wide_projection_correction)(int on);
  void (*psx_mod_set_retained_scene_predicate)(PsxScenePredicate predicate);
  void (*psx_mod_set_adaptive_backdrop_preload)(int on);
  // The argument is itself a callback: it receives a bank number and answers through the two int
  // pointers, not through a return value.
  void (*psx_mod_set_texture_bank_resolver)(void (*resolver)(uint32_t bank, int* width, int* height));
  void (*psx_mod_set_texture_bank_batching)(int on);
  // Takes nothing and returns a number, so a fake here feeds a value into start-up as well as
  // recording the call.
  int (*psx_mod_internal_resolution_request)(void);
  void (*psx_mod_internal_resolution_reset)(void);
  void (*psx_pgxp_session_reset)(void);
  // The settings are read-only to the callee but inputs is not const, so the callee may write to
  // it; a fake has to consider that structure as well as the returned result.
  PGXPSessionResult (*psx_pgxp_session_arm)(const PGXPSessionSettings* settings, PGXPSessionInputs* inputs);

  // Host modules.
  void (*mod_controller_source_reset)(void);
  void (*mod_pad_transform_reset)(void);
  void (*psx_local_mouse_clear)(void);
  void (*render_pass_reset_session)(void);
  void (*host_volume_set)(int volume);

  // Save states and rewind.
  int (*psx_rewind_set_title_blocked)(int blocked);
  int (*savestate_set_title_blocked)(int blocked);

  // Controller port.
  void (*sio_set_multitap_port)(int port, int on);
  void (*sio_set_multitap_analog)(int on);
  void (*sio_set_legacy_cfg)(int on);

  // GPU and renderer table.
  void (*gr_set_scale)(int scale);
  void (*gr_set_texture_filter)(int mode);
  int (*gpu_set_screen_kind)(uint32_t kind);

  // OpenGL and Vulkan renderers.
  int (*gl_renderer_set_texture_window_batching)(int on);
  int (*gl_renderer_set_wide_fast)(int on);
  int (*gl_renderer_set_pgxp_depth)(int on);
  void (*gl_renderer_set_fmv_chroma_smoothing)(int on);
  void (*gl_renderer_set_texture_lod)(int lod, int aniso);
  void (*gl_renderer_set_accurate_blending)(int on);
  void (*gl_renderer_set_pgxp_color_perspective)(int on);
  void (*gl_renderer_set_pgxp_seam)(int value);
  void (*gl_renderer_set_pgxp_depth_threshold)(float threshold);
  void (*gl_renderer_set_scanlines)(int on, float strength);
  void (*gl_renderer_set_crt)(int on, float mask, float bloom);
  // Each renderer has its own aspect member, so a fake placed in one does not see calls made
  // through the other. The ratio travels as two integers, numerator first.
  void (*gl_renderer_set_display_aspect)(int num, int den);
  void (*vk_renderer_set_display_aspect)(int num, int den);

  // SDL.
  int (*sdl_gamepad_button_from_string)(const char* name);
  sdl::DisplayID (*sdl_get_primary_display)(void);
  // Takes the identifier type that the member above returns. The result is a pointer, so a fake
  // should point at a mode with static lifetime.
  const sdl::DisplayMode* (*sdl_get_current_display_mode)(sdl::DisplayID display);
};

// The table of the real services.
extern const StartupServices k_startup_services_real;
// The table in use.
extern StartupServices g_startup_services;
