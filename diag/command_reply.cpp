// The reply buffer of the running debug command and its append functions.
#include "diag/command_reply.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/command_request.h"

namespace {

// Collects the lines of one command's reply in a heap buffer that doubles as needed and is kept
// for the next command. command_reply_open empties it and lets appends through, the send functions
// end in append_piece, and command_reply_close or command_reply_stop shuts the gate. A lost piece
// just sets s_resp_overflow, which close turns into the failure line.
constexpr size_t kRespStart = 65536;
constexpr size_t kRespMax = 67108864;  // 64 MiB

// Reply being built (emulation thread; read by the server's io thread once
// the server has marked it ready).
uint8_t s_in_command = 0;
int s_cur_id = 0;
char* s_resp_buf = nullptr;
size_t s_resp_len = 0;
size_t s_resp_cap = 0;
bool s_resp_overflow = false;
// Pieces are formatted here: the emulation thread may run on a fiber with a
// small stack.
char s_fmt_buf[65536];

void append_piece(const char* piece, size_t len) {
  if (s_in_command == 0) return;
  // Two extra bytes for the line feed and the NUL; s_resp_len counts the line feed but not the
  // NUL.
  const size_t need = s_resp_len + len + 2;
  if (need > s_resp_cap) {
    // Doubling from 64 KiB lands exactly on kRespMax after ten steps; a need of 70000 gives
    // 131072.
    size_t cap = s_resp_cap == 0 ? kRespStart : s_resp_cap;
    while (cap < need && cap <= kRespMax) cap *= 2;
    if (cap > kRespMax || need > kRespMax) {
      s_resp_overflow = true;
      return;
    }
    // When realloc fails the old block stays valid, so s_resp_buf is replaced after the check.
    char* grown = static_cast<char*>(std::realloc(s_resp_buf, cap));
    if (grown == nullptr) {
      s_resp_overflow = true;
      return;
    }
    s_resp_buf = grown;
    s_resp_cap = cap;
  }
  std::memcpy(s_resp_buf + s_resp_len, piece, len);
  s_resp_buf[s_resp_len + len] = '\n';
  s_resp_buf[s_resp_len + len + 1] = '\0';
  s_resp_len += len + 1;
}

}  // namespace

bool command_reply_reserve(void) {
  if (s_resp_buf == nullptr) {
    s_resp_buf = static_cast<char*>(std::malloc(kRespStart));
    if (s_resp_buf != nullptr) {
      s_resp_cap = kRespStart;
      s_resp_buf[0] = '\0';
    }
  }
  return s_resp_buf != nullptr;
}

void command_reply_open(void) {
  s_resp_len = 0;
  s_resp_overflow = false;
  if (s_resp_buf != nullptr) s_resp_buf[0] = '\0';
  s_in_command = 1;
}

void command_reply_set_id(int id) { s_cur_id = id; }

bool command_reply_is_open(void) { return s_in_command != 0; }

void command_reply_close(void) {
  if (s_resp_overflow) {
    // The partial text is dropped first, and the gate closes last because append_piece ignores
    // calls once s_in_command is 0.
    s_resp_len = 0;
    s_resp_overflow = false;
    std::snprintf(s_fmt_buf, sizeof s_fmt_buf, "{\"id\":%d,\"ok\":false,\"error\":\"reply too large\"}", s_cur_id);
    append_piece(s_fmt_buf, std::strlen(s_fmt_buf));
  }
  s_in_command = 0;
}

void command_reply_stop(void) { s_in_command = 0; }

const char* command_reply_text(size_t* len) {
  *len = s_resp_len;
  return s_resp_buf;
}

extern "C" {

void debug_server_send_line(const char* text) {
  if (s_in_command == 0 || text == nullptr) return;
  append_piece(text, std::strlen(text));
}

void debug_server_send_fmt(const char* format, ...) {
  if (s_in_command == 0 || format == nullptr) return;
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(s_fmt_buf, sizeof s_fmt_buf, format, ap);
  va_end(ap);
  if (n < 0) return;
  // vsnprintf returns the untruncated length: 65535 fits with its NUL, 65536 takes the heap path.
  if (size_t(n) < sizeof s_fmt_buf) {
    append_piece(s_fmt_buf, size_t(n));
    return;
  }
  char* big = static_cast<char*>(std::malloc(size_t(n) + 1));
  if (big == nullptr) {
    s_resp_overflow = true;
    return;
  }
  // The first vsnprintf used up the argument list, so it is started again.
  va_start(ap, format);
  std::vsnprintf(big, size_t(n) + 1, format, ap);
  va_end(ap);
  append_piece(big, size_t(n));
  std::free(big);
}

void send_ok(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }

}  // extern "C"

bool debug_server_reply_overflowed(void) { return s_resp_overflow; }

void debug_send_error(int id, const char* text) {
  char esc[512];
  json_escape_string(text, esc, sizeof esc);
  debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, esc);
}

bool debug_text_vadd(char* buf, size_t cap, size_t* len, const char* fmt, va_list ap) {
  const int n = std::vsnprintf(buf + *len, cap - *len, fmt, ap);
  // With 6 bytes of room, 5 characters fit and 6 do not. The NUL put back at *len hides the cut
  // fragment.
  if (n < 0 || size_t(n) >= cap - *len) {
    buf[*len] = '\0';
    return false;
  }
  *len += size_t(n);
  return true;
}
