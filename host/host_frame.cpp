/*
 * Does the host's work for one guest vblank: events, input, timing, speed control and the present.
 * sdl_vblank_present wraps the body with the cadence check before it and the render thread,
 * dynamic-resolution feed and netplay steps after it. The body returns flags that say whether
 * netplay was active and whether the frame was speed-skipped, and the netplay tail uses them to
 * decide about pacing. The step order matters: pause loops finish before input is sampled, and a
 * frame is normally paced before it is presented but after it in netplay. One pacer state,
 * s_frame_pacer, is shared by the waits of all these paths.
 */
#include "host/host_frame.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>

#include "core/psx_cycles.h"
#include "core/psx_video_timing.h"
#include "core/scheduler.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "diag/crash_trace.h"
#include "diag/latency_ring.h"
#include "diag/present_counters.h"
#include "enhance/hd_textures.h"
#include "enhance/widescreen.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "host/audio_output.h"
#include "host/debug_overlay.h"
#include "dynres/dynres_host.h"
#include "host/frame_diag.h"
#include "host/frame_pacing.h"
#include "host/frame_services.h"
#include "host/game_menu.h"
#include "host/host_events.h"
#include "host/host_objects.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "host/input_host.h"
#include "host/input_types.h"
#include "host/load_turbo.h"
#include "host/local_mouse_policy.h"
#include "host/mod_controller_source.h"
#include "host/mod_owned.h"
#include "host/post_load_probe.h"
#include "host/present_staging.h"
#include "host/present_step.h"
#include "host/sdl/sdl_adapter.h"
#include "host/shutdown.h"
#include "host/startup_state.h"
#include "host/touch_pad.h"
#include "host/window_setup.h"
#include "interp/fntrace.h"
#include "interp/overlay_capture.h"
#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_present.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_renderer.h"
#include "host/netplay_glue.h"
#include "state/netplay.h"
#include "state/psx_rewind.h"
#include "state/savestate_menu.h"
#include "state/selfcheck.h"
#include "support/frame_count.h"

// The console's own frame length. g_frame_period_ms below is the one actually paced to: it starts
// equal to this and may be moved slightly to match the display.
double g_guest_frame_period_ms = 0.0;
double g_frame_period_ms = 0.0;
double g_host_refresh_hz = 0.0;
double g_host_refresh_max_hz = 0.0;
int g_host_refresh_display_idx = -1;
// 0 means the display was not probed yet, which is why the probe stores 1 when the tick itself is
// 0.
uint64_t g_host_refresh_last_probe_ms = 0;
int g_video_timing_generation_seen = -1;
bool g_netplay_vsync_forced_off = false;
uint64_t s_frame_pacer = 0;
int g_manual_turbo_latched = 0;
int s_presentation_fast_forward = 0;
int s_return_to_launcher = 0;
// Buttons that were claimed while held. A bit stays until that button is released, even if the
// reason for the claim has gone.
uint32_t g_p1_claim_latched = 0;
uint32_t g_rumble_vblank = 0;
int g_ws_engaged = 0;
int g_ws_projection_mode = -1;

void (*g_host_frame_step_note)(const char* step) = nullptr;
int (*g_host_frame_ff_multiplier)(void) = nullptr;
bool (*g_host_frame_turbo_key)(void) = nullptr;

