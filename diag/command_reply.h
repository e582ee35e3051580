// The reply of the running debug command: the text its handler builds, line
// by line, in one buffer that grows to 64 MiB. Handlers anywhere in the
// diagnostics append to it; outside a command every append does nothing. A
// reply that lost a piece (past the limit, or an allocation that failed) is
// replaced by one failure line when the command ends, since a reply cut
// anywhere would be broken JSON that looks successful.
#pragma once

#include <cstdarg>
#include <cstddef>

extern "C" {
// Append one line to the reply of the running command (nothing outside a
// command).
void debug_server_send_fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
void debug_server_send_line(const char* text);
void send_ok(int id);
}

// Appends the common failure line {"id":N,"ok":false,"error":"TEXT"}.
void debug_send_error(int id, const char* text);

// True once the running command's reply has passed the reply limit (it
// will be answered "reply too large"): long listings stop early.
bool debug_server_reply_overflowed(void);

// Appends printf output at buf+*len when the whole fragment fits in cap
// (counting the terminator) and advances *len; otherwise adds nothing,
// keeps buf terminated at *len and returns false.
bool debug_text_vadd(char* buf, size_t cap, size_t* len, const char* fmt, va_list ap);

// A reply text of bounded capacity over a caller's buffer: appends whole
// fragments only, so a reply that runs out of room ends at a fragment edge.
// A null buffer (an allocation that failed) is left for its owner to report.
struct DebugText {
  char* buf;
  size_t cap;
  size_t len = 0;
  DebugText(char* b, size_t c) : buf(b), cap(c) {
    if (buf != nullptr) buf[0] = '\0';
  }
  bool add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, fmt);
    const bool added = debug_text_vadd(buf, cap, &len, fmt, ap);
    va_end(ap);
    return added;
  }
};

// The command's side of the buffer, driven by the debug server.
// Allocates the first 64 KiB once; false when the buffer does not exist.
bool command_reply_reserve(void);
// Opens the reply of a command (empty text, no lost piece): appends count
// from here on.
void command_reply_open(void);
// The id the failure line of a reply that lost a piece carries.
void command_reply_set_id(int id);
// Whether a command's reply is open.
bool command_reply_is_open(void);
// Closes the reply: the failure line replaces it when a piece was lost
// (while it is still open), and appends stop.
void command_reply_close(void);
// Stops appends without the check (a command that hands its reply over
// before it ends).
void command_reply_stop(void);
// The reply text and its length (null before the buffer exists).
const char* command_reply_text(size_t* len);
