// The text of a debug command's request: framing of the bytes a client
// sends, the field readers command handlers use, JSON string escaping, and the check of
// a file path a client names. Pure functions of their inputs, so the whole
// reading side of the protocol can be fuzzed without sockets.
#pragma once

#include <cstddef>
#include <cstdint>

// Longest request line, without its line feed.
constexpr size_t kDebugRequestMax = 8191;

enum DebugFrameStatus {
  DEBUG_FRAME_INCOMPLETE = 0,  // no line feed yet, still within the limit
  DEBUG_FRAME_LINE = 1,        // a complete line (line feed and a carriage return before it dropped)
  DEBUG_FRAME_TOO_LONG = 2,    // more than kDebugRequestMax bytes before a line feed
  DEBUG_FRAME_MALFORMED = 3,   // a NUL byte inside the line
};

// Looks at the bytes received so far on a connection. For a complete line
// its length (without line feed and trailing carriage return) goes to
// *line_len; the line starts at data[0].
DebugFrameStatus debug_request_frame(const char* data, size_t len, size_t* line_len);

// A request that is a JSON object is parsed (nlohmann-json): its keys are
// the object's own members, and a quoted value is the string it holds (its
// escapes resolved). JSON that is not an object has no keys. A line that is
// not JSON (typed by hand) is scanned as text: a key is any quoted word
// followed by a colon, and a quoted value runs up to the next quote. Keys
// longer than 64 characters are never found.
extern "C" {
// Text value of a key that stands in key position (a quoted word followed by
// a colon). A quoted value is copied as it stands (up to the next quote); a
// bare value up to a space, comma or closing brace, and an all-decimal bare
// value comes back as 0x-prefixed upper-case hexadecimal. In a JSON object a
// bare value is its compact JSON text (a nested object or list included).
// Returns out, or null when the key is absent. out_size must be at least 1.
char* json_get_str(const char* request, const char* key, char* out, int out_size);

// Integer rule: the value of the key (quoted or bare) converted with
// automatic base (0x hexadecimal, leading 0 octal, else decimal). False when
// the key is absent or its value does not start with a digit or "-". A
// fractional number gives its integer part, saturated like the conversion.
bool json_get_int(const char* request, const char* key, int64_t* out);
// The key's integer by that rule, or fallback when there is none.
long long json_get_int_or(const char* request, const char* key, long long fallback);

// Hexadecimal text field: json_get_str into 32 bytes, an optional 0x (either
// case) skipped, the rest read as hexadecimal (low 32 bits). False when the
// key is absent or the text holds no hexadecimal digit.
bool json_get_hex(const char* request, const char* key, uint32_t* out);

// Writes text into out (capacity cap, at least 1) as the inside of a JSON
// string: control characters as \u00XX, quote and backslash escaped. Stops
// before an escape that would not fit. Returns the length written.
size_t json_escape_string(const char* text, char* out, size_t cap);

// The command name of a request: the "cmd" value (at most 63 characters) or,
// without a "cmd" key, the first 63 characters of the line with trailing
// spaces and carriage returns removed. name_cap must be at least 64.
void debug_request_name(const char* request, char* name, size_t name_cap);

// The request id by the integer rule, 0 when missing or outside int.
int debug_request_id(const char* request);

// True when the request asks for the io thread's pong: its "cmd" is exactly
// ping.
bool debug_request_is_ping(const char* request);

// Checks a path a client names for a file the server writes: relative, not
// empty, at most 255 characters, no "." or ".." component, no empty
// component, no control character, and not a ".so" name. Returns null when
// acceptable, else the error text.
const char* debug_path_check(const char* path);
}