namespace {

// Milliseconds per frame, indexed with PAL first: 1000 / 20 is 50 Hz and 1000 / 16.68335 is about
// 59.94 Hz.
constexpr double kGuestPeriods[2] = {20.0, 16.683350016683352};  // PAL, NTSC

bool s_render_thread_tried = false;
bool s_turbo_was_down = false;
// Position in the cycle of hidden fast-forward frames. A frame is shown when it comes round to 0.
int s_turbo_skip = 0;
bool s_prev_ss_toggle = false;
bool s_prev_rewind_toggle = false;
bool s_prev_ff_toggle = false;
bool s_prev_menu_chord = false;
int s_net_fmv_skip = 0;

void note(const char* step) {
  if (g_host_frame_step_note != nullptr) g_host_frame_step_note(step);
}

bool window_exists(void) { return sdl_window != nullptr; }

// A decimal environment number, read once per name; 0 when unset or not a
// number.
double env_hz(const char* name, double* cache, bool* read) {
  // The read flag is separate from the value, so a bad setting is reported once and then stays 0.
  // The whole text must be a number: "59.94" is accepted, while "60Hz" is rejected for the letters
  // after it.
  if (!*read) {
    *read = true;
    *cache = 0.0;
    const char* v = std::getenv(name);
    if (v != nullptr && v[0] != '\0') {
      char* end = nullptr;
      const double d = std::strtod(v, &end);
      if (end != v && *end == '\0' && std::isfinite(d) && d > 0.0) {
        *cache = d;
      } else {
        std::fprintf(stderr, "velkarion: ignoring invalid %s='%s'\n", name, v);
      }
    }
  }
  return *cache;
}

// Tells whether the driver's vsync may set the pace: a single failed condition means no. Netplay
// and frame interpolation do their own timing, so they rule it out.
bool vsync_conditions_hold(void) {
  if (g_netplay_vsync_forced_off || psx_netplay_active()) return false;
  if (g_frame_interpolation) return false;
  if (g_frame_period_ms <= 0.0) return false;
  if (g_video_vsync == 0 || g_video_vsync == 2) return false;
  if (g_present_vsync_disabled) return false;
  if (host_driver_vsync_unreliable()) return false;
  if (g_host_refresh_hz <= 0.0 || g_guest_frame_period_ms <= 0.0) return false;
  const double g = 1000.0 / g_guest_frame_period_ms;
  // Within 2 percent counts as the same rate. A 60 Hz panel is 0.06 away from 59.94 and passes,
  // but for a 50 Hz guest the limit is 1 Hz, so the same panel fails.
  return std::fabs(g_host_refresh_hz - g) <= 0.02 * g;
}

int ff_multiplier(void) {
  return g_host_frame_ff_multiplier != nullptr ? g_host_frame_ff_multiplier() : manual_fast_forward_multiplier();
}

bool turbo_key_held(void) {
  if (g_host_frame_turbo_key != nullptr) return g_host_frame_turbo_key();
  // Without input focus the key does not count, so typing in another window cannot speed up the
  // game.
  if (window_exists() && !sdl::WindowHasInputFocus(sdl_window)) return false;
  uint8_t keys[512];
  psx_keybinds_host_keys(sdl::GetKeyboardState(nullptr), keys);
  return host_keymap_down(1, keys, sdl::GetModState()) != 0;
}

// One wait of the frame's pacer, counted into the perf pacer total; the
// frame's own wall-clock pacing also feeds the frame report's wait total
// (and through it the dynamic-resolution feed), fast-forward waits do not.
void pace_frame(double period_ms, bool frame_report) {
  const uint64_t waited = frame_pacer_wait(&s_frame_pacer, period_ms);
  runtime_perf_add(&g_runtime_perf.pacer, waited);
  if (frame_report) g_frame_report_wait_ticks += waited;
}

// The values are given by position, so they must stay in the order in which PadExtLiveGates
// declares its members.
void fill_gates(PadExtLiveGates* g) {
  *g = PadExtLiveGates{0,
                       g_headless ? 1 : 0,
                       psx_netplay_active(),
                       psx_netplay_is_resimulating(),
                       psx_selfcheck_input_locked(),
                       psx_selfcheck_resim_active(),
                       g_psx_render_pass_active,
                       savestate_menu_open,
                       psx_rewind_is_open(),
                       savestate_input_guard_active()};
}

void render_thread_step(void) {
  if (!g_render_thread) return;
  // One attempt per run, whether or not it succeeds; host_frame_reset_for_run allows the next. The
  // present thread's settings go in before the start call.
  if (!s_render_thread_tried) {
    s_render_thread_tried = true;
    gl_renderer_set_present_thread(g_present_thread, g_present_thread_slots);
    if (g_gl_active && gr_backend() == 1 && gl_renderer_render_thread_start(g_render_thread_frames)) {
      std::printf("velkarion: render thread on (OpenGL, %d frame(s) in flight)\n", g_render_thread_frames);
      if (g_frame_generation) {
        gl_renderer_set_frame_generation_method(g_frame_generation_method);
        gl_renderer_set_frame_generation(1);
        std::printf("velkarion: Smooth motion (frame generation) on (render thread, from surplus only)\n");
      }
    } else {
      std::printf(
          "velkarion: render thread requested but not started (needs the OpenGL backend without netplay, frame "
          "interpolation or a 24-bit display)\n");
      if (g_frame_generation) std::printf("velkarion: Smooth motion (frame generation) needs the render thread; off\n");
    }
    std::fflush(stdout);
  }
  if (g_frame_generation) {
    // With vsync setting 2 the display's highest known rate is used, otherwise its current one. A
    // rate that is not known is passed on as 0.
    const double display = (g_video_vsync == 2 && g_host_refresh_max_hz > 0.0) ? g_host_refresh_max_hz : g_host_refresh_hz;
    const double guest = g_guest_frame_period_ms > 0.0 ? 1000.0 / g_guest_frame_period_ms : 0.0;
    gl_renderer_frame_gen_configure(display, guest);
  }
  gl_renderer_render_thread_frame_boundary();
}

// The OSD line of the fast-forward latch.
void show_ff_latch(void) { host_show_fast_forward_latch(); }

// Pad toggles, the game-menu chord, rewind bookkeeping and the pause loops
// (step 8 of the body).
void events_and_pauses(void) {
  PadExtLiveGates gates;
  fill_gates(&gates);
  psx_local_mouse_begin(sdl_window, pad_ext_live(&gates) != 0);
  // Events come first, then the polled pad shortcuts, and the pause loops last. A menu opened by
  // either route is therefore run within this same frame.
  drain_host_events();

  const bool ss = hotkey_shortcut_down(1, g_hotkey_pad_save_state_menu);
  // Acts on the press only, since the shortcut is polled every frame. Holding it would otherwise
  // open and close the menu in turn.
  if (ss && !s_prev_ss_toggle && !psx_rewind_is_open()) {
    psx_local_mouse_reset();
    if (!psx_rewind_is_open()) {
      if (savestate_menu_open) {
        savestate_menu_open = 0;
        psx_savestate_menu_set_state(0, savestate_menu_slot);
        host_savestate_menu_closed_notice();
      } else {
        savestate_menu_open = 1;
        // The chord is still down when the pause loop starts. Without this mark its first pass
        // could take the held chord as a request to close.
        savestate_menu_ignore_toggle_release = true;
        savestate_menu_open_key = 0;
        psx_savestate_menu_set_state(1, savestate_menu_slot);
      }
    }
  }
  s_prev_ss_toggle = ss;

  const bool rw = hotkey_shortcut_down(0, g_hotkey_pad_rewind);
  if (rw && !s_prev_rewind_toggle && !psx_rewind_is_open()) {
    psx_local_mouse_reset();
    psx_rewind_toggle();
  }
  s_prev_rewind_toggle = rw;

  const bool ff = hotkey_shortcut_down(3, g_hotkey_pad_fast_forward_toggle);
  if (ff && !s_prev_ff_toggle) {
    g_manual_turbo_latched = !g_manual_turbo_latched;
    show_ff_latch();
  }
  s_prev_ff_toggle = ff;

  if (g_game_menu != nullptr) {
    // Two ways to ask for the menu: both of these touch-pad bits at once, or gamepad buttons 4 and
    // 6 together. One half of a pair alone does nothing.
    bool held = (touch_pad_psx_buttons() & 0x0009u) == 0x0009u;
    if (g_players[0].gamepad != nullptr && sdl::GetGamepadButton(g_players[0].gamepad, 4) &&
        sdl::GetGamepadButton(g_players[0].gamepad, 6))
      held = true;
    if (held && !s_prev_menu_chord && !savestate_menu_open && !psx_rewind_is_open() && !psx_netplay_active()) {
      if ((g_game_menu->is_open == nullptr || !g_game_menu->is_open()) && g_game_menu->open != nullptr) {
        g_game_menu->open();
      }
    }
    // Stored even when the menu was not allowed to open. A chord held through another panel then
    // does not open the menu once that panel closes; it has to be pressed again.
    s_prev_menu_chord = held;
  }

  psx_rewind_note_frame();
  psx_rewind_present_tick(g_host_ticks_ms());
  host_run_pause_loops();
}

void frame_input(bool netplay) {
  if (netplay) {
    // Netplay writes the pad itself from the admitted records.
    psx_netplay_finish_frame();
    return;
  }
  mod_controller_source_begin_frame();
  // A self-check replay supplies the input itself, so host sampling and the overrides are skipped.
  // A headless run without an override gets 0xFFFF in both slots, which is a pad with nothing
  // pressed.
  if (!psx_selfcheck_replay_input()) {
    if (g_headless) {
      uint16_t word = 0xFFFF;
      if (psx_selfcheck_mash_override(&word)) {
        apply_input_override_to_sio(word);
      } else {
        sio_set_pad_state_slot(0, 0xFFFF);
        sio_set_pad_state_slot(1, 0xFFFF);
      }
    } else {
      sample_pad_into_sio();
    }
    // Applied after sampling, because sampling would otherwise overwrite what these two set.
    env_pad_hold_apply();
    debug_pad_override_apply(true);
  }
  psx_selfcheck_finish_frame(0);
}

void widescreen_projection_step(void) {
  // While the state is 0, the projection is refreshed on every frame. At 1 it waits for the game
  // to have started, then clears the remembered mode and refreshes again. Any other value leaves
  // the projection as it is.
  if (g_ws_engaged == 0) {
    refresh_widescreen_projection();
  } else if (g_ws_engaged == 1 && fntrace_is_game_started()) {
    g_ws_engaged = 0;
    g_ws_projection_mode = -1;
    refresh_widescreen_projection();
  }
}

// Fast-forward (step 19): true when the frame ends here, speed-skipped;
// *shown_ff when a shown fast-forward frame must not be paced again.
bool fast_forward_step(bool turbo_key, bool* shown_ff) {
  *shown_ff = false;
  // Any one of the three is enough: the held key, the latch, or the held pad shortcut.
  const bool active = turbo_key || g_manual_turbo_latched || hotkey_shortcut_down(2, g_hotkey_pad_fast_forward);
  if (!active) {
    s_turbo_skip = 0;
    s_turbo_was_down = false;
    return false;
  }
  const int m = ff_multiplier();
  s_presentation_fast_forward = 1;
  // Announced once, on the first frame of a held key or shortcut. The latch shows its own line
  // when it is switched.
  if (!s_turbo_was_down && !g_manual_turbo_latched) {
    char text[64];
    if (m < 0) {
      std::snprintf(text, sizeof text, "Fast forward: max");
    } else {
      std::snprintf(text, sizeof text, "Fast forward: %dx", m);
    }
    host_osd_push(text, 900);
  }
  s_turbo_was_down = true;
  // Waits a fraction of the normal period for each guest frame: at 4x an NTSC frame gets about
  // 4.17 ms in place of 16.68. A negative multiplier does not wait here at all.
  if (m >= 2 && g_frame_period_ms > 0.0) {
    pace_frame(g_frame_period_ms / m, false);
    latency_ring_mark(1);
  }
  // Multipliers 2 to 4 show every second frame and the others every fourth: with mask 3 the
  // counter runs 1, 2, 3, 0 and only the 0 is presented. Guest frames still run in full; only
  // their presentation is dropped.
  const int mask = (m >= 2 && m < 5) ? 1 : 3;
  s_turbo_skip = (s_turbo_skip + 1) & mask;
  if (s_turbo_skip != 0) return true;
  *shown_ff = true;
  return false;
}

uint32_t held_gamepad_buttons(void) {
  uint32_t held = 0;
  if (g_players[0].gamepad == nullptr) return 0;
  for (int b = 0; b < 26; ++b) {
    // Bit b stands for SDL button b, the same numbering that the claim masks use.
    if (sdl::GetGamepadButton(g_players[0].gamepad, b)) held |= 1u << b;
  }
  return held;
}

}  // namespace

