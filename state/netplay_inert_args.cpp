// The inert netplay operations whose answer depends on their arguments:
// they fill their caller's buffers with the answers of a machine that is
// never in a match.
#include "state/netplay.h"

#include <cstdio>
#include <cstring>

namespace {

// Answers netplay queries with constants or with values computed from the arguments alone, and
// keeps no state between calls. Text answers go through one helper that cuts them to the buffer's
// size, terminates them, and skips a null or zero-sized buffer. Numeric out-pointers are tested
// for null one by one, so a caller may pass just those it wants.
void put_text(char* buf, size_t size, const char* text) {
  if (buf == nullptr || size == 0) return;
  std::snprintf(buf, size, "%s", text);
}

}  // namespace

extern "C" {

int psx_netplay_diag_snapshot(char* buf, size_t size, uint32_t* a, uint32_t* b) {
  put_text(buf, size, "off");
  if (a != nullptr) *a = 0;
  if (b != nullptr) *b = 0;
  return 0;
}

void psx_netplay_link_diag(char* buf, size_t size) { put_text(buf, size, "off"); }

void psx_netplay_admit_wait_info(char* buf, size_t size, uint32_t* a, uint32_t* b) {
  put_text(buf, size, "off");
  if (a != nullptr) *a = 0;
  if (b != nullptr) *b = 0;
}

int psx_netplay_live_pad_buttons(uint16_t* buttons) {
  // Pad bits are active low: all sixteen set means nothing is held, while zero would read as every
  // button pressed.
  if (buttons != nullptr) *buttons = 0xFFFF;
  return 0;
}

void psx_netplay_stage_local(const PsxNetPad*) {}

void psx_netplay_input_words(uint32_t* local, uint32_t* remote) {
  if (local != nullptr) *local = 0;
  if (remote != nullptr) *remote = 0;
}

int psx_lobby_mod_xfer_failed(char* buf, size_t size) {
  put_text(buf, size, "");
  return 0;
}

int psx_lobby_json_str(const char*, const char*, char* buf, size_t size) {
  put_text(buf, size, "");
  return 0;
}

int psx_lobby_settle_session_bios(char* buf, size_t size, int* a, char* text, size_t text_size) {
  // Nine bytes hold "openbios" and its terminator, so a shorter buffer fails before anything is
  // written and the name is never cut.
  if (buf == nullptr || size < 9) return -1;
  put_text(buf, size, "openbios");
  if (a != nullptr) *a = 0;
  put_text(text, text_size, "");
  return 0;
}

int psx_lobby_replay_room(const void*, char* buf, size_t size) {
  put_text(buf, size, "this build has no lobby client");
  return -1;
}

int psx_lobby_ingest_record(const void*, char* buf, size_t size) {
  put_text(buf, size, "this build has no lobby client");
  return -1;
}

int np_sched_on_remote_miss(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const char** reason) {
  if (reason != nullptr) *reason = "stub";
  return 1;
}

uint32_t np_sched_wire_for_sim(uint32_t sim) { return sim; }

// The cast makes a negative seat huge, so one comparison checks both ends: -1 becomes 4294967295
// and fails, 7 passes, 8 fails.
int psx_lobby_seat_valid(int seat) { return uint32_t(seat) < 8u ? 1 : 0; }

}  // extern "C"
