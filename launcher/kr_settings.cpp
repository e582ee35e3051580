// The runtime settings writer: the launcher's own settings carried into the
// release's "settings.toml" before each start of the game. Only the managed
// keys' lines change; every other line of the player's file stays as it was.
// A file that does not parse is kept aside and replaced by a fresh one.
#include <fmt/format.h>

#include <cmath>
#include <map>
#include <set>

#include "config/broken_settings.h"
#include "config/toml_file.h"
#include "launcher/kr_settings.h"

namespace kr {

const char* const kVideoKeys[13] = {
    "internal_resolution", "window_width",      "fullscreen",          "aspect_ratio",
    "vsync",               "texture_filtering", "antialiasing",        "crt_filter",
    "scanlines",           "scanline_strength", "perspective_texturing", "geometry_correction",
    "rewind",
};

namespace {

using Wanted = std::map<std::string, std::map<std::string, std::string>>;

const Setting* setting_of(const std::string& key) {
  for (const Setting& s : kSettings)
    if (key == s.key) return &s;
  return nullptr;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits from at, at least one; without a leading zero when strict. Returns
// the position after them, or npos.
size_t digits(const std::string& v, size_t at, bool strict) {
  size_t i = at;
  while (i < v.size() && is_digit(v[i])) ++i;
  if (i == at) return std::string::npos;
  if (strict && v[at] == '0' && i - at > 1) return std::string::npos;
  return i;
}

// Whether v is a TOML integer of at most 18 digits (so it fits 64 bits).
bool toml_integer(const std::string& v) {
  size_t i = (!v.empty() && (v[0] == '+' || v[0] == '-')) ? 1 : 0;
  const size_t end = digits(v, i, true);
  return end == v.size() && end - i <= 18;
}

// Whether v is a TOML float or integer in decimal notation.
bool toml_float(const std::string& v) {
  if (v.size() > 64) return false;
  size_t i = (!v.empty() && (v[0] == '+' || v[0] == '-')) ? 1 : 0;
  i = digits(v, i, true);
  if (i == std::string::npos) return false;
  if (i < v.size() && v[i] == '.') {
    i = digits(v, i + 1, false);
    if (i == std::string::npos) return false;
  }
  if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
    ++i;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
    i = digits(v, i, false);
    if (i == std::string::npos) return false;
  }
  return i == v.size();
}

// A Store value written without quotes must be a value of the key's type, or
// one bad value (a blank in "48 000") would make the whole file unreadable
// and the game would drop every setting in it; a bad value gives the key's
// default.
std::string bare(const Store& store, const std::string& key) {
  const std::string v = store.get(key);
  const Setting* s = setting_of(key);
  if (s == nullptr) return v;
  const std::string type = s->type;
  bool ok = true;
  if (type == "i") ok = toml_integer(v);
  else if (type == "b") ok = v == "true" || v == "false";
  else if (type == "f") ok = toml_float(v);
  return ok ? v : std::string(s->def);
}

Wanted wanted_table(const Store& store, const std::string& renderer) {
  Wanted w;
  auto& video = w["video"];
  for (const char* key : kVideoKeys) {
    const std::string k = key;
    std::string v = store.get(k);
    if (k == "scanlines") {
      video[k] = (store.get("scanlines") == "true" || store.get("crt_sim") == "true") ? "true" : "false";
      continue;
    }
    if (k == "aspect_ratio") {
      video[k] = toml_str("4:3");
      continue;
    }
    const Setting* s = setting_of(k);
    if (s != nullptr && std::string(s->type) == "s") {
      video[k] = toml_str(v);
      continue;
    }
    // A width of 0 (also the default that replaces a bad width) means no
    // line: the game picks its own window width.
    v = bare(store, k);
    video[k] = (k == "window_width" && v == "0") ? "" : v;
  }
  video["auto_skip_fmv"] = "false";
  video["renderer"] = toml_str(renderer);
  w["audio"]["frequency"] = bare(store, "frequency");
  w["audio"]["spu_hq"] = bare(store, "spu_hq");
  w["launcher"]["skip_launcher"] = "true";
  w["controller"]["p1_device"] = toml_str("auto");
  return w;
}

// Length of the valid UTF-8 sequence at p (1 to 4), or 0.
size_t utf8_len(const std::string& s, size_t p) {
  const uint8_t b = uint8_t(s[p]);
  size_t n;
  uint32_t min;
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) n = 2, min = 0x80;
  else if ((b & 0xF0) == 0xE0) n = 3, min = 0x800;
  else if ((b & 0xF8) == 0xF0) n = 4, min = 0x10000;
  else return 0;
  if (p + n > s.size()) return 0;
  uint32_t v = b & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    const uint8_t c = uint8_t(s[p + i]);
    if ((c & 0xC0) != 0x80) return 0;
    v = (v << 6) | (c & 0x3F);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  return n;
}

// The managed keys whose value the Store holds (aspect_ratio is written as
// a constant and is not among them).
struct StoreBacked {
  const char* section;
  const char* key;
};
const StoreBacked kStoreBacked[] = {
    {"audio", "frequency"},           {"audio", "spu_hq"},
    {"video", "internal_resolution"}, {"video", "window_width"},
    {"video", "fullscreen"},          {"video", "vsync"},
    {"video", "texture_filtering"},   {"video", "antialiasing"},
    {"video", "crt_filter"},          {"video", "scanlines"},
    {"video", "scanline_strength"},   {"video", "perspective_texturing"},
    {"video", "geometry_correction"}, {"video", "rewind"},
};

// Parses the file as the game's settings reader does; false when it does
// not parse (or cannot be read).
bool parse_settings(const fs::path& file, toml::value* root) {
  try {
    *root = VelkarionV4::parse_toml_file(file.string());
    return true;
  } catch (...) {
    return false;
  }
}

// The value of section.key in a parsed file, or null.
const toml::value* find_value(const toml::value& root, const std::string& section, const std::string& key) {
  if (!root.is_table()) return nullptr;
  const auto& top = root.as_table();
  const auto sec = top.find(section);
  if (sec == top.end() || !sec->second.is_table()) return nullptr;
  const auto& table = sec->second.as_table();
  const auto it = table.find(key);
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace

std::string toml_str(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  size_t p = 0;
  while (p < text.size()) {
    const uint8_t c = uint8_t(text[p]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
      ++p;
    } else if (c < 0x20 || c == 0x7F) {
      // TOML refuses raw control characters inside a basic string.
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      ++p;
    } else {
      const size_t n = utf8_len(text, p);
      if (n == 0) {
        // The game's reader refuses a file that is not UTF-8 as a whole.
        out += "\xEF\xBF\xBD";
        ++p;
      } else {
        out.append(text, p, n);
        p += n;
      }
    }
  }
  out += '"';
  return out;
}

std::string settings_text(const Store& store, const std::string& existing, const std::string& renderer) {
  const Wanted wanted = wanted_table(store, renderer);
  std::set<std::string> written;
  std::string out;

  auto flush = [&](const std::string& section) {
    auto it = wanted.find(section);
    if (it == wanted.end()) return;
    for (const auto& [k, v] : it->second) {
      const std::string name = section + "." + k;
      if (v.empty() || written.count(name)) continue;
      out += k + " = " + v + "\n";
      written.insert(name);
    }
  };

  std::string section;
  size_t start = 0;
  while (start < existing.size()) {
    size_t end = existing.find('\n', start);
    if (end == std::string::npos) end = existing.size();
    const std::string line = existing.substr(start, end - start);
    start = end + 1;
    const std::string t = trim(line);
    if (!t.empty() && t[0] == '[') {
      flush(section);
      const size_t close = t.find(']');
      section = trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      out += line + "\n";
      continue;
    }
    const size_t eq = t.find('=');
    if (eq != std::string::npos && t[0] != '#') {
      const std::string k = trim(t.substr(0, eq));
      auto sec = wanted.find(section);
      if (sec != wanted.end()) {
        auto key = sec->second.find(k);
        if (key != sec->second.end()) {
          const std::string name = section + "." + k;
          // A repeated managed key is written once: TOML refuses a key
          // defined twice, and the game would then drop the whole file.
          if (!key->second.empty() && !written.count(name)) out += k + " = " + key->second + "\n";
          written.insert(name);
          continue;
        }
      }
    }
    out += line + "\n";
  }
  flush(section);

  for (const auto& [s, keys] : wanted) {
    bool missing = false;
    for (const auto& [k, v] : keys)
      if (!v.empty() && !written.count(s + "." + k)) missing = true;
    if (!missing) continue;
    out += "\n[" + s + "]\n";
    flush(s);
  }
  return out;
}

std::string write_settings(const Ctx& ctx) {
  const fs::path file = ctx.dir / "settings.toml";
  // A file larger than the reader takes is left alone rather than cut.
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (!ec && size > kMaxTextBytes) {
    return file.string() + " is larger than " + std::to_string(kMaxTextBytes >> 20) + " MiB and was left as it is";
  }
  std::string existing = read_text(file);
  std::string renderer = "opengl";
  if (!ec) {
    toml::value root;
    if (!parse_settings(file, &root)) {
      // Merged into, the broken line would stay and the game would drop
      // every setting again: the file is kept aside as start-up keeps it,
      // and a fresh one is written. One that cannot be moved is left alone.
      fs::path where;
      bool full = false;
      if (!VelkarionV4::move_broken_settings(file, &where, &full)) {
        if (full) {
          return file.string() + " does not parse, and it cannot be kept aside: settings.toml.bad and " +
                 "settings.toml.bad.1 to settings.toml.bad." + std::to_string(VelkarionV4::kBrokenSettingsGenerations) +
                 " are all taken (remove the ones you no longer need)";
        }
        return file.string() + " does not parse and cannot be moved aside";
      }
      existing.clear();
    } else if (const toml::value* v = find_value(root, "video", "renderer"); v != nullptr && v->is_string()) {
      const std::string& r = v->as_string();
      if (r == "software" || r == "opengl" || r == "vulkan") renderer = r;
    }
  }
  write_atomic(file, settings_text(ctx.store, existing, renderer));
  return {};
}

void import_settings(Store& store, const fs::path& settings_toml) {
  std::error_code ec;
  const auto size = fs::file_size(settings_toml, ec);
  if (ec || size > kMaxTextBytes) return;
  toml::value root;
  if (!parse_settings(settings_toml, &root)) return;
  for (const StoreBacked& b : kStoreBacked) {
    if (store.held.count(b.key)) continue;
    const toml::value* v = find_value(root, b.section, b.key);
    const Setting* s = setting_of(b.key);
    if (v == nullptr || s == nullptr) continue;
    const std::string type = s->type;
    std::string text;
    if (type == "s" && v->is_string()) text = v->as_string();
    else if (type == "b" && v->is_boolean()) text = v->as_boolean() ? "true" : "false";
    else if ((type == "i" || type == "f") && v->is_integer()) text = std::to_string(v->as_integer());
    else if (type == "f" && v->is_floating() && std::isfinite(v->as_floating())) text = fmt::format("{}", v->as_floating());
    else continue;
    store.values[b.key] = text;
    store.held.insert(b.key);
  }
}

}  // namespace kr
