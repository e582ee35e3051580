// The services of other subsystems that the host control API, the mod
// setters and the widescreen projection refresh call.
//
// Every call goes through one table of function pointers so that tests can
// observe the order and arguments of the calls: g_host_api_services starts
// as the real table, tests replace members with recording fakes and put
// k_host_api_services_real back when they are done.
#pragma once

#include <cstdint>

struct GpuDisplayInfo;

struct HostApiServices {
  // Geometry engine, widescreen and the game-start trace.
  void (*gte_set_display_aspect)(int width, int height);
  int (*gte_set_fov_scale)(int num, int den);
  void (*gte_geometry_correction_set)(int on);
  void (*gpu_ws_configure)(int num, int den, uint32_t hud_anchor_addr, int hud_sprite, int mode);
  int (*gpu_ws_local_view_only)(void);
  int (*gpu_last_frame_vertical_split_screen)(void);
  void (*gpu_ws_set_auto_ui_proportional)(int on);
  void (*gpu_get_display_info)(GpuDisplayInfo* out);
  int (*fntrace_is_game_started)(void);

  // GPU, renderer table and the renderers.
  void (*gr_set_texture_filter)(int mode);
  int (*gpu_set_screen_kind)(uint32_t kind);
  void (*gpu_texture_correction_set)(int on);
  int (*gpu_hd_textures_configure_async)(const char* root, int replacements, int dumps);
  void (*gpu_hd_textures_shutdown)(void);
  void (*gl_renderer_set_scanlines)(int on, float strength);
  void (*gl_renderer_set_crt)(int on, float mask, float bloom);
  void (*gl_renderer_set_display_aspect)(int num, int den);
  void (*gl_renderer_set_interpolation)(bool on, int blend, double host_hz, double rate_hz, double guest_hz);
  void (*vk_renderer_set_display_aspect)(int num, int den);

  // Video timing and mods.
  int (*psx_video_timing_force_ntsc)(int mode);
  int (*psx_mod_internal_resolution_request)(void);
  int (*psx_mod_netplay_savestates_supported)(void);

  // Save states and rewind.
  int (*psx_rewind_set_title_blocked)(int blocked);
  int (*savestate_set_title_blocked)(int blocked);
  int (*savestate_title_blocked)(void);
  int (*savestate_slot_exists)(int slot);
  int (*savestate_request_save)(int slot);
  int (*savestate_request_load)(int slot);

  // Netplay.
  int (*psx_netplay_active)(void);
  int (*psx_netplay_is_host)(void);
  int (*psx_netplay_is_resimulating)(void);
  int (*psx_netplay_local_port)(void);
  int (*psx_netplay_request_save)(int slot);
  int (*psx_netplay_request_load)(int slot);

  // Host modules.
  void (*host_osd_push)(const char* text, int32_t duration_ms);
  void (*psx_local_mouse_reset)(void);
  void (*savestate_input_guard_arm)(void);
  void (*host_quit_process)(const char* origin);  // does not return
};

// The table of the real services.
extern const HostApiServices k_host_api_services_real;
// The table in use.
extern HostApiServices g_host_api_services;
