/*
 * Turns a TOML settings file into a UserSettings and back, and can also set one boolean in the
 * [controller] section of another TOML file by editing its text. Loading parses the whole file
 * first, then hands each section to small per-type readers; a reader fills a value and raises its
 * has_ flag only when the key is present and usable, so one bad key costs only itself. Saving goes
 * the other way: it emits the flagged fields and builds the entire text in memory. The word tables
 * of the readers and the words chosen when saving must agree, or a setting changes its meaning
 * across a save and a load. Both writing paths end in the same step, which fills a temporary file
 * and renames it over the target.
 */
#include "config/user_settings.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <locale>
#include <sstream>
#include <system_error>
#include <vector>

#include <toml.hpp>

#include "config/toml_file.h"

#include "config/config_values.h"
#include "config/runtime_block.h"

namespace fs = std::filesystem;

namespace VelkarionV4 {

namespace {

using toml::value;

// Runs read on the key's value when the key is present; a value of the wrong
// type (or any other failure of the TOML reader) skips the key.
template <typename F>
void key(const value& section, const char* name, F read) {
  // Absence is tested first so that toml::find, which throws for a missing key, is reached only
  // for keys that exist.
  if (!section.contains(name)) return;
  // The readers raise their has_ flag after the conversions that can throw, so a value of the
  // wrong type leaves the flag as it was.
  try {
    read(toml::find(section, name));
  } catch (const std::exception&) {
  }
}

// Keeps the low 32 bits, so a large value wraps instead of being refused: 4294967298 becomes 2.
// Callers apply their range checks to the wrapped result.
int32_t low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// The nearest of the steps; a tie goes to the smaller.
int32_t snap(int32_t v, std::initializer_list<int32_t> steps) {
  // The list must not be empty, because its first step is the starting candidate.
  int32_t best = *steps.begin();
  for (int32_t s : steps) {
    // The subtraction is done in 64 bits, since a value near the 32-bit minimum minus a step would
    // overflow int32_t.
    const int64_t d = std::llabs(int64_t(v) - s);
    const int64_t bd = std::llabs(int64_t(v) - best);
    // The strict comparison keeps the earlier step on a tie, which is the smaller one only while
    // the list is in ascending order. For 75 in {50, 100, 150, 200} both distances are 25, so 50
    // stays.
    if (d < bd) best = s;
  }
  return best;
}

// One accepted spelling and the number stored for it. Several words may share a number, as "on"
// and "vsync" do.
struct Word {
  const char* text;
  int32_t value;
};

// Looks the string up in a fixed table, with N deduced from the array. The match is exact and
// case-sensitive, so "Vulkan" does not match "vulkan"; a string that is not in the table changes
// neither out nor has.
template <size_t N>
void word_key(const value& sec, const char* name, const Word (&words)[N], bool& has, int32_t& out) {
  key(sec, name, [&](const value& v) {
    const std::string& s = v.as_string().str;
    for (const Word& w : words) {
      if (s == w.text) {
        out = w.value;
        has = true;
        return;
      }
    }
  });
}

// Accepts only a TOML boolean: as_boolean throws for 1 or "true", and key then skips the entry.
void bool_key(const value& sec, const char* name, bool& has, bool& out) {
  key(sec, name, [&](const value& v) {
    out = v.as_boolean();
    has = true;
  });
}

// Accepts an integer from lo to hi, both ends included. A value outside is ignored, not clamped:
// window_width = 500 with a range of 640 to 7680 leaves the setting unset.
void int_key(const value& sec, const char* name, int64_t lo, int64_t hi, bool& has, int32_t& out) {
  key(sec, name, [&](const value& v) {
    const int64_t n = v.as_integer();
    // The range is checked on the 64-bit value before narrowing, so a huge number cannot wrap into
    // the accepted range. The bounds passed in must fit int32_t for the cast below to keep the
    // value.
    if (n < lo || n > hi) return;
    out = static_cast<int32_t>(n);
    has = true;
  });
}

// Takes either a line count or a string that psx_ir_parse recognises. A plain integer must be 2 to
// 8640, so 1 is not accepted in that form; a value of another type falls through both branches and
// is ignored.
void resolution_key(const value& sec, const char* name, bool& has, int32_t& out) {
  key(sec, name, [&](const value& v) {
    if (v.is_integer()) {
      const int64_t n = v.as_integer();
      if (n >= 2 && n <= 8640) {
        out = static_cast<int32_t>(n);
        has = true;
      }
    } else if (v.is_string()) {
      int lines = 0;
      if (psx_ir_parse(v.as_string().str.c_str(), &lines) != 0) {
        out = lines;
        has = true;
      }
    }
  });
}

// An empty string counts as no setting, so whatever out held before stays in place.
void text_key(const value& sec, const char* name, bool& has, std::string& out) {
  key(sec, name, [&](const value& v) {
    const std::string& s = v.as_string().str;
    if (s.empty()) return;
    out = s;
    has = true;
  });
}

// The path is stored as written; a relative one is not resolved against the settings file's folder
// here.
void path_key(const value& sec, const char* name, bool& has, fs::path& out) {
  key(sec, name, [&](const value& v) {
    const std::string& s = v.as_string().str;
    if (s.empty()) return;
    out = fs::path(s);
    has = true;
  });
}

void read_video(const value& v, UserSettings& s) {
  // These numbers are the values save_user_settings turns back into words, so a new entry needs a
  // matching case there.
  static const Word kRenderer[] = {{"software", 0}, {"opengl", 1}, {"vulkan", 2}};
  word_key(v, "renderer", kRenderer, s.has_renderer, s.renderer);
  int_key(v, "supersampling", 1, 32, s.has_supersampling, s.supersampling);
  resolution_key(v, "internal_resolution", s.has_internal_resolution, s.internal_resolution);
  bool_key(v, "dynamic_resolution", s.has_dynamic_resolution, s.dynamic_resolution);
  resolution_key(v, "dynamic_resolution_min", s.has_dynamic_resolution_min, s.dynamic_resolution_min);
  int_key(v, "window_width", 640, 7680, s.has_window_width, s.window_width);
  bool_key(v, "antialiasing", s.has_antialiasing, s.antialiasing);
  // The number 2 has no word in this table; when saving, a value other than 0 or 3 is written as
  // "bilinear".
  static const Word kTex[] = {{"nearest", 0}, {"bilinear", 1}, {"xbr", 3}};
  word_key(v, "texture_filtering", kTex, s.has_texture_filtering, s.texture_filtering);
  static const Word kFmv[] = {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}};
  word_key(v, "fmv_filter", kFmv, s.has_fmv_filter, s.fmv_filter);
  bool_key(v, "geometry_correction", s.has_geometry_correction, s.geometry_correction);
  bool_key(v, "perspective_texturing", s.has_perspective_texturing, s.perspective_texturing);
  static const Word kCrt[] = {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}};
  word_key(v, "crt_filter", kCrt, s.has_crt_filter, s.crt_filter);
  bool_key(v, "scanlines", s.has_scanlines, s.scanlines);
  key(v, "scanline_strength", [&](const value&) {
    const double d = toml_number(v, "scanline_strength");
    // Clamped into 0 to 1 rather than skipped, so 1.5 is stored as 1.0 and still counts as set.
    s.scanline_strength = d < 0.0 ? 0.0 : (d > 1.0 ? 1.0 : d);
    s.has_scanline_strength = true;
  });
  key(v, "fov_scale", [&](const value& x) {
    // Both number types are accepted because fmt_double writes a whole value such as 1.0 as "1",
    // which reads back as an integer.
    if (!x.is_integer() && !x.is_floating()) return;
    s.fov_scale = toml_number(v, "fov_scale");
    s.has_fov_scale = true;
  });
  bool_key(v, "auto_skip_fmv", s.has_auto_skip_fmv, s.auto_skip_fmv);
  bool_key(v, "turbo_loads", s.has_turbo_loads, s.turbo_loads);
  bool_key(v, "fast_boot", s.has_fast_boot, s.fast_boot);
  bool_key(v, "bios_hle", s.has_bios_hle, s.bios_hle);
  key(v, "fullscreen", [&](const value& x) {
    const int32_t f = low32(x.as_integer());
    // An unknown number falls back to 0 and still counts as set, unlike the int_key settings,
    // where an out-of-range number is ignored.
    s.fullscreen = (f == 0 || f == 1 || f == 2) ? f : 0;
    s.has_fullscreen = true;
  });
  bool_key(v, "low_latency_input", s.has_low_latency_input, s.low_latency_input);
  bool_key(v, "render_thread", s.has_render_thread, s.render_thread);
  bool_key(v, "present_thread", s.has_present_thread, s.present_thread);
  bool_key(v, "frame_generation", s.has_frame_generation, s.frame_generation);
  // Two pairs are aliases. Saving keeps only the number, so "vsync" comes back as "on" and "off"
  // as "immediate".
  static const Word kVsync[] = {{"on", 1}, {"vsync", 1}, {"off", 0}, {"immediate", 0}, {"adaptive", -1}, {"vrr", 2}};
  word_key(v, "vsync", kVsync, s.has_vsync, s.vsync);
  bool_key(v, "frame_interpolation", s.has_frame_interpolation, s.frame_interpolation);
  key(v, "frame_interpolation_fps", [&](const value& x) {
    const int32_t fps = low32(x.as_integer());
    // Zero is a legal value, and anything else must be at least 90: 144 is kept, while 60 and
    // negative numbers are ignored.
    if (fps != 0 && fps < 90) return;
    s.frame_interpolation_fps = fps;
    s.has_frame_interpolation_fps = true;
  });
  key(v, "aspect_ratio", [&](const value& x) {
    int w = 0;
    int h = 0;
    // Both halves are parsed into locals first, so text that fails to parse cannot leave a
    // half-updated ratio behind.
    if (!parse_aspect_ratio(x.as_string().str, &w, &h)) return;
    s.aspect_ratio_num = w;
    s.aspect_ratio_den = h;
    s.has_aspect_ratio = true;
  });
  bool_key(v, "adaptive_view", s.has_adaptive_view, s.adaptive_view);
  bool_key(v, "rewind", s.has_rewind, s.rewind);
  key(v, "rewind_depth", [&](const value& x) {
    // Any integer is accepted and moved to the nearest step: 120 is 20 away from 100 and 30 away
    // from 150, so it is stored as 100.
    s.rewind_depth = snap(low32(x.as_integer()), {50, 100, 150, 200});
    s.has_rewind_depth = true;
  });
  key(v, "rewind_interval", [&](const value& x) {
    // A tie goes down here as well: 10 lies 2 from both 8 and 12 and becomes 8.
    s.rewind_interval = snap(low32(x.as_integer()), {1, 4, 8, 12, 15});
    s.has_rewind_interval = true;
  });
}

