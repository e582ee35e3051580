// The inert netplay interface: the netplay core, its rollback engine, its
// frame scheduler and the lobby client are not part of this system, so each
// of their operations answers as for a machine that is never in a match, not
// resimulating, not waiting for a peer and not connected to a lobby. Callers
// rely on exactly these answers (psx_netplay_active being 0 is what lets
// save states, rewind and the self-check run). Included by state/netplay.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu_state.h"

struct PsxNetplayConfig;
struct PsxNetPad;

// The lobby's description of a matched session: the first field says
// whether the lobby matched a session and filled the record (never, here;
// callers then take their path without a lobby). The mod runtime's netplay
// commit reads the host's display aspect, plan fingerprint and packages. It
// is a peer's word: readers clamp the count and bound every text by its
// array.
struct PsxLobbyMatchCaps {
  uint32_t matched;
  int32_t aspect_num;
  int32_t aspect_den;
  char plan_fp[72];
  int32_t package_count;  // at most 12
  struct Package {
    char id[96];
    char version[96];
    char features[392];  // netplay feature list
  } packages[12];
};
static_assert(sizeof(PsxLobbyMatchCaps::Package) == 584);
// The lobby's other records (join details, offers, credentials): opaque here.
struct PsxLobbyRecord {
  uint32_t present;
  uint8_t bytes[252];
};

extern "C" {
#define NP_VOID(name, params) void name params;
#define NP_VALUE(type, name, params, value) type name params;
#define NP_TEXT(name, text) const char* name(void);
#define NP_RECORD(type, name) const type* name(void);
#include "state/netplay_inert_table.h"
#undef NP_VOID
#undef NP_VALUE
#undef NP_TEXT
#undef NP_RECORD

// The operations whose answer depends on their arguments. Texts written into
// a caller's buffer are cut to its size; a null buffer or size 0 gets none.
int psx_netplay_diag_snapshot(char* buf, size_t size, uint32_t* a, uint32_t* b);  // "off", 0
void psx_netplay_link_diag(char* buf, size_t size);                               // "off"
void psx_netplay_admit_wait_info(char* buf, size_t size, uint32_t* a, uint32_t* b);  // "off"
int psx_netplay_live_pad_buttons(uint16_t* buttons);  // 0xFFFF, 0
// Stages this machine's pad record for the frame being admitted (nothing).
void psx_netplay_stage_local(const PsxNetPad* pad);
// The local and remote input words of the tick whose inputs disagree (0, 0).
void psx_netplay_input_words(uint32_t* local, uint32_t* remote);
int psx_lobby_mod_xfer_failed(char* buf, size_t size);  // "", 0
int psx_lobby_json_str(const char* key, const char* json, char* buf, size_t size);  // "", 0
// "openbios" (-1 without writing for buffers under 9 bytes), *a 0, text "".
int psx_lobby_settle_session_bios(char* buf, size_t size, int* a, char* text, size_t text_size);
int psx_lobby_replay_room(const void* record, char* buf, size_t size);    // -1 with the reason
int psx_lobby_ingest_record(const void* record, char* buf, size_t size);  // -1 with the reason
int np_sched_on_remote_miss(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, const char** reason);
uint32_t np_sched_wire_for_sim(uint32_t sim);  // the simulated frame is the wire frame
int psx_lobby_seat_valid(int seat);            // seats 0..7, compared unsigned
}
