/*
 * Binds the host API to the GPU, renderer, netplay, save-state and on-screen message code through
 * one table of function pointers. The constant table lists the real functions, and the host API
 * calls through a writable copy of it, so changing an entry in the copy redirects those calls
 * without touching their callers.
 */
#include "host/host_api_services.h"

#include "core/gte.h"
#include "core/psx_video_timing.h"
#include "enhance/hd_textures.h"
#include "enhance/ws_settings.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_internal.h"
#include "host/host_events.h"
#include "host/host_osd.h"
#include "host/local_mouse_policy.h"
#include "host/shutdown.h"
#include "interp/fntrace.h"
#include "mods/mod_runtime.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_renderer.h"
#include "state/netplay.h"
#include "state/psx_rewind.h"
#include "state/savestate.h"

// The entries are matched to the fields of HostApiServices by position, so their order must follow
// the struct exactly. Two neighbours with the same signature could trade places without a compile
// error, and calls would then reach the wrong function. Add a new service at the same place in
// both.
const HostApiServices k_host_api_services_real = {
    gte_set_display_aspect,
    gte_set_fov_scale,
    gte_geometry_correction_set,
    gpu_ws_configure,
    gpu_ws_local_view_only,
    gpu_last_frame_vertical_split_screen,
    gpu_ws_set_auto_ui_proportional,
    gpu_get_display_info,
    fntrace_is_game_started,

    gr_set_texture_filter,
    gpu_set_screen_kind,
    gpu_texture_correction_set,
    gpu_hd_textures_configure_async,
    gpu_hd_textures_shutdown,
    gl_renderer_set_scanlines,
    gl_renderer_set_crt,
    gl_renderer_set_display_aspect,
    gl_renderer_set_interpolation,
    vk_renderer_set_display_aspect,

    psx_video_timing_force_ntsc,
    psx_mod_internal_resolution_request,
    psx_mod_netplay_savestates_supported,

    psx_rewind_set_title_blocked,
    savestate_set_title_blocked,
    savestate_title_blocked,
    savestate_slot_exists,
    savestate_request_save,
    savestate_request_load,

    psx_netplay_active,
    psx_netplay_is_host,
    psx_netplay_is_resimulating,
    psx_netplay_local_port,
    psx_netplay_request_save,
    psx_netplay_request_load,

    host_osd_push,
    psx_local_mouse_reset,
    savestate_input_guard_arm,
    host_quit_process,
};

// A full copy, so changes to it leave the constant table intact and assigning that table again
// restores every entry. It stands below the table because objects in one source file are
// initialised in order of definition.
HostApiServices g_host_api_services = k_host_api_services_real;
