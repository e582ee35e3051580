// Stand-ins for savestates, rewind and netplay until they are built: no
// netplay session is ever active, no boot state is captured and no
// snapshot is taken at a safe point.
#include "state/boot_state.h"
#include "state/netplay.h"
#include "state/safe_points.h"
#include "state/savestate_scope.h"

extern "C" {
int psx_netplay_active(void) { return 0; }
uint32_t psx_netplay_rb_sticky_bb_pc(void) { return 0; }
void boot_state_trigger_capture(CPUState*) {}
int psx_netplay_cd_bisect_active(void) { return 0; }
uint32_t psx_netplay_sim_tick(void) { return 0; }
int psx_netplay_is_resimulating(void) { return 0; }
// Without save slots there is no disc token to set.
void savestate_set_disc_scope(int) {}
// No savestate, netplay snapshot, self-check or rewind is ever pending.
void savestate_poll(CPUState*, uint32_t) {}
void psx_netplay_poll_snap(CPUState*, uint32_t) {}
void psx_selfcheck_poll(CPUState*, uint32_t) {}
void psx_rewind_poll(CPUState*, uint32_t) {}
bool psx_selfcheck_enabled(void) { return false; }
int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t*) { return 0; }
}

// Netplay settings: the defaults and the switch that asks for netplay; the
// start always fails, since this build has no netplay library.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "state/netplay.h"

extern "C" {
void psx_netplay_config_defaults(PsxNetplayConfig* config) {
  std::memset(config, 0, sizeof *config);
  config->slot_count = 2;
  config->input_player = -1;
  config->input_delay = 2;
  config->prediction = 4;
  config->session_id = 1;
  std::strcpy(config->bind, "0.0.0.0:7777");
}
void psx_netplay_apply_env(PsxNetplayConfig* config) {
  const char* v = std::getenv("PSX_NETPLAY");
  if (v != nullptr && v[0] != '\0' && v[0] != '0') config->enabled = 1;
}
int psx_netplay_start(PsxNetplayConfig*) { return -1; }
void netplay_start_failure_text(int, int, const char*, const char*, int, int, const char*, char* out,
                                size_t out_size) {
  if (out != nullptr && out_size > 0) {
    std::snprintf(out, out_size, "%s", "This build has no netplay: it was built without the netplay library.");
  }
}
}

// Rewind and save states are not built: there is nothing a title could
// block, so a block never holds.
#include "state/psx_rewind.h"
#include "state/savestate.h"

extern "C" {
int psx_rewind_set_title_blocked(int) { return 0; }
int savestate_set_title_blocked(int) { return 0; }
// Netplay never runs; rewind and save slots are off.
void psx_netplay_shutdown(void) {}
void psx_netplay_cold_reset(void) {}
void psx_netplay_bind_guest_saves(void) {}
void psx_netplay_bind_cpu(CPUState*) {}
void psx_lobby_set_disc_fp(const char*) {}
void psx_rewind_set_enabled(int) {}
void psx_rewind_set_depth(int) {}
void psx_rewind_set_interval(int) {}
int psx_rewind_configure(uint32_t, uint32_t) { return 0; }
void psx_rewind_shutdown(void) {}
void savestate_configure(const char*, uint32_t, uint32_t, const char*, uint32_t) {}
int savestate_request_load(int) { return 0; }
int savestate_request_save(int) { return 0; }
// No save or load ever ran.
void savestate_status_json(char* buf, int size) {
  if (buf == nullptr || size <= 0) return;
  std::snprintf(buf, size_t(size), "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d", 0u,
                0, 0, "save", -1);
}
int psx_netplay_is_host(void) { return 0; }
int psx_netplay_request_save(int) { return 0; }
int psx_netplay_request_load(int) { return 0; }
int psx_rewind_enabled(void) { return 0; }
int psx_rewind_is_open(void) { return 0; }
int psx_rewind_title_blocked(void) { return 0; }
uint32_t psx_rewind_snap_count(void) { return 0; }
void psx_selfcheck_init(CPUState*, uint32_t, uint32_t) {}
}

// The determinism self-check is not built: it never re-simulates, never
// locks or supplies input and never defers a load.
#include "state/selfcheck.h"

extern "C" {
int psx_selfcheck_resim_active(void) { return 0; }
int psx_selfcheck_input_locked(void) { return 0; }
int psx_selfcheck_replay_input(void) { return 0; }
int psx_selfcheck_mash_override(uint16_t*) { return 0; }
void psx_selfcheck_finish_frame(int) {}
void psx_selfcheck_flush_load(void) {}
}

// Rewind and the save-state menu are not built: the panel and the menu never
// open, so there is nothing to show or navigate.
#include "state/savestate_menu.h"

extern "C" {
void psx_rewind_toggle(void) {}
void psx_rewind_note_frame(void) {}
void psx_rewind_present_tick(uint32_t) {}
void psx_rewind_nav_held(int, int, int, int, uint32_t) {}
int psx_rewind_needs_present(void) { return 0; }
void psx_savestate_menu_set_state(int, int) {}
int psx_savestate_menu_needs_present(void) { return 0; }
}

// Without rewind and save-state menus there is no overlay to show.
extern "C" {
int psx_rewind_overlay_image(const uint32_t** pixels, int* w, int* h) {
  if (pixels) *pixels = nullptr;
  if (w) *w = 0;
  if (h) *h = 0;
  return 0;
}
float psx_rewind_slide(void) { return 0.0f; }
int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* w, int* h) {
  return psx_rewind_overlay_image(pixels, w, h);
}
}
