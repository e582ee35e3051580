// Stand-ins for the host frame, the debug overlay, mod render passes, the
// on-screen display's volume, the mod controller source, pad transform and
// mouse policy, until they are built.
#include "host/debug_overlay.h"
#include "host/host_frame.h"
#include "host/local_mouse_policy.h"
#include "host/mod_controller_source.h"
#include "host/mod_pad_transform.h"
#include "host/render_pass.h"
#include "render/gl/render_pass_plan.h"

extern "C" {
// No frame has been shown yet.
uint64_t s_frame_count = 0;
// Nothing is presented, so no present is slow.
uint32_t g_present_slow_count = 0;
int g_present_vsync_disabled = 0;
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

// Without the mod controller source, pad transform and local mouse policy
// there is nothing to drop.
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
