// The host settings: how the game description, the player's settings, the
// command line, the environment, the in-game menu and mods steer
// presentation, input, audio and pacing.
//
// They live in one record so that start-up (and tests) can put every one of
// them back to its initial value at once; each keeps its familiar global
// name as a reference to its member (`g_video_renderer` is
// `g_host_settings.video_renderer`). Start-up fills them in precedence
// order; afterwards only the host control setters and the mod-owned reset
// change them. Main thread only.
#pragma once

#include <cstdint>

// Each member's initializer is its one source of defaults: the global starts from it and
// host_settings_reset assigns a fresh HostSettings{} over it. A new setting therefore needs an
// initializer here, or the global would start from zeroed static storage with no stated default,
// and a reference below if it is to be reachable by a global name. The reset covers every member,
// including those filled from the environment and the "_set" flags, so whatever start-up derived
// has to be filled in again after it.
struct HostSettings {
  int video_renderer = 1;  // 0 software, 1 OpenGL, 2 Vulkan
  int video_scale = 1;     // internal render scale
  // Kept apart from video_scale, so the scale asked for is still known when the scale in use
  // differs from it.
  int video_requested_scale = 1;  // scale requested after clamping
  // The coding matches the wanted argument of psx_resolve_internal_scale_ss: there -1 takes the
  // display height, while 0 and 1 both give scale 1. With 240 reference lines and no
  // supersampling, 1080 gives 4.5, rounded up to scale 5.
  int video_internal_res = 0;     // target lines (0 none, 1 native, -1 display)
  int video_internal_res_env = 0;
  // The same 240 that psx_resolve_internal_scale_ss falls back to when its reference is not above
  // 0; change the two together, or an unset reference and the initial one give different scales.
  int video_ref_lines = 240;
  // 1000 is 1.0x and 1500 is 1.5x. The resolver limits its factor to 1000..4000, so a value
  // outside that range has no further effect there.
  int video_ss_milli = 1000;  // supersampling in thousandths
  int video_dynres = 0;
  // The marker has to be -1 because 0 is the initial value of video_dynres itself; with 0 as the
  // marker, an environment value of 0 could not be told from none.
  int video_dynres_env = -1;  // -1: not set by the environment
  int video_dynres_min = 720;
  int video_dynres_min_env = 0;
  int video_depth24_trailing_margin = 8;
  // Because 0 stands for automatic, it must not be used as a real width.
  int video_win_w = 0;  // initial window width, 0 automatic
  bool video_aa = true;
  int video_post_aa = 0;  // 0 off, 1 FXAA, 2 FXAA high quality
  int video_texfilter = 0;
  int video_fmv_filter = 0;
  int video_geometry_correction = 0;
  int video_perspective_texturing = 0;
  int video_pgxp_cpu_mode = 0;
  float video_pgxp_tolerance = 0.5f;
  // The tolerance cannot show by itself whether it was chosen, since a chosen 0.5 looks the same
  // as the initial 0.5; this separate flag carries that.
  int video_pgxp_tolerance_set = 0;
  int video_pgxp_position_fallback = 1;
  // Needed for the same reason as the tolerance flag: the fallback starts at 1, so finding a 1
  // there does not tell whether something chose it.
  int video_pgxp_position_fallback_set = 0;
  int video_pgxp_preserve_projection = 0;
  int video_pgxp_mod_only = 0;
  int video_pgxp_depth_buffer = 0;
  int video_pgxp_color_correction = 0;
  int video_pgxp_seam = 0;
  float video_pgxp_depth_threshold = 4096.0f;
  int video_fmv_chroma = 0;
  int video_texture_lod = 0;
  int video_aniso = 1;
  int video_accurate_blending = 1;
  int video_screen = 0;  // 0 raw, 1 crt, 2 composite, 3 trinitron
  bool video_scanlines = false;
  float video_scanline_strength = 0.5f;
  // The aspect is a pair of integers, which keeps 4:3 exact where 1.333 would not be. Change
  // numerator and denominator together: writing only 16 here would leave 16:3.
  int video_aspect_num = 4;
  int video_aspect_den = 3;
  // Not a plain on/off flag: -1 and 2 are also nonzero, so a bare truth test treats adaptive and
  // variable refresh as on, and a test for above 0 leaves adaptive out.
  int video_vsync = 1;  // 1 on, 0 off, -1 adaptive, 2 variable refresh
  double fov_scale = 1.0;
  int low_latency_input = 1;
  int render_thread = 0;
  int present_thread = 0;
  int frame_generation = 0;
  int frame_generation_method = 0;
  int present_thread_slots = 3;
  int render_thread_frames = 2;
  int frame_interpolation = 0;
  int frame_interpolation_fps = 0;
  // Both fullscreen kinds are nonzero, so a truth test separates windowed from fullscreen, but
  // desktop and exclusive need a comparison with the value.
  int fullscreen = 0;  // 0 windowed, 1 desktop, 2 exclusive
  // Samples per second; 44100 is the CD audio rate.
  int audio_freq = 44100;
  bool audio_spu_hq = false;
  int rewind_enabled = 0;
  int rewind_depth = 50;
  int rewind_interval = 15;
  int hotkey_pad_rewind = 1272;
  int hotkey_pad_save_state_menu = 2040;
  int hotkey_pad_fast_forward = 1528;
  int hotkey_pad_fast_forward_toggle = 0;
  int auto_skip_fmv = 0;
  int turbo_loads_enabled = 0;
  int turbo_audio_sink_enabled = 0;
  uint32_t fmv_skip_total_table = 0;
  uint32_t fmv_skip_movie_id = 0;
  uint32_t fmv_skip_end_total = 3;
  int fmv_skip_no_xa = 0;
  int fmv_skip_no_xa_hold = 4;
  int smooth_60fps = 0;
  int p1_keyboard_too = 0;
  bool gl_fbo_present = false;
  uint32_t ws_anchor_addr = 0;
  bool ws_hud_sprt = false;
  int ws_native_wide = 1;
  bool ws_auto_ui_proportional_cfg = false;
  int controller_anti_deadzone = 0;
};