// ---- Cadence ----------------------------------------------------------------

void sync_guest_cadence_to_video_standard(void) {
  const int gen = psx_video_timing_generation();
  // The generation number changes with the video mode, so an unchanged one ends the call cheaply
  // on almost every frame.
  if (gen == g_video_timing_generation_seen) return;
  g_video_timing_generation_seen = gen;
  // A mod that sets its own vblank rate keeps it: the generation is noted as seen, but the periods
  // are left as they are.
  if (g_mod_native_vblank_rate) return;
  const bool pal = psx_video_timing_is_pal() != 0;
  const double period = kGuestPeriods[pal ? 0 : 1];
  if (period != g_guest_frame_period_ms || std::isnan(period) || std::isnan(g_guest_frame_period_ms)) {
    g_guest_frame_period_ms = period;
    g_frame_period_ms = period;
    std::printf("velkarion: guest video standard %s: pacing %.2f Hz\n", pal ? "PAL" : "NTSC", 1000.0 / period);
    if (window_exists()) refresh_host_display_cadence(1, 0);
    if (g_frame_interpolation && g_gl_active) {
      // Comes after the display refresh, so that interpolation is given the values that refresh
      // has just settled.
      gl_renderer_set_interpolation(g_frame_interpolation != 0, g_frame_interpolation_blend, g_host_refresh_hz,
                                    double(g_frame_interpolation_fps), 1000.0 / g_frame_period_ms);
    }
  }
}

