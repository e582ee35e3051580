// The mod setters and getters of the host settings and the diagnostic
// accessors. A setter answers 1 on acceptance and 0 on rejection; a
// rejection prints one "velkarion: mod rejected" line on standard error and
// changes nothing.
#include <algorithm>
#include <cstdio>

#include "host/debug_fmv_config.h"
#include "host/frame_services.h"
#include "host/host_api.h"
#include "host/host_api_services.h"
#include "host/host_frame.h"
#include "host/host_objects.h"
#include "host/host_settings.h"
#include "host/mod_owned.h"
#include "host/sdl/sdl_adapter.h"
#include "host/startup_state.h"
#include "host/window_setup.h"
#include "host/ws_projection.h"
#include "mods/mod_plugin_host.h"

namespace {

// An aspect a mod may choose: each term 1..99, never narrower than 4:3.
bool aspect_ok(uint32_t num, uint32_t den) {
  // Cross-multiplied to stay in integers: 16:9 gives 48 >= 36 and passes, 4:3 gives 12 >= 12 and
  // just passes, 5:4 gives 15 >= 16 and fails. The range tests come first, so the products are
  // formed from terms of at most 99 and cannot wrap.
  return num >= 1 && num <= 99 && den >= 1 && den <= 99 && num * 3 >= den * 4;
}

const char* enabled_word(int on) { return on ? "enabled" : "disabled"; }

}  // namespace

int psx_smooth_60fps_set(int on) {
  g_smooth_60fps = on != 0 ? 1 : 0;
  return g_smooth_60fps;
}

void psx_video_set_scanlines(int on, float strength) { psx_host_set_scanlines(on, strength); }

int psx_video_get_scanlines(float* strength) {
  // The strength is reported even while scanlines are off; the return value alone tells whether
  // they are on.
  if (strength != nullptr) *strength = g_video_scanline_strength;
  return g_video_scanlines ? 1 : 0;
}

void psx_mod_set_texture_filter(int filter) {
  // An out-of-range filter is dropped silently, and the caller gets no result to check. A valid
  // one is both recorded and handed to the renderer at once, so it also works after activation.
  if (filter < 0 || filter > 2) return;
  g_mod_texfilter = filter;
  g_host_api_services.gr_set_texture_filter(filter);
}

int psx_mod_allow_direct_shortcut(uint32_t shortcut) {
  if (shortcut > 3) return 0;
  // Permissions add up over calls: shortcuts 0 and 2 give the mask 5. Nothing here takes one back;
  // mod_owned_reset clears the whole mask. The bound of 3 keeps the shift within the four defined
  // bits.
  g_direct_shortcut_allowed |= 1u << shortcut;
  return 1;
}

int psx_mod_set_rewind_blocked(int blocked) { return g_host_api_services.psx_rewind_set_title_blocked(blocked); }

int psx_mod_set_savestate_blocked(int blocked) { return g_host_api_services.savestate_set_title_blocked(blocked); }

int psx_mod_set_host_rumble(uint32_t player, int on, uint32_t strength) {
  const HostApiServices& s = g_host_api_services;
  // Players count from 0 in this call, so 0 is player 1, the one pad with a rumble record.
  if (player != 0) return 0;
  // A resimulated frame or another player's machine must not shake this pad.
  if (s.psx_netplay_active() && (s.psx_netplay_is_resimulating() || s.psx_netplay_local_port() != 0)) return 1;
  // Overwrites any earlier request, so the latest one wins. The strength is capped before it is
  // narrowed to a byte: 300 becomes 255, where a plain cast would give 44. The VBlank count marks
  // when the request was made.
  g_mod_rumble = PsxModRumble{uint8_t(on != 0 ? 1 : 0), uint8_t(std::min<uint32_t>(strength, 255)), 1,
                              g_rumble_vblank};
  return 1;
}

int psx_mod_set_widescreen_hud_size(uint32_t proportional) {
  if (proportional > 1) return 0;
  g_host_api_services.gpu_ws_set_auto_ui_proportional(int(proportional));
  return 1;
}

