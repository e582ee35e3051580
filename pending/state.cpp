// Stand-ins for savestates, rewind and netplay until they are built: no
// netplay session is ever active, no boot state is captured and no
// snapshot is taken at a safe point.
#include "state/netplay.h"
#include "state/safe_points.h"

extern "C" {
int psx_netplay_active(void) { return 0; }
uint32_t psx_netplay_rb_sticky_bb_pc(void) { return 0; }
int psx_netplay_cd_bisect_active(void) { return 0; }
uint32_t psx_netplay_sim_tick(void) { return 0; }
int psx_netplay_is_resimulating(void) { return 0; }
int psx_netplay_is_host(void) { return 0; }
// No netplay snapshot is ever pending.
void psx_netplay_poll_snap(CPUState*, uint32_t) {}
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

extern "C" {
// Netplay never runs.
void psx_netplay_shutdown(void) {}
void psx_netplay_cold_reset(void) {}
void psx_netplay_bind_guest_saves(void) {}
void psx_netplay_bind_cpu(CPUState*) {}
void psx_lobby_set_disc_fp(const char*) {}
}
