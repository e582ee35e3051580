// The translator's tables: the translation files read into hash maps keyed
// by the untranslated bytes, the language choice, the character conversion
// every writer uses, and the debug command's JSON answer.
#include "mods/text_xlate.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <toml.hpp>

#include "config/toml_file.h"

#include "mods/text_xlate_internal.h"

namespace fs = std::filesystem;

namespace text_xlate {

// Loading turns the translation files into the tables that the guest hooks in the apply file read,
// and the debug command reports on them. One mutex guards the language, the folder, the tables and
// the captured strings; functions ending in _locked expect the caller to hold it. The switches and
// counters beside them are atomic, so a hook can find out without the lock that it has nothing to
// do. A load empties the tables, fills them file by file and arms the translation last.
std::mutex g_mtx;
std::string g_lang = "en";
std::string g_dir;
std::unordered_map<uint64_t, TableEntry> g_table;
std::vector<GlyphLabel> g_glyph_labels;
std::vector<MsgInplace> g_msg_inplace;
std::vector<NulSep> g_msg_seps;
std::vector<VramPatch> g_vram_patches;
// Captured strings by source key. They outlive a reload, which recomputes just their xl mark.
std::unordered_map<uint64_t, CapRec> g_inv;
std::atomic<bool> g_capture_on{false};
std::atomic<bool> g_apply_armed{false};
std::atomic<uint64_t> g_calls{0};
std::atomic<uint64_t> g_hits{0};
// The three pending counters tell the dispatch hook whether fixed-address texts still wait for
// their bytes. Each patch pass recounts its own.
std::atomic<int32_t> g_glyph_pending{0};
std::atomic<int32_t> g_msg_inplace_pending{0};
std::atomic<int32_t> g_msg_sep_pending{0};
// Not a pending count: it stays at the number of patches, because the game can upload the same
// picture again.
std::atomic<int32_t> g_vram_patch_n{0};

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ---- Reading one element ----

std::string string_of(const toml::value& e, const char* key) {
  if (!e.contains(key)) return {};
  const toml::value& v = e.at(key);
  return v.is_string() ? v.as_string().str : std::string();
}

// The low 32 bits of an integer key, else the default.
uint32_t u32_of(const toml::value& e, const char* key, uint32_t fallback) {
  if (!e.contains(key)) return fallback;
  const toml::value& v = e.at(key);
  return v.is_integer() ? uint32_t(uint64_t(v.as_integer())) : fallback;
}

// The translation in the current language: the language's own key when the
// element has it (empty unless it is text), else "en".
std::string translation_of(const toml::value& e, const std::string& key, const char* fallback_key) {
  if (e.contains(key)) {
    const toml::value& v = e.at(key);
    return v.is_string() ? v.as_string().str : std::string();
  }
  return string_of(e, fallback_key);
}

// Any other spelling, and a missing key, means a zero ending.
int term_of(const toml::value& e) {
  if (!e.contains("term") || !e.at("term").is_string()) return kTermNul;
  const std::string t = e.at("term").as_string().str;
  if (t == "ffff" || t == "FFFF") return kTermFfff;
  if (t == "none") return kTermNone;
  return kTermNul;
}

// The elements of one of the four arrays (none when the key is missing or
// not an array).
const toml::array* elements(const toml::value& doc, const char* key) {
  if (!doc.contains(key)) return nullptr;
  const toml::value& v = doc.at(key);
  return v.is_array() ? &v.as_array() : nullptr;
}

struct LoadCounts {
  size_t entries = 0, labels = 0, patches = 0, files = 0;
};

// Entries are read even when translation is disabled, because the captured strings are marked as
// translated or not by this table. Throws when an array element is not a table, which leaves the
// tables partly filled.
void load_file(const toml::value& doc, bool disabled, LoadCounts& counts) {
  if (const toml::array* list = elements(doc, "entry")) {
    for (const toml::value& e : *list) {
      const std::vector<uint8_t> src = hex_to_bytes(string_of(e, "src_hex"));
      if (src.empty()) continue;
      std::string text = translation_of(e, g_lang, "en");
      if (text.empty()) continue;
      const int term = term_of(e);
      const uint32_t ram_addr = u32_of(e, "ram_addr", 0);
      // This copies text, so it must come before the next statement moves it away. An entry with
      // an address is thus served both in place and by lookup.
      if (ram_addr != 0) g_msg_inplace.push_back(MsgInplace{ram_addr, src, text, term, false});
      // A later entry with the same source bytes replaces the earlier one, so counts.entries can
      // exceed the table's size.
      g_table[xlate_source_key(src.data(), src.size())] = TableEntry{std::move(text), term};
      ++counts.entries;
    }
  }
  ++counts.files;
  if (disabled) return;
  if (const toml::array* list = elements(doc, "glyph_label")) {
    for (const toml::value& e : *list) {
      if (!e.contains("addr") || !e.contains("src_hex")) continue;
      const std::vector<uint8_t> src = hex_to_bytes(string_of(e, "src_hex"));
      if (src.empty()) continue;
      std::string text = translation_of(e, g_lang, "en");
      if (text.empty()) continue;
      const uint32_t addr = u32_of(e, "addr", 0);
      // The width defaults to the source length. A smaller one is refused, since the label's field
      // must hold at least the bytes it is compared with.
      const uint32_t width = u32_of(e, "width", uint32_t(src.size()));
      if (addr == 0 || width < src.size()) continue;
      g_glyph_labels.push_back(GlyphLabel{addr, width, src, std::move(text), false});
      ++counts.labels;
    }
  }
  if (const toml::array* list = elements(doc, "vram_patch")) {
    for (const toml::value& e : *list) {
      if (!e.contains("src_hex")) continue;
      // A missing x or y becomes -1 and is refused below. The 64-bit type keeps x + w and y + h
      // from overflowing.
      const int64_t x = int32_t(u32_of(e, "x", uint32_t(-1)));
      const int64_t y = int32_t(u32_of(e, "y", uint32_t(-1)));
      const int64_t w = int32_t(u32_of(e, "w", 0));
      const int64_t h = int32_t(u32_of(e, "h", 0));
      // VRAM is 1024 by 512 pixels of 16 bits: x 1000 with w 24 just fits, w 25 is refused.
      if (x < 0 || y < 0 || w < 1 || h < 1 || x + w > 1024 || y + h > 512) continue;
      std::vector<uint16_t> src = hex_to_halfwords(string_of(e, "src_hex"));
      // Pixels use their own keys: with the language "fr" this reads "fr_hex", and "en_hex" when
      // that key is missing.
      std::vector<uint16_t> dst = hex_to_halfwords(translation_of(e, g_lang + "_hex", "en_hex"));
      const size_t pixels = size_t(w * h);
      if (src.size() != pixels || dst.size() != pixels) continue;
      g_vram_patches.push_back(
          VramPatch{int32_t(x), int32_t(y), int32_t(w), int32_t(h), std::move(src), std::move(dst), 0});
      ++counts.patches;
    }
  }
  // Separators carry no text, so no language key is read, and the load message does not count
  // them.
  if (const toml::array* list = elements(doc, "msg_sep")) {
    for (const toml::value& e : *list) {
      if (!e.contains("addr")) continue;
      const uint32_t addr = u32_of(e, "addr", 0);
      if (addr != 0) g_msg_seps.push_back(NulSep{addr, false});
    }
  }
}

// ---- The debug answer ----

// Appends into a caller buffer: pieces that do not fit are cut, the text
// stays terminated and nothing is written past the buffer; the length
// grows by each piece's full length, so a cut answer reports more than
// size.
struct JsonOut {
  char* buf;
  int size;
  int len = 0;

  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, fmt);
    // With size 16 and len 10, a piece of 9 characters has room 6: five characters and the
    // terminator are written and len becomes 19. From then on room is 0 and pieces are just
    // measured.
    const int room = len < size ? size - len : 0;
    const int n = room > 0 ? std::vsnprintf(buf + len, size_t(room), fmt, args) : std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    if (n > 0) len += n;
  }
  // A JSON string body: quotes, backslashes and control bytes escaped.
  void add_escaped(const std::string& s) {
    // The unsigned type matters: as a signed char, UTF-8 bytes from 0x80 up would be negative and
    // be taken for control bytes. Here they pass through unchanged.
    for (const unsigned char c : s) {
      if (c == '"' || c == '\\') {
        add("\\%c", c);
      } else if (c < 0x20) {
        add("\\u%04x", c);
      } else {
        add("%c", c);
      }
    }
  }
};