// Fixed and adaptive aspect exclude each other through g_ws_adaptive_view, so the later of the two
// calls decides. A rejected pair leaves the earlier choice standing.
int psx_mod_set_fixed_display_aspect(uint32_t num, uint32_t den) {
  if (!aspect_ok(num, den)) {
    std::fprintf(stderr, "velkarion: mod rejected invalid display aspect %u:%u\n", num, den);
    return 0;
  }
  g_video_aspect_num = int(num);
  g_video_aspect_den = int(den);
  g_ws_adaptive_view = 0;
  std::printf("velkarion: mod selected fixed display aspect %u:%u\n", num, den);
  return 1;
}

int psx_mod_set_adaptive_display_aspect(uint32_t max_num, uint32_t max_den) {
  // 0:0 is the one pair that skips aspect_ok, which would refuse it for its zero terms. A pair
  // with a single zero, such as 16:0, is still rejected.
  const bool unlimited = max_num == 0 && max_den == 0;
  if (!unlimited && !aspect_ok(max_num, max_den)) {
    std::fprintf(stderr, "velkarion: mod rejected invalid adaptive display aspect %u:%u\n", max_num, max_den);
    return 0;
  }
  // g_video_aspect_num and g_video_aspect_den are left alone and serve as the initial aspect.
  // After a fixed 16:9, an adaptive call with 21:9 starts at 16:9 and may range from 4:3 through
  // 21:9.
  g_ws_adaptive_view = 1;
  g_ws_adaptive_max_num = int(max_num);
  g_ws_adaptive_max_den = int(max_den);
  if (unlimited) {
    std::printf(
        "velkarion: mod selected adaptive display aspect (initial %d:%d, fit to window, no upper aspect limit)\n",
        g_video_aspect_num, g_video_aspect_den);
  } else {
    std::printf("velkarion: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n",
                g_video_aspect_num, g_video_aspect_den, max_num, max_den);
  }
  return 1;
}

int psx_mod_set_native_vblank_rate(uint32_t fps) {
  // 0 asks for uncapped pacing and is let through before the range test; otherwise 60 through 1000
  // are accepted, both ends included.
  if (fps != 0 && (fps < 60 || fps > 1000)) {
    std::fprintf(stderr, "velkarion: mod rejected invalid native VBlank rate %u FPS\n", fps);
    return 0;
  }
  g_mod_native_vblank_rate = 1;
  // A period of 0.0 stands for uncapped and avoids dividing by zero. A rate of 120 gives 1000 /
  // 120 = 8.3333 ms, written to both the guest period and the host frame period so the two agree.
  const double period = fps == 0 ? 0.0 : 1000.0 / double(fps);
  g_guest_frame_period_ms = period;
  g_frame_period_ms = period;
  // Waiting for the display could hold the guest below a rate above 60. At exactly 60 the player's
  // vsync choice is kept.
  if (fps == 0 || fps > 60) g_video_vsync = 0;
  if (fps == 0) {
    std::printf("velkarion: mod selected uncapped native guest VBlank pacing\n");
  } else {
    std::printf("velkarion: mod selected native guest VBlank pacing at %u FPS (%.4f ms/frame)\n", fps, period);
  }
  return 1;
}

int psx_mod_set_frame_interpolation(uint32_t presents_per_second) {
  const uint32_t v = presents_per_second;
  if (v != 0 && (v < 60 || v > 1000)) {
    std::fprintf(stderr, "velkarion: mod rejected invalid interpolated frame rate %u FPS\n", v);
    return 0;
  }
  // Unlike the VBlank rate setter, this touches no frame period, so the guest keeps its speed and
  // only the number of presents changes. Vsync goes off even at 60. The renderer is not called
  // from here; a later psx_mod_set_frame_interpolation_blend passes the new rate on if GL is
  // active.
  g_video_renderer = 1;
  g_video_vsync = 0;
  g_frame_interpolation = 1;
  g_frame_interpolation_fps = int(v);
  if (v == 0) {
    std::printf(
        "velkarion: mod selected display-refresh presentation-only temporal blending; guest timing remains stock "
        "(no motion vectors)\n");
  } else {
    std::printf(
        "velkarion: mod selected presentation-only temporal blending at %u presents/s; guest timing remains stock "
        "(no motion vectors)\n",
        v);
  }
  return 1;
}

