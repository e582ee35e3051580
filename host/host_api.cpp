// The in-game menu record, the host control API of the launcher's menu and
// the save-slot submission they share with the save-state menu.
#include "host/host_api.h"

#include <cstdio>
#include <cstdlib>

#include "host/frame_services.h"
#include "host/host_api_services.h"
#include "host/host_frame.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "host/input_types.h"
#include "host/sdl/sdl_adapter.h"
#include "host/window_setup.h"
#include "host/ws_projection.h"

// Serves the launcher's in-game menu: it answers queries about the menu itself, reads the window
// and gamepad, and changes host settings. Several setters first store the choice in a host global,
// then pass it to the renderer or GPU through the g_host_api_services table. Saves and loads both
// funnel into savestate_submit_slot, which picks the local or the netplay request. The menu record
// is kept as a bare pointer, so whoever registers it must keep it alive.
const PsxGameMenuHooks* g_game_menu = nullptr;

namespace {

// The tests run left to right, so is_open is never called through a null record or a null
// callback. A true result therefore also proves that g_game_menu is set.
bool menu_open(void) { return g_game_menu != nullptr && g_game_menu->is_open != nullptr && g_game_menu->is_open(); }

// Stick travel that counts as a D-pad press, about 61% of SDL's 32767 maximum. The comparisons are
// strict, so exactly 20000 does not count yet.
constexpr int kStickFold = 20000;

}  // namespace

// ---- In-game menu ------------------------------------------------------------

void psx_game_menu_register(const PsxGameMenuHooks* hooks) { g_game_menu = hooks; }

int psx_game_menu_visible(void) { return menu_open() ? 1 : 0; }

// Shows the menu picture only while the menu is open. Once menu_open has returned true, only the
// image callback still needs its own null check.
int psx_game_menu_overlay_image(const uint32_t** argb, int* w, int* h) {
  if (!menu_open() || g_game_menu->image == nullptr) return 0;
  return g_game_menu->image(argb, w, h);
}

// The reverse of the overlay: an open menu suppresses the hint, so the two pictures are never
// offered together.
int psx_game_menu_hint_image(const uint32_t** argb, int* w, int* h) {
  if (g_game_menu == nullptr || g_game_menu->hint_image == nullptr || menu_open()) return 0;
  return g_game_menu->hint_image(argb, w, h);
}

int psx_mod_request_return_to_launcher(void) {
  s_return_to_launcher = 1;
  return 1;
}

// ---- Save slots ----------------------------------------------------------------

int savestate_submit_slot(int slot, int save) {
  const HostApiServices& s = g_host_api_services;
  // This gate comes before the slot and netplay checks, so a blocked title refuses saves and loads
  // alike.
  if (s.savestate_title_blocked() || !s.psx_mod_netplay_savestates_supported()) {
    s.host_osd_push("Save states are unavailable in this game mode", 1800);
    return 0;
  }
  const bool netplay = s.psx_netplay_active() != 0;
  const bool guest = netplay && !s.psx_netplay_is_host();
  if (save) {
    if (guest) {
      s.host_osd_push("Save states are host-only in netplay", 1500);
      return 0;
    }
    // The netplay host's save goes through the session, not straight to the local save-state code;
    // loads split the same way below.
    return netplay ? s.psx_netplay_request_save(slot) : s.savestate_request_save(slot);
  }
  if (!s.savestate_slot_exists(slot)) {
    char text[64];
    // Slots count from 0 in code and from 1 on screen: slot 0 gives "Slot 1 is empty".
    std::snprintf(text, sizeof text, "Slot %d is empty", slot + 1);
    s.host_osd_push(text, 1200);
    return 0;
  }
  // A button held to pick the slot must not reach the restored game.
  s.psx_local_mouse_reset();
  s.savestate_input_guard_arm();
  if (guest) {
    s.host_osd_push("Save states are host-only in netplay", 1500);
    return 0;
  }
  return netplay ? s.psx_netplay_request_load(slot) : s.savestate_request_load(slot);
}

// ---- Host control API ------------------------------------------------------------

void psx_host_window_size(int* w, int* h) {
  int ww = 0, hh = 0;
  // A failed query clears both values, so a caller never sees a half-filled size.
  if (sdl_window != nullptr && !sdl::GetWindowSizeInPixels(sdl_window, &ww, &hh)) ww = hh = 0;
  if (w != nullptr) *w = ww;
  if (h != nullptr) *h = hh;
}