// Reads the five players' keys, p1_ to p5_, into array slots 0 to 4, then the keys shared by all
// players. The shared dead zone is handled last because it fills only the slots that the loop left
// unset.
void read_controller(const value& c, UserSettings& s) {
  for (int p = 0; p < 5; ++p) {
    const std::string n = "p" + std::to_string(p + 1);
    // The local starts from the current flag, so an absent or unusable key writes the same flag
    // back.
    bool has_device = s.has_player_device[p];
    text_key(c, (n + "_device").c_str(), has_device, s.player_device[p]);
    s.has_player_device[p] = has_device;
    key(c, (n + "_analog").c_str(), [&](const value& x) {
      // Mode 1 is analog and 2 is digital, the same numbers save_user_settings turns into words.
      s.player_mode[p] = x.as_boolean() ? 1 : 2;
      s.has_player_mode[p] = true;
    });
    // Read after the _analog key on purpose of order: when both are present, the mode string
    // overwrites what the boolean set.
    key(c, (n + "_mode").c_str(), [&](const value& x) {
      s.player_mode[p] = pad_mode_from_settings_string(x.as_string().str, 1);
      s.has_player_mode[p] = true;
    });
    bool has_dz = s.has_player_deadzone[p];
    int_key(c, (n + "_deadzone").c_str(), 0, 32767, has_dz, s.player_deadzone[p]);
    s.has_player_deadzone[p] = has_dz;
  }
  bool_key(c, "multitap", s.has_multitap, s.multitap);
  bool_key(c, "multitap_analog", s.has_multitap_analog, s.multitap_analog);
  int_key(c, "deadzone", 0, 32767, s.has_deadzone, s.deadzone);
  // The shared value is only a default for players without their own. With deadzone = 4000 and
  // p2_deadzone = 9000, slot 1 keeps 9000 and the other four get 4000. Running this before the
  // loop would mark each slot as set too early.
  if (s.has_deadzone) {
    for (int p = 0; p < 5; ++p) {
      if (!s.has_player_deadzone[p]) {
        s.player_deadzone[p] = s.deadzone;
        s.has_player_deadzone[p] = true;
      }
    }
  }
}

