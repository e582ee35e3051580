/*
 * Carries a game's option settings from one run to the next. game_options_configure fills a table
 * of guest fields and loads the saved file; game_options_apply_loaded then writes the accepted
 * values into guest memory, and game_options_save_now reads the fields back and replaces the file.
 * The table lives in parallel globals where index i is one field throughout. Nothing here locks
 * them, so configure first and do not let calls overlap with it.
 */
#include "config/game_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/memory.h"

namespace {

constexpr int kMaxFields = 32;
constexpr int kFormatVersion = 1;

char g_path[1024];
int32_t g_count;
// Holds 31 characters and a terminator. Saving writes the cut name, and loading compares with it,
// so a longer name still matches its own line.
char g_name[kMaxFields][32];
uint32_t g_addr[kMaxFields];
uint8_t g_size[kMaxFields];
int32_t g_vmin[kMaxFields];
int32_t g_vmax[kMaxFields];
uint32_t g_loaded[kMaxFields];
bool g_loaded_valid[kMaxFields];
bool g_have_file;
bool g_dbg_fopen;
int32_t g_dbg_matched;
int32_t g_dbg_rejected;
bool g_dbg_ver_bad;

uint32_t (*g_read_byte)(uint32_t) = psx_read_byte;

// Needs cap of at least 1, since cap - 1 would wrap at 0. The result is terminated even when src
// is cut.
void copy_cut(char* dst, size_t cap, const char* src) {
  const size_t n = strnlen(src, cap - 1);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

uint32_t current_value(int i) {
  uint32_t v = g_read_byte(g_addr[i]) & 0xFFu;
  // Guest memory is little-endian: bytes 0x34, 0x12 give 0x1234.
  if (g_size[i] == 2) v |= (g_read_byte(g_addr[i] + 1) & 0xFFu) << 8;
  return v;
}

void load_file() {
  FILE* f = std::fopen(g_path, "r");
  if (f == nullptr) return;
  g_dbg_fopen = true;
  int32_t matched = 0;
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (line[0] == '\n' || line[0] == '\r' || line[0] == '#') continue;
    char* eq = std::strchr(line, '=');
    if (eq == nullptr) continue;
    *eq = '\0';
    // Base 0 takes decimal, 0x hex and leading-zero octal, so "010" reads as 8.
    const long long value = std::strtoll(eq + 1, nullptr, 0);
    if (std::strcmp(line, "format_version") == 0) {
      if (value >= 2) {
        // Written by a newer build: none of it is used, and the file is kept
        // as it is (see game_options_save_now).
        g_dbg_ver_bad = true;
        // Fields matched before this line may already be marked valid, but g_have_file stays
        // false, so neither the store nor the apply function uses them.
        std::fclose(f);
        return;
      }
      continue;
    }
    for (int i = 0; i < g_count; ++i) {
      if (std::strcmp(line, g_name[i]) != 0) continue;
      // Compared as 64-bit before the cast, so a number too large for 32 bits is rejected and not
      // wrapped into range.
      if (value >= g_vmin[i] && value <= g_vmax[i]) {
        g_loaded[i] = static_cast<uint32_t>(value);
        g_loaded_valid[i] = true;
        ++matched;
      } else {
        ++g_dbg_rejected;
      }
      break;
    }
  }
  std::fclose(f);
  g_dbg_matched = matched;
  // A file without one accepted value counts as no file.
  g_have_file = matched > 0;
}

}  // namespace