// Works out the display's rate, picks the pacing period from it and updates the swap interval.
// force skips only the test for an unchanged rate further down. The one-second limit between
// probes is lifted by force_probe or by the window moving to another display.
void refresh_host_display_cadence(int force, int force_probe) {
  if (!window_exists()) return;
  const uint64_t now = sdl::GetTicks();
  const sdl::DisplayID display = sdl::GetDisplayForWindow(sdl_window);
  const int display_idx = static_cast<int>(display);
  if (!force_probe && display_idx == g_host_refresh_display_idx && g_host_refresh_last_probe_ms != 0 &&
      now >= g_host_refresh_last_probe_ms && now - g_host_refresh_last_probe_ms < 1000) {
    return;
  }
  g_host_refresh_last_probe_ms = now != 0 ? now : 1;

  double refresh = 0.0, maximum = 0.0;
  if (display != 0) {
    if (const sdl::DisplayMode* m = sdl::GetCurrentDisplayMode(display)) {
      if (m->refresh_rate > 0.0f) refresh = m->refresh_rate;
      const int w = m->w, h = m->h;
      maximum = refresh;
      sdl::DisplayMode modes[256];
      const int n = sdl::GetFullscreenDisplayModes(display, modes, 256);
      for (int i = 0; i < n; ++i) {
        // Only modes with the current size count towards the maximum; a faster mode at a lower
        // resolution is not considered.
        if (modes[i].w == w && modes[i].h == h && modes[i].refresh_rate > maximum) maximum = modes[i].refresh_rate;
      }
    }
  }
  static double env_refresh = 0.0, env_max = 0.0;
  static bool read_refresh = false, read_max = false;
  // The environment values win over what SDL reports, and they also work when SDL knows no rate.
  if (env_hz("PSX_HOST_REFRESH_HZ", &env_refresh, &read_refresh) > 0.0) refresh = env_refresh;
  if (env_hz("PSX_HOST_REFRESH_MAX_HZ", &env_max, &read_max) > 0.0) maximum = env_max;
  g_host_refresh_max_hz = std::max(refresh, maximum);

  // A difference of up to 0.05 Hz is treated as noise in the reported rate, so nothing is set up
  // again for it.
  if (!force && display_idx == g_host_refresh_display_idx && std::fabs(refresh - g_host_refresh_hz) <= 0.05) return;
  g_host_refresh_display_idx = display_idx;
  g_host_refresh_hz = refresh;
  g_frame_period_ms = g_guest_frame_period_ms;

  const double g = g_guest_frame_period_ms > 0.0 ? 1000.0 / g_guest_frame_period_ms : 0.0;
  // For a rate within 2 percent, pacing follows the panel: a 60 Hz display with a 59.94 Hz guest
  // gives 16.6667 ms in place of 16.6834. On a 144 Hz display the guest's own period stays.
  if (refresh > 0.0 && g_guest_frame_period_ms > 0.0 && std::fabs(refresh - g) <= 0.02 * g) {
    g_frame_period_ms = 1000.0 / refresh;
    std::printf("velkarion: sync-to-host-refresh: pacing to %.1f Hz panel (%.4f ms/frame)\n", refresh,
                g_frame_period_ms);
  } else if (refresh > 0.0) {
    std::printf("velkarion: host panel %.1f Hz does not match guest cadence; keeping %.2f Hz pacing\n", refresh, g);
  } else {
    std::printf("velkarion: host refresh unknown; keeping %.2f Hz pacing\n", g);
  }

  // Must follow the assignments above, because the interval is derived from the refresh rate and
  // guest period stored there.
  const int s = present_effective_swap_interval();
  if (g_gl_active) {
    gl_renderer_set_swap_interval(s);
  } else if (g_vk_active) {
    vk_renderer_set_present_mode(s);
  } else if (sdl_renderer != nullptr) {
    // This renderer is only told on or off, so the adaptive value -1 becomes 1.
    sdl::SetRenderVSync(sdl_renderer, s != 0 ? 1 : 0);
  }
  latency_ring_set_present_mode(s);
}