int psx_mod_set_frame_interpolation_blend(uint32_t blend) {
  static const char* const kNames[3] = {"linear crossfade", "motion-adaptive clarity",
                                        "hold (render passes supply in-between frames)"};
  // This check also protects the kNames lookup at the end, so a new blend mode needs both a higher
  // bound and a name.
  if (blend > 2) {
    std::fprintf(stderr, "velkarion: mod rejected invalid frame-interpolation blend %u\n", blend);
    return 0;
  }
  g_frame_interpolation_blend = int(blend);
  // With GL running, the renderer is told at once and gets the full set of interpolation values,
  // not just the blend. Without it, the choice is only stored in g_frame_interpolation_blend.
  if (g_gl_active) {
    // Turns the period back into a rate: 20 ms gives 50 Hz. An uncapped guest has a period of 0.0,
    // which is passed on as 0 Hz instead of being divided by.
    const double guest_hz = g_frame_period_ms > 0.0 ? 1000.0 / g_frame_period_ms : 0.0;
    g_host_api_services.gl_renderer_set_interpolation(g_frame_interpolation != 0, g_frame_interpolation_blend,
                                                      g_host_refresh_hz, double(g_frame_interpolation_fps), guest_hz);
  }
  std::printf("velkarion: frame-interpolation blend = %s\n", kNames[blend]);
  return 1;
}

int psx_mod_set_frame_interpolation_source(uint32_t source) {
  if (source > 1) {
    std::fprintf(stderr, "velkarion: mod rejected invalid frame-interpolation source %u\n", source);
    return 0;
  }
  g_frame_interpolation_source = int(source);
  std::printf("velkarion: frame-interpolation source = %s\n", source == 0 ? "every guest VBlank" : "guest frame flips");
  return 1;
}

int psx_mod_set_auto_skip_fmv(uint32_t on) {
  if (on > 1) {
    std::fprintf(stderr, "velkarion: mod rejected invalid auto-skip-FMV value %d\n", int(on));
    return 0;
  }
  g_auto_skip_fmv = int(on);
  std::printf("velkarion: mod %s automatic FMV skipping\n", enabled_word(int(on)));
  return 1;
}

int psx_mod_set_ntsc_timing(uint32_t on) {
  if (on > 1) {
    std::fprintf(stderr, "velkarion: mod rejected invalid NTSC timing value %d\n", int(on));
    return 0;
  }
  g_host_api_services.psx_video_timing_force_ntsc(int(on));
  std::printf("velkarion: mod %s NTSC timing for PAL video\n", enabled_word(int(on)));
  return 1;
}

int psx_mod_set_bezel_artwork(const char* path) {
  if (path == nullptr || path[0] == '\0') {
    std::fprintf(stderr, "velkarion: mod rejected empty bezel artwork path\n");
    return 0;
  }
  g_bezel_path = path;
  // Selects the same renderer value as psx_mod_set_frame_interpolation. A rejected path returns
  // earlier and leaves the renderer choice untouched.
  g_video_renderer = 1;
  std::printf("velkarion: mod selected bezel artwork %s\n", path);
  return 1;
}

int psx_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames) {
  if (multiplier > 1024 || release_frames > 60) {
    std::fprintf(stderr, "velkarion: mod rejected load acceleration (multiplier %u, release frames %u)\n", multiplier,
                 release_frames);
    return 0;
  }
  // Only records the request; mod_owned_apply_after_activation turns it into the live settings. A
  // multiplier of 0 is accepted and means uncapped. The upper bounds checked above also keep both
  // casts to int exact.
  g_mod_load_wall_multiplier = int(multiplier);
  g_mod_load_release_frames = int(release_frames);
  return 1;
}

