// Stand-ins for the host frame, the debug overlay, mod render passes, the
// on-screen display's volume, the mod controller source, pad transform and
// mouse policy, until they are built.
#include <ctime>

#include "host/debug_overlay.h"
#include "host/frontend_state.h"
#include "host/host_frame.h"
#include "host/host_osd.h"
#include "host/local_mouse_policy.h"
#include "host/mod_controller_source.h"
#include "host/mod_pad_transform.h"
#include "host/render_pass.h"
#include "render/gl/render_pass_plan.h"

extern "C" {
// Nothing is presented, so no present is slow.
uint32_t g_present_slow_count = 0;
int g_present_vsync_disabled = 0;
// No stack depth is sampled: there is no profile to report.
int stack_profile_json(char* buf, int size) {
  if (buf != nullptr && size > 0) buf[0] = '\0';
  return 0;
}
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
}

// Without the on-screen display the volume stays at 100; without the mod
// controller source, pad transform and local mouse policy there is nothing
// to drop.
void host_volume_set(int) {}
void mod_controller_source_reset(void) {}
void mod_pad_transform_reset(void) {}
void psx_local_mouse_clear(void) {}

// The host frame, audio output and input until they are built. A frame only
// counts itself, keeps the SPU's output queue drained (no audio device is
// opened, so the game runs silent) and acts on a pending quit signal; no
// picture is presented, no input is read and no hotkey is loaded.
#include "devices/spu.h"
#include "host/audio_output.h"
#include "host/input_host.h"
#include "host/shutdown.h"

void sdl_vblank_present(void) {
  ++s_frame_count;
  spu_catch_up();
  spu_output_flush();
  host_poll_soft_exit();
}
double g_guest_frame_period_ms = 0.0;
double g_host_refresh_hz = 0.0;
void host_frame_reset_for_run(void) {}
void refresh_host_display_cadence(int, int) {}
void sync_guest_cadence_to_video_standard(void) {}
int present_effective_swap_interval(void) { return 0; }
void log_present_cadence(void) {}
void dynres_setup(void) {}

struct RabState {
  int unused;
};
uint32_t sdl_audio_device = 0;
RabState s_drc = {};
bool s_drc_ready = false;
int32_t s_audio_gate = 0;
int32_t g_audio_host_rate = 0;
int rab_init(RabState*, const RabConfig*) { return 1; }
void rab_free(RabState*) {}
uint32_t psx_sdl_audio_open(const PsxAudioSpec*, PsxAudioSpec*) { return 0; }
int psx_sdl_audio_resume(uint32_t, int) { return -1; }
void psx_sdl_audio_close(uint32_t) {}
void psx_sdl_audio_clear(void) {}
bool audio_legacy_mode(void) { return false; }
void sdl_drc_callback(void*, uint8_t*, int) {}
void sdl_audio_pump(bool) {}
void sdl_audio_pump_midframe(void) {}
int spu_output_suppressed(void) { return 0; }

void load_input_ini(const char*) {}
void psx_keybinds_init(const char*) {}
void refresh_player_devices(void) {}
int dev_any_input_enabled(void) { return 0; }
void host_keymap_load(const char*) {}

// The on-screen display shows nothing yet: no overlay image, nothing to clear.
extern "C" {
int host_osd_image(const uint32_t** pixels, int* w, int* h) {
  if (pixels) *pixels = nullptr;
  if (w) *w = 0;
  if (h) *h = 0;
  return 0;
}
int host_osd_volume_image(const uint32_t** pixels, int* w, int* h) { return host_osd_image(pixels, w, h); }
void host_osd_present_done(void) {}
}
// Without a presenter no screenshot of a presented frame can be staged.
int present_shot_request(const char*) { return 0; }
int present_shot_seq(void) { return 0; }
int present_shot_ok(void) { return 0; }
// Without the host frame there is no on-screen display to tell and no
// presentation state to reset after a load; key labels are empty.
void psx_frontend_on_savestate_refused(int, int, const char*) {}
void psx_frontend_on_savestate_notify(int, int, int) {}
void psx_frontend_on_savestate_loaded(void) {}
void psx_frontend_on_rb_snap_loaded(void) {}
void host_osd_push(const char*, int32_t) {}
void host_keymap_label(int, char* buf, size_t size) {
  if (buf != nullptr && size > 0) buf[0] = '\0';
}
// The host clock: the monotonic clock in milliseconds.
int64_t psx_host_mono_ms(void) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + int64_t(ts.tv_nsec) / 1000000;
}