int present_effective_swap_interval(void) {
  if (!vsync_conditions_hold()) return 0;
  // The driver takes only off, every frame or adaptive: any other "on"
  // value of the setting means every frame.
  return g_video_vsync == -1 ? -1 : 1;
}

extern "C" int psx_present_vsync_owns_cadence(void) { return vsync_conditions_hold() ? 1 : 0; }

void log_present_cadence(void) {
  if (psx_present_vsync_owns_cadence()) {
    std::printf("velkarion: present cadence: driver vsync (%.1f Hz panel; wall-clock cap %.4f ms/frame)\n",
                g_host_refresh_hz, g_frame_period_ms);
  } else if (g_frame_period_ms <= 0.0) {
    std::printf("velkarion: present cadence: uncapped (no pacer, no vsync)\n");
  } else if (g_video_vsync == 0 || g_frame_interpolation || g_netplay_vsync_forced_off) {
    std::printf("velkarion: present cadence: wall-clock pacer (%.4f ms/frame)\n", g_frame_period_ms);
  } else if (host_driver_vsync_unreliable()) {
    std::printf("velkarion: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off under WSL\n",
                g_frame_period_ms);
  } else if (g_host_refresh_hz > 0.0) {
    std::printf("velkarion: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off on %.0f Hz panel\n",
                g_frame_period_ms, g_host_refresh_hz);
  } else {
    std::printf("velkarion: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (host refresh unknown)\n",
                g_frame_period_ms);
  }
}

int present_should_wall_pace(void) {
  // Interpolation on OpenGL can own the timing, and a second wait would then fight it. Driver
  // vsync is no reason to skip the wait: the pacer still runs beside it as an upper limit.
  if (g_frame_interpolation && g_gl_active && gl_renderer_interpolation_owns_cadence()) return 0;
  return g_frame_period_ms > 0.0 ? 1 : 0;
}

bool local_mouse_live(void) {
  PadExtLiveGates gates;
  fill_gates(&gates);
  return pad_ext_live(&gates) != 0;
}

// ---- Claims, rumble, aspect --------------------------------------------------