// Dispatches each known section to its readers. A missing section leaves its fields untouched, and
// keys that no reader asks for are ignored.
void read_all(const value& root, UserSettings& s) {
  // The returned pointer refers into root, so it is valid only while root lives and is not
  // changed.
  auto section = [&](const char* name) -> const value* {
    if (!root.contains(name)) return nullptr;
    const value& v = toml::find(root, name);
    return v.is_table() ? &v : nullptr;  // a section bound to a plain value is skipped
  };
  if (const value* v = section("video")) read_video(*v, s);
  if (const value* a = section("audio")) {
    key(*a, "frequency", [&](const value& x) {
      const int32_t f = low32(x.as_integer());
      // Only these four rates are accepted; another number is dropped instead of being rounded to
      // the nearest one.
      if (f != 32000 && f != 32040 && f != 44100 && f != 48000) return;
      s.frequency = f;
      s.has_frequency = true;
    });
    bool_key(*a, "spu_hq", s.has_spu_hq, s.spu_hq);
  }
  if (const value* h = section("hotkeys")) {
    // The highest accepted binding is 1000 + 2097152 - 1 = 2098151, which fits int32_t.
    const int64_t kMax = 1000 + (1 << 21) - 1;
    int_key(*h, "rewind_pad", 0, kMax, s.has_rewind_pad, s.rewind_pad);
    int_key(*h, "save_state_menu_pad", 0, kMax, s.has_save_state_menu_pad, s.save_state_menu_pad);
    int_key(*h, "fast_forward_pad", 0, kMax, s.has_fast_forward_pad, s.fast_forward_pad);
    int_key(*h, "fast_forward_toggle_pad", 0, kMax, s.has_fast_forward_toggle_pad, s.fast_forward_toggle_pad);
  }
  if (const value* l = section("launcher")) bool_key(*l, "skip_launcher", s.has_skip_launcher, s.skip_launcher);
  if (const value* n = section("netplay")) {
    text_key(*n, "player_name", s.has_player_name, s.player_name);
    text_key(*n, "lobby_url", s.has_lobby_url, s.lobby_url);
  }
  if (const value* b = section("bios")) path_key(*b, "path", s.has_bios_path, s.bios_path);
  if (const value* d = section("disc")) {
    path_key(*d, "path", s.has_disc_path, s.disc_path);
    key(*d, "selected", [&](const value& x) {
      const int32_t sel = low32(x.as_integer());
      // The selection starts at 1, so zero and negative numbers become 1 and are still recorded as
      // set.
      s.disc_selected = sel < 2 ? 1 : sel;
      s.has_disc_selected = true;
    });
  }
  if (const value* m = section("memcard")) {
    path_key(*m, "dir", s.has_memcard_dir, s.memcard_dir);
    path_key(*m, "card1", s.has_card1, s.card1);
    path_key(*m, "card2", s.has_card2, s.card2);
    bool_key(*m, "enable1", s.has_enable1, s.enable1);
    bool_key(*m, "enable2", s.has_enable2, s.enable2);
  }
  if (const value* l = section("localization")) text_key(*l, "language", s.has_language, s.language);
  if (const value* t = section("tavrisk_timing")) {
    key(*t, "mode", [&](const value& x) {
      // Lowercased before comparison and stored in that form, so "Stock" is saved as "stock". A
      // word outside the list leaves the mode unset.
      const std::string m = ascii_lower(x.as_string().str);
      for (const char* ok : {"stock", "off", "medium", "permissive", "easy", "custom"}) {
        if (m == ok) {
          s.timing_mode = m;
          s.has_timing_mode = true;
        }
      }
    });
    int_key(*t, "extra_early", 0, 60, s.has_timing_extra_early, s.timing_extra_early);
    int_key(*t, "extra_late", 0, 60, s.has_timing_extra_late, s.timing_extra_late);
  }
  if (const value* c = section("controller")) read_controller(*c, s);
}