const char* yes_no(bool b) { return b ? "true" : "false"; }

void stats_json(JsonOut& out) {
  size_t glyph_patched = 0, msg_patched = 0;
  unsigned long long vram_applied = 0;
  for (const GlyphLabel& g : g_glyph_labels) glyph_patched += g.patched ? 1 : 0;
  for (const MsgInplace& m : g_msg_inplace) msg_patched += m.patched ? 1 : 0;
  // Adds up applications, not patches, so the sum can exceed the number of patches.
  for (const VramPatch& p : g_vram_patches) vram_applied += p.applied;
  out.add("{\"lang\":\"");
  out.add_escaped(g_lang);
  out.add("\",\"apply\":%s,\"capture\":%s,\"table_entries\":%zu,\"distinct_captured\":%zu,\"calls\":%llu,\"hits\":%llu,"
          "\"glyph_labels\":%zu,\"glyph_patched\":%zu,\"glyph_pending\":%d,\"vram_patches\":%zu,\"vram_applied\":%llu,"
          "\"msg_inplace\":%zu,\"msg_inplace_patched\":%zu,\"msg_inplace_pending\":%d}",
          yes_no(g_apply_armed.load()), yes_no(g_capture_on.load()), g_table.size(), g_inv.size(),
          static_cast<unsigned long long>(g_calls.load()), static_cast<unsigned long long>(g_hits.load()),
          g_glyph_labels.size(), glyph_patched, int(g_glyph_pending.load()), g_vram_patches.size(), vram_applied,
          g_msg_inplace.size(), msg_patched, int(g_msg_inplace_pending.load()));
}

