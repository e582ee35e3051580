// Reading side of the debug protocol (see command_request.h): a JSON line is
// parsed with nlohmann-json, a line that is not JSON is scanned as text.
#include "diag/command_request.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

DebugFrameStatus debug_request_frame(const char* data, size_t len, size_t* line_len) {
  const size_t scan = len < kDebugRequestMax + 1 ? len : kDebugRequestMax + 1;
  const void* lf = std::memchr(data, '\n', scan);
  if (lf == nullptr) {
    if (std::memchr(data, '\0', scan) != nullptr) return DEBUG_FRAME_MALFORMED;
    return len > kDebugRequestMax ? DEBUG_FRAME_TOO_LONG : DEBUG_FRAME_INCOMPLETE;
  }
  size_t n = size_t(static_cast<const char*>(lf) - data);
  if (std::memchr(data, '\0', n) != nullptr) return DEBUG_FRAME_MALFORMED;
  if (n > 0 && data[n - 1] == '\r') --n;
  if (n > kDebugRequestMax) return DEBUG_FRAME_TOO_LONG;
  if (line_len != nullptr) *line_len = n;
  return DEBUG_FRAME_LINE;
}

namespace {

// ---- Lines that are not JSON ----------------------------------------------
// A line typed by hand (a bare command name, a value without its quotes) is
// read by scanning its text, so such lines keep working.

// The position just after the first "key" (quoted) that is followed, after
// blanks, by a colon; null when there is none. A quoted word that stands in
// value position (followed by a comma or a brace) is not a key.
const char* find_key(const char* request, const char* key) {
  const size_t klen = std::strlen(key);
  for (const char* p = std::strchr(request, '"'); p != nullptr; p = std::strchr(p + 1, '"')) {
    if (std::strncmp(p + 1, key, klen) != 0 || p[1 + klen] != '"') continue;
    const char* after = p + 2 + klen;
    const char* q = after;
    while (*q == ' ' || *q == '\t') ++q;
    if (*q == ':') return after;
  }
  return nullptr;
}

const char* skip_blanks_colons(const char* p) {
  while (*p == ' ' || *p == '\t' || *p == ':') ++p;
  return p;
}

// An all-decimal text in out (n characters) becomes 0x-prefixed upper-case
// hexadecimal.
void decimal_to_hex(char* out, size_t n, int out_size) {
  bool digits = n > 0;
  for (size_t i = 0; i < n && digits; ++i) digits = out[i] >= '0' && out[i] <= '9';
  if (digits) {
    errno = 0;
    const unsigned long long v = std::strtoull(out, nullptr, 10);
    std::snprintf(out, size_t(out_size), "0x%llX", v);
  }
}

char* scan_get_str(const char* request, const char* key, char* out, int out_size) {
  const char* p = find_key(request, key);
  if (p == nullptr) return nullptr;
  p = skip_blanks_colons(p);
  const size_t cap = size_t(out_size) - 1;
  size_t n = 0;
  if (*p == '"') {
    ++p;
    while (p[n] != '\0' && p[n] != '"' && n < cap) ++n;
    std::memcpy(out, p, n);
    out[n] = '\0';
    return out;
  }
  while (p[n] != '\0' && p[n] != ' ' && p[n] != ',' && p[n] != '}' && n < cap) ++n;
  std::memcpy(out, p, n);
  out[n] = '\0';
  decimal_to_hex(out, n, out_size);
  return out;
}

bool scan_get_int(const char* request, const char* key, int64_t* out) {
  const char* p = find_key(request, key);
  if (p == nullptr) return false;
  p = skip_blanks_colons(p);
  if (*p == '"') ++p;
  if (!((*p >= '0' && *p <= '9') || *p == '-')) return false;
  const long long v = std::strtoll(p, nullptr, 0);
  if (out != nullptr) *out = v;
  return true;
}

// ---- JSON lines ------------------------------------------------------------

enum RequestForm {
  REQUEST_TEXT = 0,    // not JSON: read by scanning
  REQUEST_OBJECT = 1,  // a JSON object: its members are the fields
  REQUEST_OTHER = 2,   // JSON, but not an object: no fields
};

// The last line parsed on this thread. Handlers read several fields of one
// request, so the line is parsed once; the cache is keyed by the whole text,
// so a buffer reused for another line is parsed again.
struct ParsedRequest {
  std::string text;
  RequestForm form = REQUEST_TEXT;
  nlohmann::json doc;
};

thread_local ParsedRequest t_parsed;
thread_local bool t_parsed_valid = false;

const ParsedRequest& request_parse(const char* request) {
  const size_t len = std::strlen(request);
  if (t_parsed_valid && t_parsed.text.size() == len && std::memcmp(t_parsed.text.data(), request, len) == 0) {
    return t_parsed;
  }
  t_parsed_valid = false;
  t_parsed.text.assign(request, len);
  t_parsed.doc = nlohmann::json::parse(t_parsed.text, nullptr, false);
  if (t_parsed.doc.is_discarded()) {
    t_parsed.doc = nullptr;
    t_parsed.form = REQUEST_TEXT;
  } else {
    t_parsed.form = t_parsed.doc.is_object() ? REQUEST_OBJECT : REQUEST_OTHER;
  }
  t_parsed_valid = true;
  return t_parsed;
}

// Key lengths a field can have; other keys are never found.
bool key_usable(const char* key) {
  if (key == nullptr) return false;
  const size_t klen = std::strlen(key);
  return klen != 0 && klen <= 64;
}

// The member key of a JSON object request, or null (also when absent).
const nlohmann::json* object_member(const ParsedRequest& parsed, const char* key) {
  const auto it = parsed.doc.find(key);
  return it != parsed.doc.end() ? &*it : nullptr;
}

void copy_bounded(const std::string& text, char* out, int out_size) {
  const size_t n = text.size() < size_t(out_size) - 1 ? text.size() : size_t(out_size) - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace

extern "C" {

char* json_get_str(const char* request, const char* key, char* out, int out_size) {
  if (out == nullptr || out_size < 1) return nullptr;
  if (request == nullptr || !key_usable(key)) return nullptr;
  const ParsedRequest& parsed = request_parse(request);
  if (parsed.form == REQUEST_TEXT) return scan_get_str(request, key, out, out_size);
  if (parsed.form != REQUEST_OBJECT) return nullptr;
  const nlohmann::json* v = object_member(parsed, key);
  if (v == nullptr) return nullptr;
  if (v->is_string()) {
    // A C string cannot hold a decoded NUL: cut there, "quit\u0000x" would
    // name the command quit and "a.png\u0000..." another file. Such a value
    // is no value.
    const std::string& text = v->get_ref<const std::string&>();
    if (text.find('\0') != std::string::npos) return nullptr;
    copy_bounded(text, out, out_size);
  } else if (v->is_number_unsigned()) {
    std::snprintf(out, size_t(out_size), "0x%llX", static_cast<unsigned long long>(v->get<uint64_t>()));
  } else {
    // Negative and fractional numbers, true, false, null, and nested values
    // as their compact JSON text.
    copy_bounded(v->dump(), out, out_size);
  }
  return out;
}

bool json_get_int(const char* request, const char* key, int64_t* out) {
  if (request == nullptr || !key_usable(key)) return false;
  const ParsedRequest& parsed = request_parse(request);
  if (parsed.form == REQUEST_TEXT) return scan_get_int(request, key, out);
  if (parsed.form != REQUEST_OBJECT) return false;
  const nlohmann::json* v = object_member(parsed, key);
  if (v == nullptr) return false;
  long long n = 0;
  if (v->is_string()) {
    if (v->get_ref<const std::string&>().find('\0') != std::string::npos) return false;
    const char* p = v->get_ref<const std::string&>().c_str();
    if (!((*p >= '0' && *p <= '9') || *p == '-')) return false;
    n = std::strtoll(p, nullptr, 0);
  } else if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    n = u > uint64_t(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(u);
  } else if (v->is_number_integer()) {
    n = v->get<int64_t>();
  } else if (v->is_number_float()) {
    // The integer part, saturated as the text conversion saturates.
    const double d = v->get<double>();
    n = d >= 9.2233720368547758e18 ? LLONG_MAX : d <= -9.2233720368547758e18 ? LLONG_MIN : static_cast<long long>(d);
  } else {
    return false;
  }
  if (out != nullptr) *out = n;
  return true;
}

long long json_get_int_or(const char* request, const char* key, long long fallback) {
  int64_t v = 0;
  return json_get_int(request, key, &v) ? v : fallback;
}

bool json_get_hex(const char* request, const char* key, uint32_t* out) {
  char buf[32];
  if (json_get_str(request, key, buf, sizeof buf) == nullptr) return false;
  const char* p = buf;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(p, &end, 16);
  if (end == p) return false;
  if (out != nullptr) *out = uint32_t(v);
  return true;
}

size_t json_escape_string(const char* text, char* out, size_t cap) {
  if (out == nullptr || cap == 0) return 0;
  size_t n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text != nullptr ? text : ""); *p != 0; ++p) {
    const unsigned char c = *p;
    if (c < 0x20) {
      if (n + 6 > cap - 1) break;
      std::snprintf(out + n, 7, "\\u00%02X", c);
      n += 6;
    } else if (c == '"' || c == '\\') {
      if (n + 2 > cap - 1) break;
      out[n++] = '\\';
      out[n++] = char(c);
    } else {
      if (n + 1 > cap - 1) break;
      out[n++] = char(c);
    }
  }
  out[n] = '\0';
  return n;
}

void debug_request_name(const char* request, char* name, size_t name_cap) {
  if (name == nullptr || name_cap == 0) return;
  name[0] = '\0';
  if (request == nullptr) return;
  const int cap = name_cap < 64 ? int(name_cap) : 64;
  if (json_get_str(request, "cmd", name, cap) != nullptr) return;
  size_t n = std::strlen(request);
  if (n > size_t(cap - 1)) n = size_t(cap - 1);
  std::memcpy(name, request, n);
  while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\r')) --n;
  name[n] = '\0';
}

int debug_request_id(const char* request) {
  int64_t v = 0;
  if (!json_get_int(request, "id", &v)) return 0;
  if (v < -2147483647LL - 1 || v > 2147483647LL) return 0;
  return int(v);
}

bool debug_request_is_ping(const char* request) {
  if (request == nullptr) return false;
  const ParsedRequest& parsed = request_parse(request);
  if (parsed.form == REQUEST_OBJECT) {
    // The whole value, so a string with a NUL after "ping" is not ping.
    const nlohmann::json* v = object_member(parsed, "cmd");
    return v != nullptr && v->is_string() && v->get_ref<const std::string&>() == "ping";
  }
  char name[64];
  if (json_get_str(request, "cmd", name, sizeof name) == nullptr) return false;
  return std::strcmp(name, "ping") == 0;
}

const char* debug_path_check(const char* path) {
  static const char* const kOutside = "path outside the working directory";
  if (path == nullptr || path[0] == '\0' || path[0] == '/') return kOutside;
  const size_t n = std::strlen(path);
  if (n > 255) return kOutside;
  for (size_t i = 0; i < n; ++i) {
    if (static_cast<unsigned char>(path[i]) < 0x20 || path[i] == '\\') return kOutside;
  }
  // Every component must be a plain name.
  const char* start = path;
  for (;;) {
    const char* slash = std::strchr(start, '/');
    const size_t len = slash != nullptr ? size_t(slash - start) : std::strlen(start);
    if (len == 0) return kOutside;
    if ((len == 1 && start[0] == '.') || (len == 2 && start[0] == '.' && start[1] == '.')) return kOutside;
    if (slash == nullptr) break;
    start = slash + 1;
  }
  // No shared library may be planted by a debug write, whatever its folder.
  const char* base = std::strrchr(path, '/');
  base = base != nullptr ? base + 1 : path;
  if (std::strstr(base, ".so") != nullptr) {
    const char* so = std::strstr(base, ".so");
    if (so[3] == '\0' || so[3] == '.') return kOutside;
  }
  return nullptr;
}

}  // extern "C"