// ---- writing ----

std::string fmt_double(double d) {
  // The classic locale keeps "." as the decimal point and adds no digit grouping; under a global
  // locale with a decimal comma the output would not be a TOML number. The stream's default
  // precision keeps six significant digits, so 0.123456789 is written as 0.123457.
  std::ostringstream os;
  os.imbue(std::locale::classic());
  os << d;
  return os.str();
}

const char* bool_text(bool b) { return b ? "true" : "false"; }

// Resolution values as written: the preset key, or bare lines; empty for a
// value that has no form.
std::string resolution_text(int32_t v) {
  static const struct {
    const char* key;
    const char* label;
    int lines;
  } k_psx_ir_presets[] = {{"native", "Native", 1},   {"720p", "720p", 720},   {"1080p", "1080p", 1080},
                          {"1440p", "1440p", 1440},  {"4k", "4K", 2160},      {"5k", "5K", 2880},
                          {"8k", "8K", 4320},        {"display", "Match display", -1}};
  // Presets are tried before the plain range because 1 and -1 lie outside it and can be written
  // only as "native" and "display". 1080 gives the quoted "1080p", 900 gives a bare 900, and 0
  // gives the empty string, for which the caller writes no line.
  for (const auto& p : k_psx_ir_presets) {
    if (p.lines == v) return toml_quote(p.key);
  }
  if (v >= 2 && v <= 8640) return std::to_string(v);
  return {};
}

