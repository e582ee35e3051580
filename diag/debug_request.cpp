// Reading side of the debug protocol (see debug_request.h).
#include "diag/debug_request.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// The position just after the first "key" (quoted) that is followed, after
// blanks, by a colon; null when there is none. A quoted word that stands in
// value position (followed by a comma or a brace) is not a key.
const char* find_key(const char* request, const char* key) {
  const size_t klen = std::strlen(key);
  if (request == nullptr || klen == 0 || klen > 64) return nullptr;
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

}  // namespace

extern "C" {

char* json_get_str(const char* request, const char* key, char* out, int out_size) {
  if (out == nullptr || out_size < 1) return nullptr;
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
  bool digits = n > 0;
  for (size_t i = 0; i < n && digits; ++i) digits = out[i] >= '0' && out[i] <= '9';
  if (digits) {
    errno = 0;
    const unsigned long long v = std::strtoull(out, nullptr, 10);
    std::snprintf(out, size_t(out_size), "0x%llX", v);
  }
  return out;
}

bool json_get_int(const char* request, const char* key, int64_t* out) {
  const char* p = find_key(request, key);
  if (p == nullptr) return false;
  p = skip_blanks_colons(p);
  if (*p == '"') ++p;
  if (!((*p >= '0' && *p <= '9') || *p == '-')) return false;
  const long long v = std::strtoll(p, nullptr, 0);
  if (out != nullptr) *out = v;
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
