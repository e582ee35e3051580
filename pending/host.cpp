// Stand-ins for mod render passes, input, the mod controller source, pad
// transform and mouse policy and the touch gamepad, until they are built.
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
// No render pass has ever run, so there is no session state to forget.
void render_pass_reset_session(void) {}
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

// Input is not built: no input file is read, no gamepad is opened and no
// hotkey is loaded.

void load_input_ini(const char*) {}
void psx_keybinds_init(const char*) {}
void refresh_player_devices(void) {}
int dev_any_input_enabled(void) { return 0; }
void host_keymap_load(const char*) {}

// The touch gamepad is not built: nothing is drawn for it and no touch is
// taken.
#include "host/game_menu.h"
#include "host/touch_pad.h"

bool touch_pad_event(const sdl::Event*) { return false; }
uint16_t touch_pad_psx_buttons(void) { return 0; }
void touch_pad_draw_sdl(sdl::Renderer*) {}

#include "host/sdl_adapter.h"

// Without a mod mouse policy or controller source nothing captures the mouse
// and no event is taken; pad extensions are never live.
void psx_local_mouse_begin(sdl::Window*, bool) {}
void psx_local_mouse_reset(void) {}
bool psx_local_mouse_event(const sdl::Event*) { return false; }
bool psx_local_mouse_installed(void) { return false; }
void mod_controller_source_begin_frame(void) {}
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

// Key labels are empty until key bindings are built.
void host_keymap_label(int, char* buf, size_t size) {
  if (buf != nullptr && size > 0) buf[0] = '\0';
}
