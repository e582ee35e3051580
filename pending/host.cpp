// Stand-ins for the debug overlay, mod render passes, dynamic resolution,
// the in-game menu and the host control API, until they are built.
#include <cstdio>

#include "host/debug_overlay.h"
#include "host/frontend_state.h"
#include "host/input_host.h"
#include "host/host_frame.h"
#include "host/local_mouse_policy.h"
#include "host/mod_controller_source.h"
#include "host/mod_pad_transform.h"
#include "host/projection_tracking.h"
#include "mods/mod_runtime.h"
#include "host/render_pass.h"
#include "render/gl/render_pass_plan.h"

extern "C" {
// No render pass runs, so no read is ever refused.
int render_pass_mmio_read_allowed(uint32_t, uint32_t) { return 1; }
// Without the render-pass router a store made during a pass is swallowed.
int render_pass_store_to(const RenderPassStoreTarget*, uint32_t, uint32_t, uint32_t) { return -1; }
// The debug overlay's inspector is off, so no draws are recorded.
int psx_dbgov_wants_draws(void) { return 0; }
void psx_dbgov_service(void) {}
void psx_dbgov_note_draw(const int*, const int*, int, const int*, int, int, int, uint32_t, int) {}
// No render pass has ever run, so there is no session state to forget.
void render_pass_reset_session(void) {}
// No render pass or stereo pair is ever attempted: empty statistics.
void render_pass_get_stats(RenderPassStats* out) {
  if (out != nullptr) *out = RenderPassStats{};
}
void render_stereo_get_stats(RenderStereoStats* out) {
  if (out != nullptr) *out = RenderStereoStats{};
}
uint32_t psx_mod_render_pass_status(void) { return 0; }
uint32_t psx_mod_render_local_view_status(void) { return 0; }
uint32_t psx_mod_render_stereo_status(void) { return 0; }
// No render pass runs, so none is a local-view pass.
int psx_mod_local_view_scope(void) { return 0; }
// Projection tracking is not built: nothing to forget.
void psx_projection_reset_session(void) {}
}


// Dynamic resolution is not built: nothing to set up.
void dynres_setup(void) {}
// Dynamic resolution is off: no levels, nothing to force.
void psx_dynres_summary(int* enabled, int* level, int* floor, int* levels) {
  if (enabled != nullptr) *enabled = 0;
  if (level != nullptr) *level = 0;
  if (floor != nullptr) *floor = 0;
  if (levels != nullptr) *levels = 0;
}
void psx_dynres_status_json(char* buf, size_t size) {
  if (buf != nullptr && size > 0) std::snprintf(buf, size, "\"mode\":\"off\",\"enabled\":0");
}
int psx_dynres_force(int) { return -1; }

// No launcher registers an in-game menu: nothing is drawn for it.
#include "host/game_menu.h"

const PsxGameMenuHooks* g_game_menu = nullptr;
int psx_game_menu_overlay_image(const uint32_t**, int*, int*) { return 0; }

#include "host/sdl_adapter.h"

// The debug overlay is not built: it is never frozen, never inspecting, and
// its keys do nothing.
extern "C" {
void psx_dbgov_frame_end(void) {}
int psx_dbgov_paused(void) { return 0; }
void psx_dbgov_toggle_pause(void) {}
void psx_dbgov_toggle_stats(void) {}
void psx_dbgov_toggle_inspect(void) {}
int psx_dbgov_inspect_active(void) { return 0; }
void psx_dbgov_cycle(int) {}
void psx_dbgov_mouse_click(void) {}
void psx_dbgov_mouse_motion(int, int) {}
void psx_dbgov_paused_tick(void) {}
void psx_dbgov_set_modes(int, int, int) {}
void psx_dbgov_point_guest(uint32_t, uint32_t) {}
void psx_dbgov_set_pause(int, int, int) {}
int psx_dbgov_draws_near(int, int, char* buf, size_t size) {
  if (buf != nullptr && size > 0) buf[0] = '\0';
  return 0;
}
void psx_dbgov_panel_text(char* buf, size_t size) {
  if (buf != nullptr && size > 0) buf[0] = '\0';
}
int psx_debug_toggle_key(int, char* state, size_t size) {
  if (state != nullptr && size > 0) std::snprintf(state, size, "unavailable (debug tools not built)");
  return 0;
}
}


// The host control API is not built: no mod frame hook is registered, the
// widescreen projection has nothing to refresh, scanlines have no presenter
// to reach, and no save slot can be submitted.
#include "host/frame_services.h"
#include "host/host_settings.h"
#include "render/gl/gl_renderer.h"
#include "host/local_mouse_policy.h"
#include "host/mod_controller_source.h"
#include "host/input_host.h"