int psx_mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget) {
  // Two exclusive forms are accepted. A divisor of 4 stores 4 and clears the instant rate to -1,
  // whatever budget came with it; a divisor of 0 with a budget of 32 stores 0 and 32. A divisor of
  // 0 with a budget of 0 matches neither form and is rejected.
  if (divisor >= 1 && divisor <= 1024) {
    g_mod_disc_speed_divisor = int(divisor);
    g_mod_disc_instant_rate = -1;
    return 1;
  }
  if (divisor == 0 && instant_budget >= 1 && instant_budget <= 256) {
    g_mod_disc_speed_divisor = 0;
    g_mod_disc_instant_rate = int(instant_budget);
    return 1;
  }
  std::fprintf(stderr, "velkarion: mod rejected disc speed (divisor %u, instant budget %u)\n", divisor,
               instant_budget);
  return 0;
}

int psx_mod_set_controller_mode_override(uint32_t player, uint32_t mode) {
  if (player != 0 || (mode != 1 && mode != 2)) {
    std::fprintf(stderr, "velkarion: mod rejected controller-mode override (player %u, mode %u)\n", player, mode);
    return 0;
  }
  // Takes effect on the pad when mod_owned_apply_after_activation copies it into player 1's mode.
  g_mod_controller_mode_override = int(mode);
  return 1;
}

int psx_mod_set_controller_presentation_policy(uint32_t player,
                                               int (*callback)(const PSXModControllerPolicyInput* input),
                                               uint32_t initial_mode, int config_capable) {
  if (player != 0 || callback == nullptr || (initial_mode != 1 && initial_mode != 2)) {
    std::fprintf(stderr, "velkarion: mod rejected controller-presentation policy (player %u, initial mode %u)\n",
                 player, initial_mode);
    return 0;
  }
  // The function pointer is kept until another policy replaces it or mod_owned_reset clears it, so
  // the callback must stay loaded that long. The player argument is 0 here, although the record
  // given to the callback numbers players from 1.
  g_mod_controller_policy = PsxModControllerPolicy{callback, int32_t(initial_mode), config_capable != 0 ? 1 : 0};
  return 1;
}

int psx_mod_set_display_aspect_live(int num, int den) { return psx_host_set_display_aspect(num, den); }

void psx_mod_get_display_aspect(uint32_t* num, uint32_t* den) {
  if (num != nullptr) *num = uint32_t(g_video_aspect_num);
  if (den != nullptr) *den = uint32_t(g_video_aspect_den);
}

void psx_ws_set_native_wide(int on) {
  g_ws_native_wide = on != 0 ? 1 : 0;
  g_ws_projection_mode = -1;
  // Called last so that the refresh runs with the new flag and the cleared projection mode already
  // in place.
  refresh_widescreen_projection();
}

int psx_ws_get_native_wide(void) { return g_ws_native_wide; }

// ---- Diagnostics -------------------------------------------------------------------

int psx_debug_display_aspect(int num, int den, int adaptive) {
  // A negative term becomes a huge unsigned number and fails the 1 to 99 range. With adaptive set,
  // 0:0 asks for no upper limit.
  if (adaptive) return psx_mod_set_adaptive_display_aspect(uint32_t(num), uint32_t(den));
  return host_apply_display_aspect(num, den);
}

int psx_debug_window_size(int w, int h) {
  // Returns 0 both for a size outside 64 to 16384 and when there is no window yet. A 1 means the
  // resize was asked for, as its result is not looked at.
  if (w < 64 || w > 16384 || h < 64 || h > 16384 || sdl_window == nullptr) return 0;
  sdl::SetWindowSize(sdl_window, w, h);
  return 1;
}