void host_frame_update_pad_claims(void) {
  uint32_t claim = 0;
  const int codes[4] = {g_hotkey_pad_rewind, g_hotkey_pad_save_state_menu, g_hotkey_pad_fast_forward,
                        g_hotkey_pad_fast_forward_toggle};
  for (int i = 0; i < 4; ++i) {
    if ((g_direct_shortcut_allowed & (1u << i)) == 0) continue;
    if (i == 0 && (!g_rewind_enabled || psx_rewind_title_blocked())) continue;
    // Codes from 1000 up hold a button mask plus 1000. 1016 gives mask 16, a single button, which
    // is claimed; 1012 gives 12, two buttons, which is not, so each of those two stays usable by
    // itself.
    if (codes[i] < 1000) continue;
    const uint32_t mask = uint32_t(codes[i] - 1000);
    if (mask != 0 && (mask & (mask - 1)) == 0) claim |= mask;
  }
  const uint32_t held = held_gamepad_buttons();
  // While button 4 is held, button 6 would complete the menu chord, so it is claimed before it is
  // even pressed.
  if ((held & (1u << 4)) != 0 && g_game_menu != nullptr) claim |= 1u << 6;
  // Say 4 and 6 are held and 4 is let go first: the claim on 6 ends, but the latch keeps it until
  // 6 is released too. Without the latch, the rest of the chord would stop being claimed halfway
  // through.
  g_p1_claim_latched = held & (g_p1_claim_latched | claim);
  g_p1_claimed_buttons = g_p1_claim_latched | claim;
}

void update_controller_rumble(void) {
  static int trace = -1;
  if (trace < 0) {
    const char* v = std::getenv("PSX_RUMBLE_TRACE");
    trace = v != nullptr && v[0] != '\0' && v[0] != '0' ? 1 : 0;
  }
  g_rumble_vblank += 1;
  uint8_t small = 0, large = 0;
  sio_get_pad_rumble(0, &small, &large);
  // A mod's rumble counts for up to 7 vblanks after it was set and can only raise the strengths
  // read from the game. The unsigned subtraction stays correct when the counter wraps.
  if (g_mod_rumble.pending && g_rumble_vblank - g_mod_rumble.vblank <= 7u) {
    if (g_mod_rumble.on && small == 0) small = 255;
    if (large < g_mod_rumble.strength) large = g_mod_rumble.strength;
  }
  PlayerInput& p = g_players[0];
  const bool changed = !p.rumble_valid || small != p.rumble_small || large != p.rumble_large;
  if (p.gamepad != nullptr) {
    // A running rumble is sent again on each call with a length of 100 ms, so it dies out by
    // itself if the frames stop. Silence is sent only once, when the strengths change to zero.
    if (small != 0 || large != 0 || (p.rumble_valid && changed)) {
      const bool on = small != 0 || large != 0;
      // Multiplying by 257 spreads 0..255 over the full 16 bits: 255 becomes 65535. The small
      // motor is only on or off.
      if (!sdl::RumbleGamepad(p.gamepad, uint16_t(large * 257u), small != 0 ? 0xFFFF : 0, on ? 100 : 0) &&
          !p.rumble_error_shown) {
        std::fprintf(stderr, "velkarion runtime: controller for slot %d rejected rumble: %s\n", 1, sdl::GetError());
        p.rumble_error_shown = 1;
      }
    }
    if (trace && changed) std::printf("velkarion rumble: slot=%d small=%u large=%u\n", 1, unsigned(small), unsigned(large));
  } else if (trace && changed) {
    std::printf("velkarion rumble: slot=%d small=%u large=%u host=none\n", 1, unsigned(small), unsigned(large));
  }
  p.rumble_small = small;
  p.rumble_large = large;
  p.rumble_valid = 1;
}

void host_frame_adaptive_aspect(void) {
  int w = 0, h = 0;
  if (!sdl::GetWindowSize(sdl_window, &w, &h) || w <= 0 || h <= 0) return;
  int num = 4, den = 3;
  // Wider than 4:3 by more than a pixel of rounding; a window that is narrower or just at 4:3
  // keeps 4:3.
  if (4 * h < 3 * (w - 1)) {
    // Compares the two ratios by cross-multiplying in 64 bits. With a limit of 16:9, 2560x1080
    // gives 23040 against 17280 and is capped, while 1280x800 gives 11520 against 12800 and is
    // reduced by 160 to 8:5.
    if (g_ws_adaptive_max_num > 0 && g_ws_adaptive_max_den > 0 &&
        int64_t(w) * g_ws_adaptive_max_den >= int64_t(h) * g_ws_adaptive_max_num) {
      num = g_ws_adaptive_max_num;
      den = g_ws_adaptive_max_den;
    } else {
      int d = std::gcd(w, h);
      if (d < 2) d = 1;
      num = w / d;
      den = h / d;
    }
  }
  if (g_ws_native_wide && 3 * num > 4 * den) gl_renderer_fit_wide_aspect(gpu_ws_display_width(), &num, &den);
  // Called on every frame while the adaptive view is on, so the renderers and the projection are
  // touched only when the ratio really changes.
  if (num == g_video_aspect_num && den == g_video_aspect_den) return;
  g_video_aspect_num = num;
  g_video_aspect_den = den;
  gl_renderer_set_display_aspect(num, den);
  vk_renderer_set_display_aspect(num, den);
  if (sdl_renderer != nullptr) {
    const int scale = std::max(1, g_video_scale);
    // The logical height is 480 times the scale and the width follows from the ratio, rounded
    // down: 16:9 at scale 1 gives 853.
    g_logical_w = num * scale * 480 / den;
    sdl::SetRenderLogicalPresentation(sdl_renderer, g_logical_w, scale * 480, sdl::LOGICAL_PRESENTATION_LETTERBOX);
  }
  refresh_widescreen_projection();
}

