// Stand-ins for the debug overlay, mod render passes, dynamic resolution,
// input, the mod controller source, pad transform and mouse policy, the
// in-game menu, the touch gamepad and the host control API, until they are
// built.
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

// Without the mod controller source, pad transform and local mouse policy
// there is nothing to drop.
void mod_controller_source_reset(void) {}
void mod_pad_transform_reset(void) {}
void psx_local_mouse_clear(void) {}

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

// Input is not built: no input file is read, no gamepad is opened and no
// hotkey is loaded.

void load_input_ini(const char*) {}
void psx_keybinds_init(const char*) {}
void refresh_player_devices(void) {}
int dev_any_input_enabled(void) { return 0; }
void host_keymap_load(const char*) {}

// No launcher registers an in-game menu and the touch gamepad is not built:
// nothing is drawn for them and no touch is taken.
#include "host/game_menu.h"
#include "host/touch_pad.h"

const PsxGameMenuHooks* g_game_menu = nullptr;
int psx_game_menu_overlay_image(const uint32_t**, int*, int*) { return 0; }
bool touch_pad_event(const sdl::Event*) { return false; }
uint16_t touch_pad_psx_buttons(void) { return 0; }
void touch_pad_draw_sdl(sdl::Renderer*) {}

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

// Without a mod mouse policy or controller source nothing captures the mouse
// and no event is taken; pad extensions are never live.
void psx_local_mouse_begin(sdl::Window*, bool) {}
void psx_local_mouse_reset(void) {}
bool psx_local_mouse_event(const sdl::Event*) { return false; }
bool psx_local_mouse_installed(void) { return false; }
void mod_controller_source_begin_frame(void) {}
int mod_controller_source_present(int) { return 0; }
int pad_ext_live(const PadExtLiveGates*) { return 0; }

// Input is not built: no pad shortcut is held, the pad reads as nothing
// pressed, no host hotkey is bound and fast-forward runs at its default 4x.
#include "devices/sio.h"

bool hotkey_shortcut_down(int, int) { return false; }
void sample_pad_into_sio(void) {
  sio_set_pad_state_slot(0, 0xFFFF);
  sio_set_pad_state_slot(1, 0xFFFF);
}
void apply_input_override_to_sio(uint16_t pad_word) { sio_set_pad_state_slot(0, pad_word); }
void env_pad_hold_apply(void) {}
int manual_fast_forward_multiplier(void) { return 4; }
void drain_touch_pad_events(void) {}
void psx_keybinds_host_keys(const bool* state, uint8_t* out) {
  if (out == nullptr) return;
  for (int i = 0; i < 512; ++i) out[i] = 0;
  (void)state;
}
uint16_t psx_keybinds_pad_word(int, const bool*) { return 0xFFFF; }
int host_keymap_match_event(int, uint32_t, uint32_t, uint16_t) { return 0; }
int host_keymap_down(int, const uint8_t*, uint16_t) { return 0; }
uint16_t pad_buttons_for(int) { return 0xFFFF; }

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
// refusals and loads; key labels are empty until key bindings are built.
void psx_frontend_on_savestate_refused(int, int, const char*) {}
void psx_frontend_on_savestate_notify(int, int, int) {}
// The rest of the post-restore step is not built; the mod plan's writes are
// still put back after every restore.
void psx_frontend_on_savestate_loaded(void) { mod_runtime_on_savestate_loaded(); }
void psx_frontend_on_rb_snap_loaded(void) {}
void host_keymap_label(int, char* buf, size_t size) {
  if (buf != nullptr && size > 0) buf[0] = '\0';
}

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