void psx_video_resolution_info(int* internal_lines, int* ref_lines, int* requested_scale, int* hidpi,
                               int* window_w, int* window_h, int* pixel_w, int* pixel_h) {
  if (internal_lines != nullptr) {
    // 0 means no choice at each level, so the first non-zero value wins: the environment, then a
    // mod's request, then the player's setting. With 0, 4 and 2 the answer is 4.
    int lines = g_video_internal_res_env;
    if (lines == 0) lines = g_host_api_services.psx_mod_internal_resolution_request();
    if (lines == 0) lines = g_video_internal_res;
    *internal_lines = lines;
  }
  if (ref_lines != nullptr) *ref_lines = g_video_ref_lines;
  if (requested_scale != nullptr) *requested_scale = g_video_requested_scale;
  if (hidpi != nullptr) *hidpi = g_video_hidpi_window ? 1 : 0;
  // Sizes start at zero and go back to zero if a query fails, so a missing window or a failed call
  // reports 0 by 0 and not a half-filled pair.
  int ww = 0, wh = 0, pw = 0, ph = 0;
  if (sdl_window != nullptr) {
    if (!sdl::GetWindowSize(sdl_window, &ww, &wh)) ww = wh = 0;
    if (!sdl::GetWindowSizeInPixels(sdl_window, &pw, &ph)) pw = ph = 0;
  }
  if (window_w != nullptr) *window_w = ww;
  if (window_h != nullptr) *window_h = wh;
  if (pixel_w != nullptr) *pixel_w = pw;
  if (pixel_h != nullptr) *pixel_h = ph;
}

void debug_get_fmv_config(uint32_t* auto_skip, uint32_t* total_table, uint32_t* movie_id, uint32_t* no_xa_hold,
                          const char** config_path) {
  if (auto_skip != nullptr) *auto_skip = uint32_t(g_auto_skip_fmv);
  if (total_table != nullptr) *total_table = g_fmv_skip_total_table;
  if (movie_id != nullptr) *movie_id = g_fmv_skip_movie_id;
  if (no_xa_hold != nullptr) *no_xa_hold = uint32_t(g_fmv_skip_no_xa_hold);
  // Gives the text "(null)" when no config is active, so a caller that prints the path gets a real
  // string. The pointer is borrowed and must not be freed.
  if (config_path != nullptr) *config_path = g_active_config_path != nullptr ? g_active_config_path : "(null)";
}

int psx_presentation_fast_forward(void) { return s_presentation_fast_forward; }

int psx_debug_toggle_key(int, char* buf, size_t size) {
  // Cut to fit and still terminated in a short buffer. A null or zero-sized buffer is skipped, and
  // the result is 0 in either case.
  if (buf != nullptr && size > 0) std::snprintf(buf, size, "%s", "unavailable (debug tools not built)");
  return 0;
}

// First runs during static initialisation, through s_registered_at_load, when globals of other
// source files may not be constructed yet. The table therefore holds function addresses only and
// reads no setting.
void psx_mod_setters_register(void) {
  const ModHostSettings settings = {
      psx_mod_set_load_acceleration,
      psx_mod_set_disc_speed,
      psx_mod_set_bezel_artwork,
      psx_mod_set_auto_skip_fmv,
      psx_mod_request_return_to_launcher,
      psx_mod_set_frame_interpolation,
      psx_mod_set_frame_interpolation_blend,
      psx_mod_set_frame_interpolation_source,
      psx_mod_set_ntsc_timing,
      psx_mod_set_fixed_display_aspect,
      psx_mod_set_display_aspect_live,
      psx_mod_get_display_aspect,
  };
  // The entries above are matched to ModHostSettings by position, so they must follow its field
  // order; swapping two with the same signature would still compile. The table is a local, so its
  // address is valid only during this call.
  mod_plugin_host_set_host_settings(&settings);
}

namespace {
// The plugins reach the host settings from the program's load, before any
// start-up step or a test that activates plugins without start-up.
const bool s_registered_at_load = (psx_mod_setters_register(), true);
}  // namespace