// ---- The frame ----------------------------------------------------------------

uint64_t sdl_vblank_present_body(void) {
  psx_scheduler_top_level_resume_clear();
  frame_count_advance();
  PostLoadProbeScope probe;  // closed after the perf scope, on every way out
  RuntimePerfFrameScope perf_scope;
  uint64_t result = 0;

  note("services");
  psx_dbgov_frame_end();
  gpu_hd_textures_poll_async();
  gpu_bgfill_vblank();
  psx_local_mouse_begin(sdl_window, local_mouse_live());

  note("diagnostics");
  frame_diag_tick();
  {
    const uint64_t t0 = sdl::GetPerformanceCounter();
    overlay_autocapture_tick();
    const uint64_t t1 = sdl::GetPerformanceCounter();
    runtime_perf_add(&g_runtime_perf.autocapture, t1 - t0);
    code_provider_poll_active();
    runtime_perf_add(&g_runtime_perf.provider_poll, sdl::GetPerformanceCounter() - t1);
  }

  note("claims");
  // Claims are settled before events and input, so both work with this frame's set of claimed
  // buttons.
  host_frame_update_pad_claims();

  if (!g_headless) {
    note("events");
    events_and_pauses();
  }

  note("input");
  const bool netplay = psx_netplay_active() != 0;
  if (netplay) result |= kHostFrameNetplay;
  // Runs after the pause loops, so the guest gets the pad as it is when the menu closes and not as
  // it was when the menu opened.
  frame_input(netplay);

  static int rumble_trace = -1;
  if (rumble_trace < 0) {
    const char* v = std::getenv("PSX_RUMBLE_TRACE");
    rumble_trace = v != nullptr && v[0] != '\0' && v[0] != '0' ? 1 : 0;
  }
  // Headless runs have no use for the motors, but with the trace switched on the rumble values are
  // still followed and printed.
  if (!g_headless || rumble_trace) {
    note("rumble");
    update_controller_rumble();
  }
  latency_ring_frame_begin();
  input_trace_sampled(sio_get_pad_buttons());

  note("load_audio");
  const LoadTurboFacts facts = load_turbo_frame_step(frame_count());
  probe.turbo = facts.turbo ? 1 : 0;
  s_presentation_fast_forward = (facts.turbo || facts.fmv_skipping) ? 1 : 0;

  note("mod_hooks");
  int hooks = 0;
  mod_frame_hooks(&hooks);
  for (int i = 0; i < hooks; ++i) {
    int n = 0;
    // The list is fetched again for each hook, because a hook may change it while it runs. The
    // count taken before the loop stays the upper limit.
    const PsxModFrameHook* list = mod_frame_hooks(&n);
    if (list != nullptr && i < n && list[i] != nullptr) list[i]();
  }

  if (window_exists() && g_ws_adaptive_view) {
    note("aspect");
    host_frame_adaptive_aspect();
  }
  widescreen_projection_step();

  // Headless frames end here, after input, load handling, hooks and projection have run. They
  // count as speed-skipped, so the netplay tail admits the next frame without waiting.
  if (g_headless) return result | kHostFrameSpeedSkipped;

  note("cadence");
  refresh_host_display_cadence(0, 0);
  const bool turbo_key = turbo_key_held();

  note("fast_forward");
  bool shown_ff = false;
  if (fast_forward_step(turbo_key, &shown_ff)) return result | kHostFrameSpeedSkipped;

  note("load_pacing");
  bool load_waited = false;
  // Gets the same pacer state and reports its own wait through load_waited, so that the normal
  // pacing below does not wait a second time.
  if (load_turbo_present_step(facts, g_frame_period_ms, &s_frame_pacer, &load_waited)) {
    return result | kHostFrameSpeedSkipped;
  }
  if (load_waited) latency_ring_mark(1);

  // For 24-bit video during netplay only one frame in div is presented: with 3, one is shown and
  // the next two return early. These returns do not carry the speed-skipped flag, so the tail
  // still paces them at normal speed.
  if (netplay && gpu_display_is_depth24() && mdec_recently_active(8)) {
    static int div = -1;
    if (div < 0) {
      unsigned v = 0;
      const char* e = std::getenv("PSX_NET_FMV_PRESENT_DIV");
      div = (e != nullptr && std::sscanf(e, "%u", &v) == 1 && v >= 1 && v <= 8) ? int(v) : 2;
    }
    if (div >= 2) {
      if (s_net_fmv_skip > 0) {
        --s_net_fmv_skip;
        return result;
      }
      s_net_fmv_skip = div - 1;
    }
  } else {
    s_net_fmv_skip = 0;
  }

  // Netplay waits in its tail after presenting, and a self-check resimulation does not wait at
  // all.
  if (!netplay && !psx_selfcheck_resim_active()) {
    if (!shown_ff && !load_waited && present_should_wall_pace()) {
      note("pace");
      pace_frame(g_frame_period_ms, true);
    }
    latency_ring_mark(1);
    // Samples the pad a second time after the wait, so the input is newer by the length of that
    // wait. The overrides have to be applied again, because the new sample replaces the word they
    // had changed.
    if (g_low_latency_input && !psx_selfcheck_input_locked()) {
      note("late_input");
      sdl::UpdateGamepads();
      // Mouse movement arrives as events, so the whole queue is drained. That can open a menu,
      // which is why the pause loops run here too and the mouse's live state is worked out again
      // after them.
      if (psx_local_mouse_installed()) {
        psx_local_mouse_begin(sdl_window, local_mouse_live());
        drain_host_events();
        host_run_pause_loops();
        psx_local_mouse_begin(sdl_window, local_mouse_live());
      } else {
        sdl::PumpEvents();
        drain_touch_pad_events();
      }
      sample_pad_into_sio();
      env_pad_hold_apply();
      debug_pad_override_apply(false);
      latency_ring_restamp_input();
    }
  }

  note("present");
  probe.reached = 1;
  host_present_frame();
  return result;
}