extern "C" {

void game_options_set_byte_reader(uint32_t (*reader)(uint32_t)) {
  g_read_byte = reader != nullptr ? reader : psx_read_byte;
}

void game_options_configure(const char* path, const uint32_t* addrs, const uint8_t* sizes,
                            const char* const* names, const int32_t* mins, const int32_t* maxs,
                            int32_t count) {
  // Zero first, so a refused call leaves the module inactive: the loops find no field and saving
  // returns at once.
  g_count = 0;
  if (path == nullptr || count <= 0) return;
  if (count > kMaxFields) count = kMaxFields;
  copy_cut(g_path, sizeof g_path, path);
  for (int i = 0; i < count; ++i) {
    g_addr[i] = addrs[i];
    g_size[i] = sizes[i] == 2 ? 2 : 1;
    copy_cut(g_name[i], sizeof g_name[i], names != nullptr && names[i] != nullptr ? names[i] : "f");
    g_vmin[i] = mins != nullptr ? mins[i] : INT32_MIN;
    g_vmax[i] = maxs != nullptr ? maxs[i] : INT32_MAX;
  }
  // Must precede load_file, which matches names against the first g_count entries only.
  g_count = count;
  g_have_file = false;
  g_dbg_fopen = false;
  g_dbg_matched = 0;
  g_dbg_rejected = 0;
  g_dbg_ver_bad = false;
  for (int i = 0; i < g_count; ++i) g_loaded_valid[i] = false;
  load_file();
}

void game_options_save_now(void) {
  if (g_count <= 0) return;
  // A file refused for its newer format belongs to a newer build: keep it.
  if (g_dbg_ver_bad) return;
  uint32_t values[kMaxFields];
  bool any_nonzero = false;
  for (int i = 0; i < g_count; ++i) {
    values[i] = current_value(i);
    any_nonzero = any_nonzero || values[i] != 0;
  }
  // With no loaded file, all zeros are not saved; the next run would put them over the game's
  // defaults.
  if (!any_nonzero && !g_have_file) return;

  // Written beside the file and renamed over it, so a crash never leaves half
  // a file.
  const std::string tmp = std::string(g_path) + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (f == nullptr) return;
  bool ok = std::fprintf(f, "# Persistent game options (issue #5). Written by the runtime on exit.\n") > 0;
  ok = ok && std::fprintf(f, "format_version=%d\n", kFormatVersion) > 0;
  for (int i = 0; i < g_count && ok; ++i) ok = std::fprintf(f, "%s=%u\n", g_name[i], values[i]) > 0;
  // Flush and close stand left of && so that they run even after a failed write. A full disk may
  // show up only here, and ok must know before the rename.
  ok = (std::fflush(f) == 0) && ok;
  ok = (std::fclose(f) == 0) && ok;
  if (!ok || std::rename(tmp.c_str(), g_path) != 0) std::remove(tmp.c_str());
}

uint32_t psx_game_option_store(uint32_t addr, uint32_t value) {
  if (!g_have_file) return value;
  for (int i = 0; i < g_count; ++i) {
    // Dropping the top three bits makes 0x000CD338, 0x800CD338 and 0xA00CD338 the same field.
    if ((g_addr[i] & 0x1FFFFFFFu) == (addr & 0x1FFFFFFFu)) {
      return g_loaded_valid[i] ? g_loaded[i] : value;
    }
  }
  return value;
}

void game_options_apply_loaded(void) {
  if (!g_have_file) return;
  for (int i = 0; i < g_count; ++i) {
    if (!g_loaded_valid[i]) continue;
    const uint32_t v = psx_game_option_store(g_addr[i], current_value(i));
    psx_host_write_byte(g_addr[i], v & 0xFFu);
    if (g_size[i] == 2) psx_host_write_byte(g_addr[i] + 1, (v >> 8) & 0xFFu);
  }
}

int32_t game_options_debug_json(char* buf, int32_t cap) {
  std::string path = g_path;
  for (char& ch : path) {
    // A backslash would begin an escape sequence inside the JSON string.
    if (ch == '\\') ch = '/';
  }
  char piece[512];
  std::string text;
  std::snprintf(piece, sizeof piece,
                "{\"count\":%d,\"have_file\":%d,\"fopen\":%d,\"matched\":%d,\"rejected\":%d,"
                "\"version_rejected\":%d,\"format_version\":%d,\"path\":\"",
                g_count, g_have_file ? 1 : 0, g_dbg_fopen ? 1 : 0, g_dbg_matched, g_dbg_rejected,
                g_dbg_ver_bad ? 1 : 0, kFormatVersion);
  text += piece;
  text += path;
  text += "\",\"fields\":[";
  for (int i = 0; i < g_count; ++i) {
    std::snprintf(piece, sizeof piece,
                  "%s{\"name\":\"%s\",\"addr\":\"0x%08X\",\"size\":%d,\"min\":%d,\"max\":%d,"
                  "\"loaded\":%u,\"valid\":%d,\"cur\":%u}",
                  i == 0 ? "" : ",", g_name[i], g_addr[i], g_size[i], g_vmin[i], g_vmax[i],
                  g_loaded[i], g_loaded_valid[i] ? 1 : 0, current_value(i));
    text += piece;
  }
  text += "]}";
  if (buf != nullptr && cap > 0) {
    const size_t n = text.size() < size_t(cap) ? text.size() : size_t(cap) - 1;
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
  }
  // Excludes the terminator. The copy is cut once this reaches cap: 100 characters with cap 100
  // leave 99 in buf.
  return static_cast<int32_t>(text.size());
}

}  // extern "C"

namespace VelkarionV4 {

std::string game_options_file_name(const std::string& id) {
  // The whole name must fit a file-system name (255 bytes) with ".options".
  constexpr size_t kMaxStem = 255 - 8;
  // The cut comes before the replacement, which works byte by byte and keeps the length. "a b/c"
  // gives "a_b_c.options", and so does "a/b c", so ids that differ only in replaced bytes share
  // one file.
  std::string name = id.empty() ? std::string("game") : id.substr(0, kMaxStem);
  for (char& ch : name) {
    const bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                      (ch >= '0' && ch <= '9') || ch == '.' || ch == '_' || ch == '-';
    if (!keep) ch = '_';
  }
  return name + ".options";
}

}  // namespace VelkarionV4
