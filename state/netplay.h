// Netplay: what the rest of the runtime asks of it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu_state.h"

// The netplay settings handed to psx_netplay_start (known fields in order;
// the rest belongs to the netplay core and is zero-filled by the defaults).
struct PsxNetplayConfig {
  int32_t enabled;
  int32_t local_slot;
  int32_t host_spectates;
  int32_t slot_count;
  int32_t input_player;  // -1: by slot
  int32_t input_delay;
  int32_t prediction;
  int32_t force_turn;
  int32_t transport;  // 1 ICE, 2 LAN
  int32_t mode;       // 1 rollback, 0 delay-based
  int32_t guest_memcard;
  uint32_t session_id;
  char bind[64];
  char peer[64];
  uint8_t core_reserved[256];
};

extern "C" {
// Zero-fills the record and sets the defaults; then the environment's
// overrides; then the start (which fails with -1 in this build: no netplay
// library).
void psx_netplay_config_defaults(PsxNetplayConfig* config);
void psx_netplay_apply_env(PsxNetplayConfig* config);
int psx_netplay_start(PsxNetplayConfig* config);
// The player's text for a failed start.
void netplay_start_failure_text(int code, int built_with_library, const char* bind, const char* peer,
                                int stage, int sys_error, const char* sys_error_text, char* out,
                                size_t out_size);

// Shut-down of the netplay session; the cold reset before a run; the guest
// CPU record and saves the netplay core binds to.
void psx_netplay_shutdown(void);
void psx_netplay_cold_reset(void);
void psx_netplay_bind_guest_saves(void);
void psx_netplay_bind_cpu(CPUState* cpu);
void psx_lobby_set_disc_fp(const char* fingerprint);

// Whether a netplay game is running.
int psx_netplay_active(void);
// Whether this side hosts; save-state requests routed through the session.
int psx_netplay_is_host(void);
int psx_netplay_request_save(int slot);
int psx_netplay_request_load(int slot);

// The rollback engine's last safe block resume PC.
uint32_t psx_netplay_rb_sticky_bb_pc(void);
// CD-ROM command bisect logging is wanted; the rollback simulation tick;
// frames are being re-simulated.
int psx_netplay_cd_bisect_active(void);
uint32_t psx_netplay_sim_tick(void);
int psx_netplay_is_resimulating(void);
}  // extern "C"