// Writes text to a temporary file beside path and renames it over path.
bool replace_file(const fs::path& path, const std::string& text) {
  // The temporary file sits in the target's own folder, so the rename stays within one file
  // system.
  const fs::path tmp = path.string() + ".tmp";
  {
    // The inner scope closes the stream before the rename; some platforms refuse to rename a file
    // that is still open.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    // Buffered output can fail as late as the flush, so the stream state is tested after it.
    // Without this a full disk could go unnoticed and a truncated file would replace the good one.
    out.flush();
    if (!out) {
      out.close();
      std::error_code ec;
      fs::remove(tmp, ec);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  // When the rename fails the temporary file is removed and the caller gets false.
  if (ec) {
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

// Accepts the characters TOML allows in an unquoted key: ASCII letters, digits, "_" and "-". Null
// and the empty string are refused, as are dots, so a dotted key does not pass.
bool bare_key(const char* k) {
  if (k == nullptr || *k == '\0') return false;
  for (const char* p = k; *p != '\0'; ++p) {
    const char c = *p;
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Gives std::string::npos for a line that is empty or holds only spaces and tabs.
size_t first_non_blank(const std::string& line) { return line.find_first_not_of(" \t"); }

// Indented headers count, and so do "[[name]]" lines, so either kind ends the section before it.
bool is_section_line(const std::string& line) {
  const size_t at = first_non_blank(line);
  return at != std::string::npos && line[at] == '[';
}

}  // namespace

// Produces a complete TOML basic string, including the surrounding quotes. Quotes, backslashes and
// line breaks are escaped, so a value cannot end its string early or spill onto another line.
std::string toml_quote(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    // The unsigned copy matters where char is signed: bytes from 0x80 up would be negative, pass
    // the "< 0x20" test and be escaped one by one, breaking UTF-8 text.
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{:04X}", unsigned(c));
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

// Failures do not reach the caller as parse exceptions. An empty path or a file that does not
// exist gives plain defaults, with load_failed left alone.
UserSettings load_user_settings(const fs::path& file) {
  UserSettings s;
  if (file.empty()) return s;
  std::error_code ec;
  const fs::file_status st = fs::status(file, ec);
  if (ec || !fs::exists(st)) return s;
  value root;
  try {
    root = parse_toml_file(file.string());
  } catch (const std::exception&) {
    // Set for a file that exists but cannot be opened or parsed, including text that is not UTF-8
    // or nests too deeply. A caller can thus tell a broken file from an absent one.
    s.load_failed = true;
    return s;
  }
  read_all(root, s);
  return s;
}

// Shortens a path that lies inside folder and returns any other path unchanged. With folder /cfg,
// /cfg/cards/a.mcd becomes cards/a.mcd, while /data/a.mcd stays as it is. A path that is already
// relative, or an empty folder, also means no change.
fs::path relative_to_folder(const fs::path& p, const fs::path& folder) {
  if (p.empty()) return {};
  if (folder.empty() || !p.has_root_directory()) return p;
  std::error_code ec;
  // Both sides are brought to the same form, with symbolic links resolved, before they are
  // compared as text. The weak variant is used because the tail of the path need not exist yet.
  const fs::path cp = fs::weakly_canonical(p, ec);
  if (ec) return p;
  const fs::path cf = fs::weakly_canonical(folder, ec);
  if (ec) return p;
  const fs::path rel = cp.lexically_relative(cf);
  // A leading ".." means the path is outside the folder. The emptiness test has to come first,
  // since an empty path has no first element to dereference.
  if (rel.empty() || rel.has_root_directory() || *rel.begin() == "..") return p;
  return rel;
}

// Rebuilds the whole file from s, so keys and comments that s does not carry are not preserved.
// Returns false when the new file could not be put in place.
bool save_user_settings(const fs::path& file, const UserSettings& s) {
  if (file.has_parent_path()) {
    // The error is not checked here; if the folder is still missing, opening the temporary file
    // fails and the function returns false.
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
  }
  const fs::path folder = file.parent_path();
  auto path_text = [&](const fs::path& p) { return toml_quote(relative_to_folder(p, folder).string()); };

  std::string o;
  // The value must already be TOML text: strings go through toml_quote first, while numbers and
  // booleans are passed bare.
  auto line = [&](const std::string& k, const std::string& v) { o += k + v + "\n"; };
  o += "# velkarion user settings - written by the launcher. Safe to hand-edit.\n";
  o += "# Overrides the bundled game.toml; the command line overrides this file.\n\n";

  // The [video] and [audio] headers are written even with nothing under them; the later sections
  // appear only when they have a key to hold.
  o += "[video]\n";
  if (s.has_renderer) {
    line("renderer          = ", toml_quote(s.renderer == 2 ? "vulkan" : s.renderer == 1 ? "opengl" : "software"));
  }
  if (s.has_supersampling) line("supersampling     = ", std::to_string(s.supersampling));
  if (s.has_internal_resolution) {
    const std::string r = resolution_text(s.internal_resolution);
    // A resolution without a written form is left out, because an empty right-hand side would make
    // the whole file unparsable.
    if (!r.empty()) line("internal_resolution = ", r);
  }
  if (s.has_dynamic_resolution) line("dynamic_resolution = ", bool_text(s.dynamic_resolution));
  if (s.has_dynamic_resolution_min) {
    const std::string r = resolution_text(s.dynamic_resolution_min);
    if (!r.empty()) line("dynamic_resolution_min = ", r);
  }
  if (s.has_window_width) line("window_width      = ", std::to_string(s.window_width));
  if (s.has_antialiasing) line("antialiasing      = ", bool_text(s.antialiasing));
  if (s.has_texture_filtering) {
    line("texture_filtering = ",
         toml_quote(s.texture_filtering == 3 ? "xbr" : s.texture_filtering == 0 ? "nearest" : "bilinear"));
  }
  if (s.has_fmv_filter) {
    static const char* const kFmv[] = {"nearest", "bilinear", "sharp"};
    // The bounds test guards the array index; 3 and any unexpected number become "bicubic".
    line("fmv_filter        = ",
         toml_quote(s.fmv_filter >= 0 && s.fmv_filter <= 2 ? kFmv[s.fmv_filter] : "bicubic"));
  }
  if (s.has_geometry_correction) line("geometry_correction   = ", bool_text(s.geometry_correction));
  if (s.has_perspective_texturing) line("perspective_texturing = ", bool_text(s.perspective_texturing));
  if (s.has_crt_filter) {
    static const char* const kCrt[] = {"raw", "crt", "composite", "trinitron"};
    line("crt_filter        = ", toml_quote(s.crt_filter >= 1 && s.crt_filter <= 3 ? kCrt[s.crt_filter] : "raw"));
  }
  if (s.has_scanlines) line("scanlines         = ", bool_text(s.scanlines));
  if (s.has_scanline_strength) line("scanline_strength = ", fmt_double(s.scanline_strength));
  if (s.has_fov_scale) line("fov_scale         = ", fmt_double(s.fov_scale));
  if (s.has_auto_skip_fmv) line("auto_skip_fmv     = ", bool_text(s.auto_skip_fmv));
  if (s.has_fast_boot) line("fast_boot         = ", bool_text(s.fast_boot));
  if (s.has_bios_hle) line("bios_hle          = ", bool_text(s.bios_hle));
  if (s.has_fullscreen) line("fullscreen        = ", std::to_string(s.fullscreen));
  if (s.has_low_latency_input) line("low_latency_input = ", bool_text(s.low_latency_input));
  if (s.has_render_thread) line("render_thread = ", bool_text(s.render_thread));
  if (s.has_present_thread) line("present_thread = ", bool_text(s.present_thread));
  if (s.has_frame_generation) line("frame_generation = ", bool_text(s.frame_generation));
  if (s.has_vsync) {
    // Any negative number is written as "adaptive", and a positive one other than 2 as "on".
    line("vsync             = ",
         toml_quote(s.vsync == 0 ? "immediate" : s.vsync < 0 ? "adaptive" : s.vsync == 2 ? "vrr" : "on"));
  }
  if (s.has_frame_interpolation) line("frame_interpolation = ", bool_text(s.frame_interpolation));
  if (s.has_frame_interpolation_fps) line("frame_interpolation_fps = ", std::to_string(s.frame_interpolation_fps));
  if (s.has_aspect_ratio) {
    line("aspect_ratio      = ", toml_quote(fmt::format("{}:{}", s.aspect_ratio_num, s.aspect_ratio_den)));
  }
  if (s.has_adaptive_view) line("adaptive_view     = ", bool_text(s.adaptive_view));
  if (s.has_rewind) line("rewind            = ", bool_text(s.rewind));
  if (s.has_rewind_depth) line("rewind_depth      = ", std::to_string(s.rewind_depth));
  if (s.has_rewind_interval) line("rewind_interval   = ", std::to_string(s.rewind_interval));

  o += "\n[audio]\n";
  if (s.has_frequency) line("frequency = ", std::to_string(s.frequency));
  if (s.has_spu_hq) line("spu_hq = ", bool_text(s.spu_hq));

  if (s.has_rewind_pad || s.has_save_state_menu_pad || s.has_fast_forward_pad || s.has_fast_forward_toggle_pad) {
    o += "\n[hotkeys]\n";
    if (s.has_rewind_pad) line("rewind_pad = ", std::to_string(s.rewind_pad));
    if (s.has_save_state_menu_pad) line("save_state_menu_pad = ", std::to_string(s.save_state_menu_pad));
    if (s.has_fast_forward_pad) line("fast_forward_pad = ", std::to_string(s.fast_forward_pad));
    if (s.has_fast_forward_toggle_pad) line("fast_forward_toggle_pad = ", std::to_string(s.fast_forward_toggle_pad));
  }
  if (s.has_skip_launcher) {
    o += "\n[launcher]\n";
    line("skip_launcher = ", bool_text(s.skip_launcher));
  }
  // Empty strings are not written, matching text_key, which ignores them on load. The header
  // depends on the same two conditions, so it never stands alone.
  const bool name = s.has_player_name && !s.player_name.empty();
  const bool lobby = s.has_lobby_url && !s.lobby_url.empty();
  if (name || lobby) {
    o += "\n[netplay]\n";
    if (name) line("player_name = ", toml_quote(s.player_name));
    if (lobby) line("lobby_url = ", toml_quote(s.lobby_url));
  }
  if (s.has_bios_path) {
    o += "\n[bios]\n";
    line("path = ", path_text(s.bios_path));
  }
  if (s.has_disc_path || s.has_disc_selected) {
    o += "\n[disc]\n";
    if (s.has_disc_path) line("path = ", path_text(s.disc_path));
    if (s.has_disc_selected) line("selected = ", std::to_string(s.disc_selected));
  }
  if (s.has_memcard_dir || s.has_card1 || s.has_card2 || s.has_enable1 || s.has_enable2) {
    o += "\n[memcard]\n";
    if (s.has_memcard_dir) line("dir     = ", path_text(s.memcard_dir));
    if (s.has_card1) line("card1   = ", path_text(s.card1));
    if (s.has_card2) line("card2   = ", path_text(s.card2));
    if (s.has_enable1) line("enable1 = ", bool_text(s.enable1));
    if (s.has_enable2) line("enable2 = ", bool_text(s.enable2));
  }
  // Decides whether the section is needed at all, since the header has to go out before the
  // per-player loop below.
  bool any_player = false;
  for (int p = 0; p < 5; ++p) {
    any_player = any_player || s.has_player_device[p] || s.has_player_mode[p] || s.has_player_deadzone[p];
  }
  if (any_player || s.has_deadzone || s.has_multitap || s.has_multitap_analog) {
    static const char* const kDevKeys[] = {"p1_device", "p2_device", "p3_device", "p4_device", "p5_device"};
    static const char* const kModeKeys[] = {"p1_mode", "p2_mode", "p3_mode", "p4_mode", "p5_mode"};
    static const char* const kDzKeys[] = {"p1_deadzone", "p2_deadzone", "p3_deadzone", "p4_deadzone", "p5_deadzone"};
    o += "\n[controller]\n";
    for (int p = 0; p < 5; ++p) {
      if (s.has_player_device[p]) line(std::string(kDevKeys[p]) + " = ", toml_quote(s.player_device[p]));
      if (s.has_player_mode[p]) {
        // Only the _mode form is written; a setting that was read from the _analog boolean comes
        // back out as a word.
        line(std::string(kModeKeys[p]) + "   = ", toml_quote(s.player_mode[p] == 2 ? "digital" : "analog"));
      }
      if (s.has_player_deadzone[p]) line(std::string(kDzKeys[p]) + " = ", std::to_string(s.player_deadzone[p]));
    }
    if (s.has_multitap) line("multitap  = ", bool_text(s.multitap));
    if (s.has_multitap_analog) line("multitap_analog = ", bool_text(s.multitap_analog));
    if (s.has_deadzone || s.has_player_deadzone[0]) {
      line("deadzone  = ", std::to_string(s.has_player_deadzone[0] ? s.player_deadzone[0] : s.deadzone));
    }
  }
  if (s.has_language) {
    o += "\n[localization]\n";
    line("language = ", toml_quote(s.language));
  }
  if (s.has_timing_mode || s.has_timing_extra_early || s.has_timing_extra_late) {
    o += "\n[tavrisk_timing]\n";
    if (s.has_timing_mode) line("mode = ", toml_quote(s.timing_mode));
    if (s.has_timing_extra_early) line("extra_early = ", std::to_string(s.timing_extra_early));
    if (s.has_timing_extra_late) line("extra_late = ", std::to_string(s.timing_extra_late));
  }
  return replace_file(file, o);
}

// Works on the text rather than on a parsed tree, so the other keys, comments and their order
// survive. It replaces the key's line, adds one to an existing [controller] section, or appends a
// new section.
bool upsert_game_toml_controller_bool(const fs::path& file, const char* key_name, bool v) {
  // Only a bare key can stand on the left of the line unquoted; anything else
  // could add lines or keys of its own.
  if (!bare_key(key_name)) return false;
  std::string text;
  {
    // A file that does not exist yet leaves text empty, and the result is then a new file holding
    // just the section and the key.
    std::ifstream in(file, std::ios::binary);
    if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string k = key_name;
  const std::string new_line = k + " = " + bool_text(v);

  std::vector<std::string> lines;
  {
    size_t start = 0;
    // Splits at LF and drops a trailing CR. Text ending in LF yields no extra empty line: "a\nb\n"
    // gives two lines, which is why the final LF is remembered separately below. For an
    // unterminated last line, start moves past the size and the loop ends.
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      const bool last = end == std::string::npos;
      if (last) end = text.size();
      std::string l = text.substr(start, end - start);
      if (!l.empty() && l.back() == '\r') l.pop_back();
      lines.push_back(std::move(l));
      start = end + 1;
    }
  }
  const bool ended_with_lf = !text.empty() && text.back() == '\n';

  // The value lines.size() means that no header was found.
  size_t header = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!is_section_line(lines[i])) continue;
    const std::string& l = lines[i];
    const size_t open = l.find('[');
    const size_t close = l.find(']');
    // The name between the brackets must match exactly. "[controller] # pads" is accepted, while
    // "[controller.p1]" and "[[controller]]" are not.
    if (close != std::string::npos && close > open && l.substr(open + 1, close - open - 1) == "controller") {
      header = i;
      break;
    }
  }

  std::string out;
  if (header == lines.size()) {
    out = text;
    // Without this the new header would be glued to an unterminated last line.
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += "\n[controller]\n" + new_line + "\n";
  } else {
    // The section's body runs from the line after the header up to, but not including, the next
    // header or the end of the file.
    size_t end = header + 1;
    while (end < lines.size() && !is_section_line(lines[end])) ++end;
    bool replaced = false;
    for (size_t i = header + 1; i < end; ++i) {
      const size_t at = first_non_blank(lines[i]);
      if (at == std::string::npos || lines[i][at] == '#') continue;
      const std::string rest = lines[i].substr(at);
      // The prefix test must come first: it proves that rest is at least as long as k, and compare
      // throws for a start position beyond the end. Checking what follows the prefix keeps
      // "multitap" from matching "multitap_analog = true".
      if (rest.compare(0, k.size(), k) == 0 &&
          (rest.compare(k.size(), 2, " =") == 0 || rest.compare(k.size(), 1, "=") == 0)) {
        // The whole line is replaced, including its indentation and any comment behind the value,
        // and the search stops at this first match.
        lines[i] = new_line;
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      // The new line goes after the last non-blank line of the section, so blank lines before the
      // next header stay there. With the header at 0, a key at 1, a blank at 2 and the next header
      // at 3, it is inserted at 2. An empty section gets it right below the header.
      size_t insert_at = header + 1;
      for (size_t i = header + 1; i < end; ++i) {
        if (first_non_blank(lines[i]) != std::string::npos) insert_at = i + 1;
      }
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_at), new_line);
    }
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) out += '\n';
      out += lines[i];
    }
    // Restores the final LF only if the file had one.
    if (ended_with_lf) out += '\n';
  }
  return replace_file(file, out);
}

}  // namespace VelkarionV4
