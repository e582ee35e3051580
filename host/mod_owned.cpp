/*
 * Holds what plug-ins choose during activation and carries it into the live host settings. The
 * working order is the audio sink opt-in, mod_owned_reset, the activation, then
 * mod_owned_apply_after_activation. The g_mod_load_ values are requests that stay at -1 until a
 * setter writes them; the g_turbo_ values are what the last step turns them into. State owned by
 * other modules is reset through the function table g_startup_services.
 */
#include "host/mod_owned.h"

#include <cstdio>

#include "host/host_settings.h"
#include "host/startup_services.h"
#include "host/startup_state.h"

// The initial values from here to g_frame_interpolation_source match what mod_owned_reset writes,
// so a read before the first reset sees the same neutral state. Change both places together.
uint32_t g_direct_shortcut_allowed = 0;
PsxModRumble g_mod_rumble = {};
uint32_t g_p1_claimed_buttons = 0;
PsxModControllerPolicy g_mod_controller_policy = {nullptr, 1, 0};
int g_mod_load_wall_multiplier = -1;
int g_mod_load_release_frames = -1;
int g_mod_disc_speed_divisor = -1;
int g_mod_disc_instant_rate = -1;
int g_turbo_load_wall_multiplier = 0;
int g_turbo_load_release_frames = 6;
uint8_t g_mod_native_vblank_rate = 0;
int g_mod_texfilter = -1;
uint8_t g_ws_adaptive_view = 0;
int g_ws_adaptive_max_num = 16;
int g_ws_adaptive_max_den = 9;
int g_frame_interpolation_blend = 0;
int g_frame_interpolation_source = 0;

namespace {

// Outlives mod_owned_reset, which reads it without clearing it. A changed opt-in reaches
// g_turbo_audio_sink_enabled at the next reset.
int s_turbo_audio_sink_opt_in = 0;

}  // namespace

void mod_owned_set_turbo_audio_sink_opt_in(int on) { s_turbo_audio_sink_opt_in = on != 0; }

void mod_owned_reset(void) {
  const StartupServices& svc = g_startup_services;
  g_mod_controller_mode_override = -1;
  svc.mod_controller_source_reset();
  svc.mod_pad_transform_reset();
  g_direct_shortcut_allowed = 0;
  g_mod_rumble = PsxModRumble{};
  g_p1_claimed_buttons = 0;
  svc.psx_rewind_set_title_blocked(0);
  svc.savestate_set_title_blocked(0);
  g_mod_controller_policy = PsxModControllerPolicy{nullptr, 1, 0};
  g_mod_load_wall_multiplier = -1;
  g_mod_load_release_frames = -1;
  g_mod_disc_speed_divisor = -1;
  g_mod_disc_instant_rate = -1;
  g_turbo_audio_sink_enabled = s_turbo_audio_sink_opt_in;
  g_turbo_load_wall_multiplier = 0;
  g_turbo_load_release_frames = 6;
  g_turbo_loads_enabled = 0;
  svc.psx_mod_internal_resolution_reset();
  svc.psx_video_timing_force_ntsc(-1);
  svc.psx_local_mouse_clear();
  g_mod_native_vblank_rate = 0;
  g_mod_texfilter = -1;
  // psx_mod_set_texture_filter hands a mod's filter to the renderer at once, so clearing
  // g_mod_texfilter alone would leave that filter in use.
  svc.gr_set_texture_filter(g_video_texfilter);
  g_ws_adaptive_view = 0;
  g_ws_adaptive_max_num = 16;
  g_ws_adaptive_max_den = 9;
  svc.gpu_ws_set_auto_ui_proportional(g_ws_auto_ui_proportional_cfg ? 1 : 0);
  svc.psx_mod_set_world_scene_predicate(nullptr);
  svc.gpu_ws_set_native_scene_predicate(nullptr);
  svc.psx_mod_set_native_wide_projection_correction(0);
  svc.psx_mod_set_retained_scene_predicate(nullptr);
  svc.psx_mod_set_adaptive_backdrop_preload(0);
  // A resolver or batching left by an earlier activation must not serve the
  // banks of the next one.
  svc.psx_mod_set_texture_bank_resolver(nullptr);
  svc.psx_mod_set_texture_bank_batching(0);
  svc.psx_mod_set_draw_distance_clamp(0);
  svc.psx_mod_set_guest_cycle_scale_gate(0);
  g_bezel_path.clear();
  g_frame_interpolation_blend = 0;
  g_frame_interpolation_source = 0;
  svc.psx_pgxp_session_reset();
  svc.render_pass_reset_session();
  svc.gpu_ws_set_local_view_only(0);
}

void mod_owned_apply_after_activation(int* p1_pad_mode) {
  // 0 is a real request (uncapped), so only the negative neutral value means none. The setter
  // stores both load values together, so the release frames are set whenever this test passes.
  if (g_mod_load_wall_multiplier >= 0) {
    g_turbo_loads_enabled = 1;
    g_turbo_load_wall_multiplier = g_mod_load_wall_multiplier;
    g_turbo_load_release_frames = g_mod_load_release_frames;
    if (g_mod_load_wall_multiplier >= 2) g_turbo_audio_sink_enabled = 1;
    if (g_mod_load_wall_multiplier == 0) {
      std::printf("velkarion: mod selected uncapped load acceleration (%d release frames)\n",
                  g_mod_load_release_frames);
    } else {
      std::printf("velkarion: mod selected %dx load acceleration (%d release frames)\n", g_mod_load_wall_multiplier,
                  g_mod_load_release_frames);
    }
  }
  // A null p1_pad_mode skips the override only; the load acceleration above has already been
  // applied.
  if (g_mod_controller_mode_override >= 0 && p1_pad_mode != nullptr) {
    *p1_pad_mode = g_mod_controller_mode_override;
  }
}
