/*
 * Defines the two tables through which start-up reaches the other subsystems: a constant one
 * holding the real functions and a writable one that the calls go through. The constant table is a
 * positional list, so its entries have to stand in exactly the order in which StartupServices
 * declares its members. The writable table starts as a copy, which lets a test swap single
 * pointers and later assign the constant table back. The functions are bound here by address,
 * which is why the subsystem headers are included here while users of the tables need just the
 * struct's header.
 */
#include "host/startup_services.h"

#include "config/projection_scale_config.h"
#include "core/gte.h"
#include "core/psx_video_timing.h"
#include "core/psx_vsync_query.h"
#include "core/scheduler.h"
#include "devices/sio.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "host/host_osd.h"
#include "host/local_mouse_policy.h"
#include "host/mod_controller_source.h"
#include "host/mod_pad_transform.h"
#include "interp/precise_slice.h"
#include "mods/mod_runtime.h"
#include "mods/mod_texture_banks.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_renderer.h"
#include "renderpass/render_pass.h"
#include "state/psx_rewind.h"
#include "state/savestate.h"

// Nothing but position ties an entry to its member. A function whose type does not fit the member
// stops the build, but two neighbours of the same type, such as gpu_ws_set_auto_ui_squash and
// gpu_ws_set_auto_ui_in_place, both void(int), can change places unnoticed. An entry dropped from
// the end would leave the last member null. A new service therefore goes to the same place in the
// struct and in this list.
const StartupServices k_startup_services_real = {
    gpu_ws_set_local_viewport_width_sites,
    gpu_ws_set_local_viewport_native_wide,
    gpu_ws_set_local_viewport_state_gate,
    VelkarionV4::mod_runtime_set_netplay_content_negotiation,
    psx_mod_netplay_profile,

    psx_precise_slice_init_from_env,
    psx_vsync_query_hle_add_event_horizon_site,
    psx_vsync_query_hle_add_extra_event_horizon_site,
    psx_vsync_query_hle_configure,
    psx_guest_cycle_scale_set_gated,
    psx_guest_cycle_scale_ram_gate_clear,
    psx_guest_cycle_scale_set_ram_reader,
    psx_guest_cycle_scale_ram_gate_add,
    psx_guest_cycle_scale_set,
    psx_hle_scheduler_set_default,
    psx_video_timing_force_ntsc,
    psx_mod_set_guest_cycle_scale_gate,
    psx_mod_set_draw_distance_clamp,
    psx_draw_distance_set_clamp_sites,
    gte_ws_configure_dome_sites,

    psx_projection_scale_load_config,

    gpu_ws_set_auto_ui_squash,
    gpu_ws_set_auto_ui_in_place,
    gpu_ws_set_auto_ui_proportional,
    gpu_ws_set_full_2d,
    gpu_ws_bg2d_configure,
    gpu_ws_set_gte_game_mode,
    gpu_ws_set_precise_nclip,
    gpu_ws_set_gameplay_state_gate,
    gpu_ws_set_nw_hud_corners,
    gpu_ws_set_nw_left_hud_packet_range,
    gpu_ws_set_nw_backdrop,
    gpu_ws_set_nw_flat_backdrop,
    gpu_ws_set_nw_phase_backdrop,
    gpu_ws_set_nw_textured_edges,
    gpu_ws_set_signed_x_bound_sites,
    gpu_ws_set_clear_reveal,
    gpu_ws_set_cull_guard_pixels,
    gpu_ws_set_activation_guard_pixels,
    gpu_ws_set_explicit_cull_sites,
    gpu_ws_set_slti_lower_cull_sites,
    gpu_ws_set_bias_lower_cull_sites,
    gpu_ws_set_negsub_cull_sites,
    gpu_ws_set_vxrange_cull_sites,
    gpu_ws_set_depth_cull_sites,
    gpu_ws_set_plane_nx_sites,
    gpu_ws_set_xclip_load_sites,
    gpu_ws_set_branch_cull_sites,
    gpu_ws_set_clip_edge_x_load_sites,
    gpu_ws_set_cull_keep_sites,
    gpu_ws_set_masked_reject_sites,
    gpu_ws_set_cull_scale_sites,
    gpu_ws_set_angle_sites,
    gpu_ws_set_aspect_cone,
    gpu_ws_set_auto_hooks,
    gpu_ws_set_cull_imms,
    psx_ws_set_backdrop_sites,

    gpu_ws_set_local_view_only,
    gpu_ws_set_native_scene_predicate,
    psx_mod_set_world_scene_predicate,
    psx_mod_set_native_wide_projection_correction,
    psx_mod_set_retained_scene_predicate,
    psx_mod_set_adaptive_backdrop_preload,
    psx_mod_set_texture_bank_resolver,
    psx_mod_set_texture_bank_batching,
    psx_mod_internal_resolution_request,
    psx_mod_internal_resolution_reset,
    psx_pgxp_session_reset,
    psx_pgxp_session_arm,

    mod_controller_source_reset,
    mod_pad_transform_reset,
    psx_local_mouse_clear,
    render_pass_reset_session,
    host_volume_set,

    psx_rewind_set_title_blocked,
    savestate_set_title_blocked,

    sio_set_multitap_port,
    sio_set_multitap_analog,
    sio_set_legacy_cfg,

    gr_set_scale,
    gr_set_texture_filter,
    gpu_set_screen_kind,

    gl_renderer_set_texture_window_batching,
    gl_renderer_set_wide_fast,
    gl_renderer_set_pgxp_depth,
    gl_renderer_set_fmv_chroma_smoothing,
    gl_renderer_set_texture_lod,
    gl_renderer_set_accurate_blending,
    gl_renderer_set_pgxp_color_perspective,
    gl_renderer_set_pgxp_seam,
    gl_renderer_set_pgxp_depth_threshold,
    gl_renderer_set_scanlines,
    gl_renderer_set_crt,
    gl_renderer_set_display_aspect,
    vk_renderer_set_display_aspect,

    sdl::GetGamepadButtonFromString,
    sdl::GetPrimaryDisplay,
    sdl::GetCurrentDisplayMode,
};

// A full copy and not a reference, so replacing a member here leaves the real table as it was. It
// stays below that table because objects of one translation unit are initialised in the order of
// their definitions, so the source is complete before it is copied.
StartupServices g_startup_services = k_startup_services_real;