void vpatch_json(JsonOut& out) {
  // This query also acts: force skips the rectangle test, so the zeros are not looked at, and each
  // patch whose source pixels are in VRAM is written now.
  const int now = g_apply_armed.load() ? vram_patches_apply_locked(0, 0, 0, 0, true) : 0;
  out.add("{\"applied_now\":%d,\"patches\":[", now);
  bool first = true;
  for (const VramPatch& p : g_vram_patches) {
    // Stopping 160 bytes early leaves room for one more element and the closing brackets, so a
    // long list ends as valid JSON. With a size below 160 no patch is listed.
    if (out.len > out.size - 160) break;
    out.add("%s{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"applied\":%llu}", first ? "" : ",", p.x, p.y, p.w, p.h,
            static_cast<unsigned long long>(p.applied));
    first = false;
  }
  out.add("]}");
}

void glyph_json(JsonOut& out) {
  out.add("[");
  bool first = true;
  for (const GlyphLabel& g : g_glyph_labels) {
    if (out.len > out.size - 256) break;
    out.add("%s{\"addr\":\"%08x\",\"width\":%u,\"patched\":%s,\"en\":\"", first ? "" : ",", g.addr, g.width,
            yes_no(g.patched));
    out.add_escaped(g.text);
    out.add("\"}");
    first = false;
  }
  out.add("]");
}

void captured_json(JsonOut& out, bool todo) {
  out.add("[");
  bool first = true;
  for (const auto& [key, r] : g_inv) {
    if (todo && r.xl) continue;
    if (out.len > out.size - 512) break;
    out.add("%s{\"hash\":\"%016llx\",\"addr\":\"%08x\",\"pc\":\"%08x\",\"ra\":\"%08x\",\"len\":%u,\"count\":%llu,"
            "\"term\":\"%s\",\"xl\":%s,\"hex\":\"",
            first ? "" : ",", static_cast<unsigned long long>(key), r.addr, r.pc, r.ra, unsigned(r.len),
            static_cast<unsigned long long>(r.count), r.term == kTermFfff ? "ffff" : "nul", yes_no(r.xl));
    // Just the stored bytes are shown, so hex can be shorter than len says.
    for (unsigned i = 0; i < r.stored && out.len < out.size - 4; ++i) out.add("%02x", r.bytes[i]);
    out.add("\"}");
    first = false;
  }
  out.add("]");
}

// Loads the tables for a caller that cannot pass the loader's exception on:
// the failure becomes one "[xlate]" line and the translation stays off.
bool load_tables_reported_locked() {
  try {
    load_tables_locked();
    return true;
  } catch (const std::exception& e) {
    // The exception may have left the tables half filled, and the switch may still be on from the
    // load before.
    g_apply_armed = false;
    // The TOML reader's messages run over several lines; the first says it.
    std::string what = e.what();
    what = what.substr(0, what.find('\n'));
    std::fprintf(stderr, "[xlate] translations in %s not loaded: %s\n", g_dir.c_str(), what.c_str());
    return false;
  }
}

}  // namespace