// The single definition is in host_settings.cpp. Its initial values are all constants, so the
// record is ready before any dynamic initialization of other globals runs.
extern HostSettings g_host_settings;

// Puts every host setting back to its initial value.
void host_settings_reset(void);

// These references are inline, so every source file that includes this header shares one of each.
// They bind to members of an object with static storage, which needs no run-time initialization,
// so they can be used from the constructors of other globals. Writing through a name writes the
// record itself; copying one into a plain variable takes a snapshot that a later reset does not
// reach.
inline int& g_video_renderer = g_host_settings.video_renderer;
inline int& g_video_scale = g_host_settings.video_scale;
inline int& g_video_requested_scale = g_host_settings.video_requested_scale;
inline int& g_video_internal_res = g_host_settings.video_internal_res;
inline int& g_video_internal_res_env = g_host_settings.video_internal_res_env;
inline int& g_video_ref_lines = g_host_settings.video_ref_lines;
inline int& g_video_ss_milli = g_host_settings.video_ss_milli;
inline int& g_video_dynres = g_host_settings.video_dynres;
inline int& g_video_dynres_env = g_host_settings.video_dynres_env;
inline int& g_video_dynres_min = g_host_settings.video_dynres_min;
inline int& g_video_dynres_min_env = g_host_settings.video_dynres_min_env;
inline int& g_video_depth24_trailing_margin = g_host_settings.video_depth24_trailing_margin;
inline int& g_video_win_w = g_host_settings.video_win_w;
// A reference must have exactly its member's type: an int& cannot bind to this bool, so changing a
// member's type in the record means changing its line here too.
inline bool& g_video_aa = g_host_settings.video_aa;
inline int& g_video_post_aa = g_host_settings.video_post_aa;
inline int& g_video_texfilter = g_host_settings.video_texfilter;
inline int& g_video_fmv_filter = g_host_settings.video_fmv_filter;
inline int& g_video_geometry_correction = g_host_settings.video_geometry_correction;
inline int& g_video_perspective_texturing = g_host_settings.video_perspective_texturing;
inline int& g_video_pgxp_cpu_mode = g_host_settings.video_pgxp_cpu_mode;
inline float& g_video_pgxp_tolerance = g_host_settings.video_pgxp_tolerance;
inline int& g_video_pgxp_tolerance_set = g_host_settings.video_pgxp_tolerance_set;
inline int& g_video_pgxp_position_fallback = g_host_settings.video_pgxp_position_fallback;
inline int& g_video_pgxp_position_fallback_set = g_host_settings.video_pgxp_position_fallback_set;
inline int& g_video_pgxp_preserve_projection = g_host_settings.video_pgxp_preserve_projection;
inline int& g_video_pgxp_mod_only = g_host_settings.video_pgxp_mod_only;
inline int& g_video_pgxp_depth_buffer = g_host_settings.video_pgxp_depth_buffer;
inline int& g_video_pgxp_color_correction = g_host_settings.video_pgxp_color_correction;
inline int& g_video_pgxp_seam = g_host_settings.video_pgxp_seam;
inline float& g_video_pgxp_depth_threshold = g_host_settings.video_pgxp_depth_threshold;
inline int& g_video_fmv_chroma = g_host_settings.video_fmv_chroma;
inline int& g_video_texture_lod = g_host_settings.video_texture_lod;
inline int& g_video_aniso = g_host_settings.video_aniso;
inline int& g_video_accurate_blending = g_host_settings.video_accurate_blending;
inline int& g_video_screen = g_host_settings.video_screen;
inline bool& g_video_scanlines = g_host_settings.video_scanlines;
inline float& g_video_scanline_strength = g_host_settings.video_scanline_strength;
inline int& g_video_aspect_num = g_host_settings.video_aspect_num;
inline int& g_video_aspect_den = g_host_settings.video_aspect_den;
inline int& g_video_vsync = g_host_settings.video_vsync;
// This one is a double, unlike the float settings above; code that keeps it in a float loses
// precision.
inline double& g_fov_scale = g_host_settings.fov_scale;
inline int& g_low_latency_input = g_host_settings.low_latency_input;
inline int& g_render_thread = g_host_settings.render_thread;
inline int& g_present_thread = g_host_settings.present_thread;
inline int& g_frame_generation = g_host_settings.frame_generation;
inline int& g_frame_generation_method = g_host_settings.frame_generation_method;
inline int& g_present_thread_slots = g_host_settings.present_thread_slots;
inline int& g_render_thread_frames = g_host_settings.render_thread_frames;
inline int& g_frame_interpolation = g_host_settings.frame_interpolation;
inline int& g_frame_interpolation_fps = g_host_settings.frame_interpolation_fps;
inline int& g_fullscreen = g_host_settings.fullscreen;
inline int& g_audio_freq = g_host_settings.audio_freq;
inline bool& g_audio_spu_hq = g_host_settings.audio_spu_hq;
inline int& g_rewind_enabled = g_host_settings.rewind_enabled;
inline int& g_rewind_depth = g_host_settings.rewind_depth;
inline int& g_rewind_interval = g_host_settings.rewind_interval;
inline int& g_hotkey_pad_rewind = g_host_settings.hotkey_pad_rewind;
inline int& g_hotkey_pad_save_state_menu = g_host_settings.hotkey_pad_save_state_menu;
inline int& g_hotkey_pad_fast_forward = g_host_settings.hotkey_pad_fast_forward;
inline int& g_hotkey_pad_fast_forward_toggle = g_host_settings.hotkey_pad_fast_forward_toggle;
inline int& g_auto_skip_fmv = g_host_settings.auto_skip_fmv;
inline int& g_turbo_loads_enabled = g_host_settings.turbo_loads_enabled;
inline int& g_turbo_audio_sink_enabled = g_host_settings.turbo_audio_sink_enabled;
// The three fmv_skip values from here on are unsigned, so comparing them with a negative int
// converts that int to a large positive number.
inline uint32_t& g_fmv_skip_total_table = g_host_settings.fmv_skip_total_table;
inline uint32_t& g_fmv_skip_movie_id = g_host_settings.fmv_skip_movie_id;
inline uint32_t& g_fmv_skip_end_total = g_host_settings.fmv_skip_end_total;
inline int& g_fmv_skip_no_xa = g_host_settings.fmv_skip_no_xa;
inline int& g_fmv_skip_no_xa_hold = g_host_settings.fmv_skip_no_xa_hold;
inline int& g_smooth_60fps = g_host_settings.smooth_60fps;
inline int& g_p1_keyboard_too = g_host_settings.p1_keyboard_too;
inline bool& g_gl_fbo_present = g_host_settings.gl_fbo_present;
inline uint32_t& g_ws_anchor_addr = g_host_settings.ws_anchor_addr;
inline bool& g_ws_hud_sprt = g_host_settings.ws_hud_sprt;
inline int& g_ws_native_wide = g_host_settings.ws_native_wide;
inline bool& g_ws_auto_ui_proportional_cfg = g_host_settings.ws_auto_ui_proportional_cfg;
// The one reference without the g_ prefix, so a search for the g_ names does not find it.
inline int& controller_anti_deadzone = g_host_settings.controller_anti_deadzone;
