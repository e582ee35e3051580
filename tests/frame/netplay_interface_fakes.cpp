// The netplay interface for tests: the inert table's operations and the
// argument-taking ones, answering what a test sets and counting calls (see
// netplay_fakes.h). Linked alone it puts a fake session under the real
// presentation glue; with netplay_fakes.cpp the glue is a fake too.
#include <cstdio>
#include <cstring>

#include "state/netplay.h"
#include "tests/frame/netplay_fakes.h"

namespace netplay_fake {

std::map<std::string, long long> answers;
std::map<std::string, int> calls;
std::map<std::string, Limited> limited;
Glue glue;

PsxNetPad staged{};
uint32_t local_word = 0, remote_word = 0;

void reset(void) {
  answers.clear();
  calls.clear();
  limited.clear();
  glue = Glue{};
  staged = PsxNetPad{};
  local_word = 0;
  remote_word = 0;
}

int count(const char* name) {
  const auto it = calls.find(name);
  return it == calls.end() ? 0 : it->second;
}

namespace {

long long answer(const char* name, long long inert) {
  ++calls[name];
  const auto once = limited.find(name);
  if (once != limited.end() && once->second.remaining > 0) {
    --once->second.remaining;
    return once->second.value;
  }
  const auto it = answers.find(name);
  return it == answers.end() ? inert : it->second;
}

}  // namespace
}  // namespace netplay_fake

// The interface: the inert table's operations, answering what the test set.
extern "C" {
#define NP_VOID(name, params) \
  void name params { ++netplay_fake::calls[#name]; }
#define NP_VALUE(type, name, params, value) \
  type name params { return type(netplay_fake::answer(#name, (long long)(value))); }
#define NP_TEXT(name, text) \
  const char* name(void) { return text; }
#define NP_RECORD(type, name) \
  const type* name(void) {    \
    static const type zero{}; \
    return &zero;             \
  }
#include "state/netplay_inert_table.h"
#undef NP_VOID
#undef NP_VALUE
#undef NP_TEXT
#undef NP_RECORD
}


// The operations that take arguments, with the inert answers except where a
// test observes them.
extern "C" {
namespace {
void put_text(char* buf, size_t size, const char* text) {
  if (buf != nullptr && size > 0) std::snprintf(buf, size, "%s", text);
}
}  // namespace

int psx_netplay_diag_snapshot(char* buf, size_t size, uint32_t* a, uint32_t* b) {
  put_text(buf, size, "off");
  if (a != nullptr) *a = 0;
  if (b != nullptr) *b = 0;
  return 0;
}
void psx_netplay_link_diag(char* buf, size_t size) { put_text(buf, size, "fake link"); }
void psx_netplay_admit_wait_info(char* buf, size_t size, uint32_t* a, uint32_t* b) {
  put_text(buf, size, "fake");
  if (a != nullptr) *a = 0;
  if (b != nullptr) *b = 0;
}
int psx_netplay_live_pad_buttons(uint16_t* buttons) {
  if (buttons != nullptr) *buttons = 0xFFFF;
  return 0;
}
void psx_netplay_stage_local(const PsxNetPad* pad) {
  ++netplay_fake::calls["psx_netplay_stage_local"];
  if (pad != nullptr) netplay_fake::staged = *pad;
}
void psx_netplay_input_words(uint32_t* local, uint32_t* remote) {
  if (local != nullptr) *local = netplay_fake::local_word;
  if (remote != nullptr) *remote = netplay_fake::remote_word;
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
int psx_lobby_seat_valid(int seat) { return uint32_t(seat) < 8u ? 1 : 0; }
}