const PsxModFrameHook* mod_frame_hooks(int* count) {
  if (count != nullptr) *count = 0;
  return nullptr;
}
void refresh_widescreen_projection(void) {}
// The scanline switch and strength are kept in the settings and handed to
// the OpenGL renderer.
void psx_video_set_scanlines(int on, float strength) {
  g_video_scanlines = on != 0;
  if (strength >= 0.0f && strength <= 1.0f) g_video_scanline_strength = strength;
  gl_renderer_set_scanlines(g_video_scanlines ? 1 : 0, g_video_scanline_strength);
}
int psx_video_get_scanlines(float* strength) {
  if (strength != nullptr) *strength = g_video_scanline_strength;
  return g_video_scanlines ? 1 : 0;
}
int savestate_submit_slot(int, int) { return 0; }
int host_driver_vsync_unreliable(void) { return 0; }

// Without the host control API there is no frontend to tell about save-state
// refusals and loads.
void psx_frontend_on_savestate_refused(int, int, const char*) {}
void psx_frontend_on_savestate_notify(int, int, int) {}
// The rest of the post-restore step is not built; the mod plan's writes are
// still put back after every restore.
void psx_frontend_on_savestate_loaded(void) { mod_runtime_on_savestate_loaded(); }
void psx_frontend_on_rb_snap_loaded(void) {}

// The FMV-skip configuration is not handed to the diagnostics yet: no
// configuration file is active and skipping is off.
#include "host/debug_fmv_config.h"

extern "C" void debug_get_fmv_config(uint32_t* auto_skip, uint32_t* total_table, uint32_t* movie_id,
                                     uint32_t* no_xa_hold, const char** config_path) {
  if (auto_skip != nullptr) *auto_skip = 0;
  if (total_table != nullptr) *total_table = 0;
  if (movie_id != nullptr) *movie_id = 0;
  if (no_xa_hold != nullptr) *no_xa_hold = 0;
  if (config_path != nullptr) *config_path = "(null)";
}

// The host control API that mods call is not built: every request is
// refused (the run keeps the player's settings) and the display stays 4:3.
#include "mods/mod_plugin_host.h"

extern "C" {
int psx_mod_set_load_acceleration(uint32_t, uint32_t) { return 0; }
int psx_mod_set_disc_speed(uint32_t, uint32_t) { return 0; }
int psx_mod_set_bezel_artwork(const char*) { return 0; }
int psx_mod_set_fixed_display_aspect(uint32_t, uint32_t) { return 0; }
int psx_mod_set_display_aspect_live(int, int) { return 0; }
void psx_mod_get_display_aspect(uint32_t* numerator, uint32_t* denominator) {
  if (numerator != nullptr) *numerator = 4;
  if (denominator != nullptr) *denominator = 3;
}
int psx_mod_set_frame_interpolation(uint32_t) { return 0; }
int psx_mod_set_frame_interpolation_blend(uint32_t) { return 0; }
int psx_mod_set_frame_interpolation_source(uint32_t) { return 0; }
int psx_mod_set_auto_skip_fmv(uint32_t) { return 0; }
int psx_mod_set_ntsc_timing(uint32_t) { return 0; }
int psx_mod_request_return_to_launcher(void) { return 0; }
}

// The OpenXR layer is not compiled into this configuration: zeroed records,
// only disabling is accepted, and the stage reads "not_compiled" once an
// enable or disable was attempted.
#include "host/psx_openxr.h"

namespace {
PsxOpenXrStats s_xr_stats{};
PsxOpenXrInput s_xr_input{};
PsxOpenXrHands s_xr_hands{};
void xr_reset_hands(void) {
  const uint64_t sequence = s_xr_hands.sequence;
  s_xr_hands = PsxOpenXrHands{};
  s_xr_hands.size = sizeof(PsxOpenXrHands);
  s_xr_hands.sequence = sequence;
}
}  // namespace

extern "C" {
void psx_openxr_stats(PsxOpenXrStats* out) {
  if (out != nullptr) *out = s_xr_stats;
}
void psx_openxr_input_snapshot(PsxOpenXrInput* out) {
  if (out != nullptr) *out = s_xr_input;
}
int psx_openxr_hands(PsxOpenXrHands* rec) {
  if (rec == nullptr || rec->size != sizeof(PsxOpenXrHands)) return 0;
  *rec = s_xr_hands;
  rec->size = sizeof(PsxOpenXrHands);
  rec->age_ms = -1;
  return 1;
}
int psx_openxr_enable(int enable) {
  s_xr_stats = PsxOpenXrStats{};
  s_xr_input = PsxOpenXrInput{};
  xr_reset_hands();
  s_xr_stats.stage = "not_compiled";
  return enable != 0 ? 0 : 1;
}
void psx_openxr_recenter(void) {
  xr_reset_hands();
  ++s_xr_hands.sequence;
}
}