uint32_t psx_host_p1_buttons(void) {
  sdl::Gamepad* pad = g_players[0].gamepad;
  if (pad == nullptr) return 0;
  uint32_t bits = 0;
  // Buttons 0 to 25 map to the same bit numbers, which fits the 32-bit result.
  for (int i = 0; i < 26; ++i) {
    if (sdl::GetGamepadButton(pad, i)) bits |= 1u << i;
  }
  const int x = sdl::GetGamepadAxisLeftX(pad);
  const int y = sdl::GetGamepadAxisLeftY(pad);
  // SDL's D-pad bits are 11 up, 12 down, 13 left and 14 right, and negative y points up. So y =
  // -25000 sets bit 11. Bits are only added, so a held D-pad button stays set whatever the stick
  // does.
  if (x < -kStickFold) bits |= 1u << 13;
  if (x > kStickFold) bits |= 1u << 14;
  if (y < -kStickFold) bits |= 1u << 11;
  if (y > kStickFold) bits |= 1u << 12;
  return bits;
}

void psx_host_osd(const char* text, int duration_ms) { g_host_api_services.host_osd_push(text, duration_ms); }

int psx_host_save_state(int slot) { return savestate_submit_slot(slot, 1); }
int psx_host_load_state(int slot) { return savestate_submit_slot(slot, 0); }

void psx_host_quit(void) {
  g_host_api_services.host_quit_process("game_menu_quit");
  std::exit(0);  // the quit routine does not return
}

void psx_host_set_scanlines(int on, float strength) {
  g_video_scanlines = on != 0;
  // A strength outside 0..1 keeps the previous one while the switch still applies: (1, -1.0f)
  // turns scanlines on at the last strength.
  if (strength >= 0.0f && strength <= 1.0f) g_video_scanline_strength = strength;
  g_host_api_services.gl_renderer_set_scanlines(on != 0 ? 1 : 0, g_video_scanline_strength);
}

void psx_host_set_crt(int on, float mask, float bloom) { g_host_api_services.gl_renderer_set_crt(on, mask, bloom); }

int psx_host_set_screen_kind(int kind) {
  g_video_screen = kind;
  return g_host_api_services.gpu_set_screen_kind(uint32_t(kind));
}

int psx_host_set_texture_filter(int filter) {
  if (filter < 0 || filter > 3) filter = 0;
  // Stored after the range check, so the global, the renderer and the return value agree: 7
  // becomes 0 in all three.
  g_video_texfilter = filter;
  g_host_api_services.gr_set_texture_filter(filter);
  return filter;
}

int psx_host_set_display_aspect(int num, int den) {
  // A rejected aspect changes nothing, native widescreen included.
  if (num < 1 || num > 99 || den < 1 || den > 99 || num * 3 < den * 4) return host_apply_display_aspect(num, den);
  // Cross-multiplied comparison with 4:3, which avoids rounding: 16:9 gives 48 against 36 and is
  // wide, while 8:6 gives 24 against 24 and skips the block. Narrower shapes such as 5:4 (15
  // against 16) have already left above.
  if (num * 3 != den * 4) {
    g_ws_native_wide = 1;
    g_ws_projection_mode = -1;
    // Must follow the two assignments, because the projection is derived from the mode they set.
    refresh_widescreen_projection();
  }
  return host_apply_display_aspect(num, den);
}

void psx_host_set_volume(int volume) { host_volume_set(volume); }
int psx_host_get_volume(void) { return host_volume_get(); }

int psx_host_set_hd_pack(const char* path) {
  // Null is tested before the first character is read. The load runs in the background, so its
  // return does not mean the textures are in use yet.
  if (path != nullptr && path[0] != '\0') return g_host_api_services.gpu_hd_textures_configure_async(path, 1, 0);
  g_host_api_services.gpu_hd_textures_shutdown();
  return 1;
}

void psx_host_set_perspective(int on) { g_host_api_services.gpu_texture_correction_set(on != 0 ? 1 : 0); }
void psx_host_set_geometry(int on) { g_host_api_services.gte_geometry_correction_set(on != 0 ? 1 : 0); }