// One bad digit makes the whole result empty, which the loader treats as a missing source. Spaces
// and a "0x" prefix count as bad digits. The loop takes whole pairs, so "8260" gives 0x82, 0x60.
std::vector<uint8_t> hex_to_bytes(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 1; i < hex.size(); i += 2) {
    const int hi = hex_digit(hex[i - 1]);
    const int lo = hex_digit(hex[i]);
    if (hi < 0 || lo < 0) return {};
    out.push_back(uint8_t(hi * 16 + lo));
  }
  return out;
}

// The low byte comes first: "4081" becomes 0x8140. An odd number of bytes gives an empty result.
std::vector<uint16_t> hex_to_halfwords(std::string_view hex) {
  const std::vector<uint8_t> bytes = hex_to_bytes(hex);
  if (bytes.empty() || bytes.size() % 2 != 0) return {};
  std::vector<uint16_t> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return out;
}

// Needs p < text.size() and always moves p forward, so loops over a text end. The bytes E3 80 80
// give 3 * 4096 + 0 + 0 = 0x3000.
uint32_t utf8_next(std::string_view text, size_t& p) {
  const size_t n = text.size();
  const uint8_t b = uint8_t(text[p]);
  if (b < 0x80) {
    p += 1;
    return b;
  }
  if ((b & 0xE0) == 0xC0 && p + 1 < n) {
    const uint32_t code = (b & 0x1Fu) * 64 + (uint8_t(text[p + 1]) & 0x3Fu);
    p += 2;
    return code;
  }
  if ((b & 0xF0) == 0xE0 && p + 2 < n) {
    const uint32_t code = (b & 0x0Fu) * 4096 + (uint8_t(text[p + 1]) & 0x3Fu) * 64 + (uint8_t(text[p + 2]) & 0x3Fu);
    p += 3;
    return code;
  }
  // A stray continuation byte, a sequence cut off by the end or a four-byte lead costs one byte
  // and reads as a space. A four-byte character therefore becomes four spaces.
  p += 1;
  return 0x20;
}

// Full-width forms sit 0xFEE0 above ASCII, so 0xFF21 becomes 0x41, "A". What is still 0x7F or
// higher, accented letters included, becomes a space. Codes below 0x20 pass unchanged, so writers
// handle their line controls before calling this.
uint32_t normalise_code(uint32_t code) {
  if (code >= 0xFF01 && code <= 0xFF5E) code -= 0xFEE0;
  if (code == 0x3000) code = 0x20;
  return code >= 0x7F ? 0x20 : code;
}

// Digits, capitals and small letters are three separate runs in Shift-JIS, hence three bases: "C"
// gives 0x8260 + 2 = 0x8262.
uint16_t fw_sjis_for_ascii(uint32_t c) {
  if (c >= '0' && c <= '9') return uint16_t(0x824F + (c - '0'));
  if (c >= 'A' && c <= 'Z') return uint16_t(0x8260 + (c - 'A'));
  if (c >= 'a' && c <= 'z') return uint16_t(0x8281 + (c - 'a'));
  switch (c) {
    case 0x21: return 0x8149;
    case 0x22: return 0x8168;
    case 0x24: return 0x8190;
    case 0x25: return 0x8193;
    case 0x26: return 0x8195;
    case 0x27: return 0x8166;
    case 0x28: return 0x8169;
    case 0x29: return 0x816A;
    case 0x2A: return 0x8196;
    case 0x2B: return 0x817B;
    case 0x2C: return 0x8143;
    case 0x2D: return 0x817C;
    case 0x2E: return 0x8144;
    case 0x2F: return 0x815E;
    case 0x3A: return 0x8146;
    case 0x3B: return 0x8147;
    case 0x3C: return 0x8183;
    case 0x3D: return 0x8181;
    case 0x3E: return 0x8184;
    case 0x3F: return 0x8148;
    case 0x40: return 0x8197;
    case 0x5B: return 0x816D;
    case 0x5D: return 0x816E;
    case 0x5F: return 0x8151;
    // The full-width space, also used for ASCII characters without a case above, such as "#" and
    // the backslash.
    default: return 0x8140;
  }
}

