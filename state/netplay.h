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

// The resolved state of one controller port.
struct PsxNetPad {
  uint16_t buttons;  // active-low
  uint8_t lx, ly, rx, ry;  // 0x80 centred
  uint8_t type;      // 0 digital, 1 analog, 2 JogCon, 3 NeGcon
  uint8_t valid;
};
static_assert(sizeof(PsxNetPad) == 8);

extern "C" {
// Marks the pad valid and puts it in canonical form: unknown types become
// digital, a digital pad's sticks centre, and analog (JogCon) stick bytes
// within 105..151 snap to 128 (NeGcon: the first byte only).
void psx_netplay_normalize_pad(PsxNetPad* pad);
// Applies a resolved pad to the serial port; only port 0 reaches the console.
void psx_pad_apply_to_sio(int port, const PsxNetPad* pad);
// Puts the session pads into their canonical idle state.
void psx_netplay_release_pads(void);
// A copy of the context with pc cleared: the form the digests are taken of.
void psx_netplay_rb_cpu_for_present_digest(CPUState* out, const CPUState* ctx);

// Zero-fills the record and sets the defaults; then the environment's
// overrides (PSX_NETPLAY and the PSX_NET_ settings); then the start (which
// fails with -1 in this build: no netplay library).
void psx_netplay_config_defaults(PsxNetplayConfig* config);
void psx_netplay_apply_env(PsxNetplayConfig* config);
// The player's text for a failed start.
void netplay_start_failure_text(int code, int built_with_library, const char* bind, const char* peer,
                                int stage, int sys_error, const char* sys_error_text, char* out,
                                size_t out_size);
// The text shown when a match ends with this reason code; null for others.
const char* netplay_exit_reason_text(const char* code);
// A boot mismatch seen since since_ms (0: none) is final once grace_ms have
// passed (unsigned 32-bit difference).
bool netplay_boot_mismatch_final(uint32_t since_ms, uint32_t now_ms, uint32_t grace_ms);
// PSX_NET_LOBBY_URL, or the built-in WebSocket endpoint on port 8765.
const char* psx_lobby_default_url(void);
// The system-error class of a bind failure: 1 address in use, 2 permission,
// 3 address not available, 0 other (Linux, BSD and Windows numbers).
int netplay_bind_error_kind(int sys_error);

// The Start-button traces (each switch on only when its variable is "1").
int psx_start_bisect_enabled(void);
void psx_start_bisect_log(const char* path, uint32_t sim_frame, int sdl, int cap, int deb, int sio, int latch,
                          int tip_hold, int resim);
int psx_start_bisect_no_gc_update_in_admit(void);
int psx_start_bisect_no_tiphold_capture(void);
int psx_start_bisect_no_catchup(void);
int psx_start_bisect_no_replay_produce(void);
int psx_start_bisect_spin_log(void);
int psx_start_consumer_enabled(void);
uint32_t psx_start_consumer_offline_frame(void);
void psx_start_consumer_note(int slot, uint32_t sim_frame, uint16_t buttons);
}  // extern "C"

#include "state/netplay_inert.h"