// The netplay part of the callback: admit the next frame, then pace after
// presenting unless the frame was speed-skipped, the session is leaving for
// the lobby, resimulating or holding its tip, or a catch-up frame runs
// unpaced.
static void netplay_tail(bool speed_skipped) {
  if (!psx_return_to_lobby_requested()) {
    note("netplay_admit");
    netplay_barrier_admit(0);
  }
  psx_netplay_rb_flush_resume();
  if (speed_skipped || psx_return_to_lobby_requested() || psx_netplay_is_resimulating() ||
      psx_netplay_rb_tip_holding()) {
    return;
  }
  // A peer that has fallen behind uses up one frame of its catch-up budget and skips the wait,
  // which lets it run faster than real time until the budget is gone.
  if (!gpu_display_is_depth24() && psx_netplay_catchup_budget() > 0) {
    note("netplay_catchup");
    psx_netplay_catchup_consume_frame();
    return;
  }
  if (present_should_wall_pace()) {
    note("netplay_pace");
    runtime_perf_add(&g_runtime_perf.pacer, frame_pacer_wait(&s_frame_pacer, g_frame_period_ms));
  }
  latency_ring_mark(1);
}

void sdl_vblank_present(void) {
  host_poll_soft_exit();
  if (s_return_to_launcher) {
    // Cleared before leaving, so the request is acted on once.
    s_return_to_launcher = 0;
    std::printf("velkarion: mod asked to return to the launcher\n");
    std::fflush(stdout);
    if (g_game_menu != nullptr && g_game_menu->leave_game != nullptr) g_game_menu->leave_game();
    host_quit_process("game_menu_quit");
  }
  // Comes before the body, so a switch between PAL and NTSC already applies to the pacing of this
  // frame.
  sync_guest_cadence_to_video_standard();
  const uint64_t result = sdl_vblank_present_body();
  render_thread_step();
  // A self-check load deferred until after a present runs before the
  // dynamic-resolution feed measures the frame.
  note("selfcheck_flush");
  psx_selfcheck_flush_load();
  note("dynres_feed");
  dynres_feed_frame();
  if ((result & kHostFrameNetplay) != 0) netplay_tail((result & kHostFrameSpeedSkipped) != 0);
}

void host_frame_reset_for_run(void) {
  // With the pacer at 0 the first wait of the new run does not count from a deadline of the
  // previous one.
  s_frame_pacer = 0;
  s_turbo_skip = 0;
  s_turbo_was_down = false;
  s_net_fmv_skip = 0;
  s_render_thread_tried = false;
  sdl_audio_fadein_left = 0;
  depth24_reset();
  smooth_60_reset();
  load_turbo_reset();
  present_step_reset();
  frame_diag_reset_for_run();
  host_events_reset();
}