// Can throw from load_file, so callers either pass the exception on or use
// load_tables_reported_locked.
void load_tables_locked() {
  g_table.clear();
  g_glyph_labels.clear();
  g_vram_patches.clear();
  g_msg_inplace.clear();
  g_msg_seps.clear();
  // Zeroed before reading, so a load that returns early or throws leaves no count from the old
  // tables.
  g_glyph_pending = 0;
  g_vram_patch_n = 0;
  g_msg_inplace_pending = 0;
  g_msg_sep_pending = 0;
  // Cleared here as well as recomputed at the end, because a missing folder returns before that.
  for (auto& [key, rec] : g_inv) rec.xl = false;
  std::error_code ec;
  if (g_dir.empty() || !fs::exists(g_dir, ec)) {
    g_apply_armed = false;
    return;
  }
  const bool disabled = g_lang.empty() || g_lang == "jp" || g_lang == "off";
  LoadCounts counts;
  // The order of a directory listing is unspecified, so when two files translate the same bytes,
  // either may win. An error while listing ends the loop and keeps what was read.
  for (fs::directory_iterator it(g_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || it->path().extension() != ".toml") continue;
    toml::value doc;
    try {
      doc = VelkarionV4::parse_toml_file(it->path().string());
    } catch (const std::exception&) {
      continue;  // unreadable, not UTF-8 or not TOML: skipped without a word
    }
    if (!doc.is_table()) continue;
    // Outside the try block on purpose of scope: a file that does not parse is skipped, but one
    // with a wrongly shaped element ends the whole load.
    load_file(doc, disabled, counts);
  }
  g_glyph_pending = int32_t(g_glyph_labels.size());
  g_vram_patch_n = int32_t(g_vram_patches.size());
  g_msg_inplace_pending = int32_t(g_msg_inplace.size());
  g_msg_sep_pending = int32_t(g_msg_seps.size());
  // Set after the tables and counters are complete, since the hooks test this switch without the
  // lock.
  g_apply_armed = !disabled && (!g_table.empty() || !g_glyph_labels.empty() || !g_vram_patches.empty() ||
                                !g_msg_inplace.empty() || !g_msg_seps.empty());
  // Marks strings captured before this load according to the new table.
  for (auto& [key, rec] : g_inv) rec.xl = g_table.count(key) != 0;
  std::fprintf(stderr,
               "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu file(s) "
               "in %s (lang=%s apply=%s)\n",
               counts.entries, counts.labels, counts.patches, g_msg_inplace.size(), counts.files, g_dir.c_str(),
               g_lang.c_str(), g_apply_armed ? "on" : "off");
}

}  // namespace text_xlate

using namespace text_xlate;

extern "C" {

void text_xlate_init(const char* base, const char* lang) {
  const char* env = std::getenv("PSX_LANG");
  std::lock_guard<std::mutex> lock(g_mtx);
  // When neither source names a language, the current one stays, which is "en" at start.
  if (env != nullptr && env[0] != '\0') {
    g_lang = env;
  } else if (lang != nullptr && lang[0] != '\0') {
    g_lang = lang;
  }
  // An empty base keeps the folder as it was. With no folder set, the load below leaves
  // translation off.
  if (base != nullptr && base[0] != '\0') g_dir = (fs::path(base) / "translations").string();
  const char* capture = std::getenv("PSX_XLATE_CAPTURE");
  if (capture != nullptr && capture[0] == '0') g_capture_on = false;
  if (capture != nullptr && capture[0] == '1') g_capture_on = true;
  load_tables_locked();
}

void text_xlate_set_language(const char* lang) {
  const char* env = std::getenv("PSX_LANG");
  // Unlike at start-up, a null or empty lang is taken as it is, and an empty code disables
  // translation.
  const std::string code = env != nullptr && env[0] != '\0' ? env : lang != nullptr ? lang : "";
  std::lock_guard<std::mutex> lock(g_mtx);
  // The same language does not read the files again; the debug command's "reload" does.
  if (code == g_lang) return;
  g_lang = code;
  load_tables_reported_locked();
}

int text_xlate_debug_json(const char* sub, char* buf, int size) {
  if (buf == nullptr || size <= 0) return 0;
  buf[0] = '\0';
  const std::string command = sub != nullptr ? sub : "stats";
  std::lock_guard<std::mutex> lock(g_mtx);
  JsonOut out{buf, size};
  if (command == "reload") {
    const bool ok = load_tables_reported_locked();
    out.add("{\"reloaded\":%s,\"entries\":%zu}", ok ? "true" : "false", g_table.size());
  } else if (command == "stats") {
    stats_json(out);
  } else if (command == "vpatch") {
    vpatch_json(out);
  } else if (command == "glyph") {
    glyph_json(out);
  } else {
    // Any unknown command also lands here and lists the captured strings.
    captured_json(out, command == "todo");
  }
  return out.len;
}

}  // extern "C"
