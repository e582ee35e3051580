/*
 * Turns the parsed TOML tables into one RuntimeConfig. The entry point starts from a record of
 * defaults and hands each table that is present to its own reader, which overwrites the fields
 * whose keys were given, so an absent key keeps its default. Values are checked as they are read,
 * and the first bad one throws, which ends the parse without a partial record. Table order matters
 * where two tables set the same field, as [localization] and [runtime] do for the language. The
 * resolution and aspect-ratio text parsers can also be called from outside and report failure by
 * return value instead of throwing.
 */
#include "config/runtime_block.h"

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "config/config_values.h"
#include "support/paths.h"

namespace VelkarionV4 {

namespace {

using toml::value;

// Callers rely on this not returning: the lines after a failed check use the value as already
// valid.
[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

bool has(const value& t, const char* key) { return t.contains(key); }
// These three getters throw the TOML reader's error when the key is absent or holds another type,
// so an optional key is tested with has() first.
std::string str(const value& t, const char* key) { return toml::find<std::string>(t, key); }
bool boolean(const value& t, const char* key) { return toml::find<bool>(t, key); }
int64_t int64(const value& t, const char* key) { return toml::find<int64_t>(t, key); }

// An absent key leaves *out alone, so the record's default survives. A written false is a real
// value and overwrites a default of true.
void flag(const value& t, const char* key, bool* out) {
  if (has(t, key)) *out = boolean(t, key);
}

// A flag that also records that the key was given.
void flag(const value& t, const char* key, bool* out, bool* present) {
  // Without the key both targets stay as they were; *present is what tells a written false from no
  // entry at all.
  if (!has(t, key)) return;
  *out = boolean(t, key);
  *present = true;
}
int32_t low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

std::string c_lower(std::string s) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF, and a byte of UTF-8 text can be negative in a plain char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// One accepted word and the number stored for it. Several words may share a number, and the
// numbers need not follow the order of the rows.
struct Choice {
  const char* word;
  int32_t value;
};

// A choice key: the text must equal one of the words exactly.
template <size_t N>
bool choose(const std::string& text, const Choice (&choices)[N], int32_t* out) {
  for (const Choice& c : choices) {
    // The comparison is case-sensitive: "FXAA" does not match "fxaa", and without a match *out
    // keeps its value.
    if (text == c.word) {
      *out = c.value;
      return true;
    }
  }
  return false;
}

// ---- [localization] ----

void read_localization(const value& t, RuntimeConfig& rc) {
  if (has(t, "language")) rc.language = str(t, "language");
  // Read after language, so default wins when a table has both. A language key in [runtime] is
  // read later still and replaces either one.
  if (has(t, "default")) rc.language = str(t, "default");
  if (has(t, "languages")) {
    const value& langs = toml::find(t, "languages");
    if (!langs.is_array()) return;
    for (const value& e : langs.as_array()) {
      // An entry with no code, or with an empty one, is skipped without an error. The label is
      // optional: an entry with just the code "de" also gets "de" as its label.
      if (!e.contains("code")) continue;
      RuntimeConfig::LanguageOption opt;
      opt.code = toml::find<std::string>(e, "code");
      opt.label = e.contains("label") ? toml::find<std::string>(e, "label") : opt.code;
      if (opt.code.empty()) continue;
      rc.languages.push_back(std::move(opt));
    }
  }
}

// ---- [runtime] ----

void read_route(const value& e, const std::string& ctx, RuntimeConfig& rc) {
  // Serves both the single-table and the array form; ctx names the table or entry, so the message
  // points at the right one. The route is built in a local and appended at the end, once its
  // checks have passed.
  if (!e.contains("arm_lba") || !e.contains("lbas")) fail(ctx + " arm_lba and lbas are required");
  RuntimeConfig::WarmCdRoute route;
  const int64_t arm = toml::find<int64_t>(e, "arm_lba");
  // The range is tested on the 64-bit value, before narrowing: -1 would otherwise turn into
  // 0xFFFFFFFF and look like a large address.
  if (arm < 0 || arm > 0x7FFFFFFF) fail(fmt::format("{} arm_lba out of range: {}", ctx, arm));
  route.arm_lba = static_cast<uint32_t>(arm);
  const toml::array& lbas = toml::find(e, "lbas").as_array();
  // Refusing an empty list here is what allows front() in the duplicate test below, both on this
  // route and on the ones already stored.
  if (lbas.empty() || lbas.size() > 64) fail(ctx + " lbas must contain 1..64 entries");
  for (const value& l : lbas) {
    const int64_t lba = toml::get<int64_t>(l);
    if (lba < 0 || lba > 0x7FFFFFFF) fail(fmt::format("{} LBA out of range: {}", ctx, lba));
    route.lbas.push_back(static_cast<uint32_t>(lba));
  }
  if (e.contains("instant_max_per_frame")) {
    const int64_t n = toml::find<int64_t>(e, "instant_max_per_frame");
    if (n < 1 || n > 4096) {
      fail(fmt::format("{} instant_max_per_frame out of range (1..4096): {}", ctx, n));
    }
    route.instant_max_per_frame = static_cast<uint32_t>(n);
  }
  for (const RuntimeConfig::WarmCdRoute& r : rc.warm_cd_routes) {
    // Two routes clash when the arm LBA and the first list entry both match; later entries do not
    // count. Arm 100 with [200, 300] clashes with arm 100 with [200, 400], but not with arm 100
    // with [250].
    if (r.arm_lba == route.arm_lba && r.lbas.front() == route.lbas.front()) {
      fail(fmt::format("{} duplicates route arm {} / first LBA {}", ctx, route.arm_lba,
                       route.lbas.front()));
    }
  }
  rc.warm_cd_routes.push_back(std::move(route));
}

// Accepts a path by its text alone, without touching the file system. An empty string passes, and
// both slash kinds count as separators on every platform, so one file gets the same verdict
// everywhere.
void check_persist_dir(const std::string& dir) {
  const char* name = "runtime.overlay_capture_persist_dir";
  if (dir.find('\0') != std::string::npos) fail(fmt::format("{} must not contain a NUL byte", name));
  if (!dir.empty()) {
    // A drive letter with a colon is refused even without a slash after it, because on Windows
    // "C:dir" is relative to that drive's current directory and not to the project.
    const bool rooted = dir[0] == '/' || dir[0] == '\\' ||
                        (dir.size() >= 2 && dir[1] == ':' &&
                         std::isalpha(static_cast<unsigned char>(dir[0])) != 0);
    if (rooted) fail(fmt::format("{} must be project-relative", name));
  }
  size_t start = 0;
  // Walks the segments between separators. With "a/../b" the second segment is ".." and fails,
  // while "..cache" passes because the whole segment must match. The bound is <= so that an empty
  // last segment is handled too; the step to end + 1 then ends the loop.
  while (start <= dir.size()) {
    size_t end = dir.find_first_of("/\\", start);
    if (end == std::string::npos) end = dir.size();
    if (dir.compare(start, end - start, "..") == 0 && end - start == 2) {
      fail(fmt::format("{} must stay inside the project", name));
    }
    start = end + 1;
  }
}

// Takes the address as a TOML integer or as a hexadecimal string. Both forms meet in the same
// range test, which works on the physical address.
void read_region_floor(const value& v, RuntimeConfig& rc) {
  const char* range_msg =
      "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix "
      "allowed): ";
  uint32_t floor = 0;
  if (v.is_integer()) {
    const int64_t n = v.as_integer();
    // Negative and over-wide integers must be stopped before the cast, which would fold them into
    // 32 bits and could land them inside the allowed range.
    if (n < 0 || n > 0xFFFFFFFFll) fail(fmt::format("{}{}", range_msg, n));
    floor = static_cast<uint32_t>(n);
  } else if (v.is_string()) {
    floor = static_cast<uint32_t>(parse_hex(v.as_string().str, "runtime.overlay_region_floor"));
  } else {
    (void)v.as_integer();  // the TOML reader's type error
  }
  // Drops the three segment bits for the test only. 0x80010000 becomes 0x00010000, the lowest
  // address allowed, yet the field keeps 0x80010000 as written, so a consumer has to expect either
  // form.
  const uint32_t phys = floor & 0x1FFFFFFFu;
  if (phys < 0x10000u || phys > 0x7FFFFFu) fail(fmt::format("{}0x{:08X}", range_msg, floor));
  rc.overlay_region_floor = floor;
  rc.has_overlay_region_floor = true;
}

void read_runtime(const value& t, const std::filesystem::path& root, RuntimeConfig& rc) {
  if (has(t, "language")) rc.language = str(t, "language");
  if (has(t, "debug_port")) {
    const int64_t port = int64(t, "debug_port");
    if (port < 0 || port > 65535) fail(fmt::format("[runtime] debug_port out of range (0..65535): {}", port));
    // Port 0 is in range, so has_debug_port is needed to tell a written 0 from an absent key.
    rc.debug_port = static_cast<uint16_t>(port);
    rc.has_debug_port = true;
  }
  if (has(t, "window_title")) {
    rc.window_title = str(t, "window_title");
    rc.has_window_title = true;
  }
  if (has(t, "controller")) {
    // Lowercased before the test, so "DualShock" is accepted and stored as "dualshock".
    const std::string c = c_lower(str(t, "controller"));
    if (c != "digital" && c != "dualshock") {
      fail(fmt::format("[runtime] controller must be 'digital' or 'dualshock', got '{}'", c));
    }
    rc.controller = c;
    rc.has_controller = true;
  }
  if (has(t, "memcard_dir")) {
    // A relative directory is resolved against the project root here, so the stored path no longer
    // depends on the caller's knowing that root.
    rc.memcard_dir = host_resolve(root, std::filesystem::path(str(t, "memcard_dir")));
    rc.has_memcard_dir = true;
  }
  if (has(t, "disc_speed")) {
    rc.disc_speed = str(t, "disc_speed");
    rc.has_disc_speed = true;
  }
  if (has(t, "instant_max_per_frame")) {
    const int64_t n = int64(t, "instant_max_per_frame");
    if (n < 1 || n > 4096) fail(fmt::format("[runtime] instant_max_per_frame out of range (1..4096): {}", n));
    rc.instant_max_per_frame = static_cast<uint32_t>(n);
    rc.has_instant_max_per_frame = true;
  }
  if (has(t, "warm_cd_route")) {
    std::fputs("velkarion: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n",
               stderr);
    // Joins the same list ahead of the array form, so an array entry that repeats this route fails
    // as a duplicate. The limit of 16 below counts the array alone.
    read_route(toml::find(t, "warm_cd_route"), "[runtime.warm_cd_route]", rc);
  }
  if (has(t, "warm_cd_routes")) {
    const value& routes = toml::find(t, "warm_cd_routes");
    if (!routes.is_array() || routes.as_array().empty() || routes.as_array().size() > 16) {
      fail("[[runtime.warm_cd_routes]] must contain 1..16 routes");
    }
    // Entries are numbered from 0 in messages: the first route of the array is "entry 0".
    size_t n = 0;
    for (const value& e : routes.as_array()) {
      if (!e.is_table()) fail("[[runtime.warm_cd_routes]] entries must be tables");
      read_route(e, fmt::format("[[runtime.warm_cd_routes]] entry {}", n), rc);
      ++n;
    }
  }
  // A key paired with a pointer to the bool member it fills, which lets one loop read plain flags.
  // It suits flags whose default is enough when the key is absent; a flag with a has_ partner
  // needs the four-argument flag().
  struct Flag {
    const char* key;
    bool RuntimeConfig::*member;
  };
  static const Flag kFirst[] = {
      {"fast_boot", &RuntimeConfig::fast_boot},
      {"openbios", &RuntimeConfig::openbios},
      {"bios_hle", &RuntimeConfig::bios_hle},
      {"bios_hle_keep_intro", &RuntimeConfig::bios_hle_keep_intro},
      {"hide_hidden_mod_features", &RuntimeConfig::hide_hidden_mod_features},
      {"hle_scheduler", &RuntimeConfig::hle_scheduler},
      {"overlay_cache", &RuntimeConfig::overlay_cache},
      {"overlay_capture_history", &RuntimeConfig::overlay_capture_history},
  };
  // Rows are read in table order, so when two flags have a wrong type, the error thrown is that of
  // the earlier row.
  for (const Flag& f : kFirst) {
    flag(t, f.key, &(rc.*f.member));
  }
  if (has(t, "overlay_capture_persist_dir")) {
    rc.overlay_capture_persist_dir = str(t, "overlay_capture_persist_dir");
    // The text is stored before it is checked; that is harmless because a failure throws and the
    // record is dropped with it.
    check_persist_dir(rc.overlay_capture_persist_dir);
  }
  flag(t, "turbo_loads", &rc.turbo_loads, &rc.has_turbo_loads);
  flag(t, "offer_turbo_loads", &rc.offer_turbo_loads, &rc.has_offer_turbo_loads);
  flag(t, "turbo_audio_sink", &rc.turbo_audio_sink);
  flag(t, "idle_skip", &rc.idle_skip);
  if (has(t, "overlay_autocompile_cmd")) {
    rc.overlay_autocompile_cmd = str(t, "overlay_autocompile_cmd");
    // An empty command counts as not given: the has_ flag stays false although the key is present.
    // The tcc variant below follows the same rule.
    rc.has_overlay_autocompile_cmd = !rc.overlay_autocompile_cmd.empty();
  }
  if (has(t, "overlay_autocompile_cmd_tcc")) {
    rc.overlay_autocompile_cmd_tcc = str(t, "overlay_autocompile_cmd_tcc");
    rc.has_overlay_autocompile_cmd_tcc = !rc.overlay_autocompile_cmd_tcc.empty();
  }
  if (has(t, "overlay_backend")) rc.overlay_backend = str(t, "overlay_backend");
  if (has(t, "overlay_region_floor")) read_region_floor(toml::find(t, "overlay_region_floor"), rc);
  if (has(t, "overlay_native_block")) {
    for (const value& e : toml::find(t, "overlay_native_block").as_array()) {
      // Entries must be TOML strings, since get<std::string> throws for a bare integer; this
      // differs from overlay_region_floor, which takes both. The order in the file is kept.
      rc.overlay_native_block.push_back(
          static_cast<uint32_t>(parse_hex(toml::get<std::string>(e), "runtime.overlay_native_block")));
    }
  }
}

// ---- [tavrisk_timing] ----

int32_t timing_window(const value& t, const char* key) {
  const int64_t v = int64(t, key);
  if (v < 0 || v > 60) fail(fmt::format("[tavrisk_timing] {} out of range (0..60): {}", key, v));
  return static_cast<int32_t>(v);
}

void read_tavrisk(const value& t, RuntimeConfig& rc) {
  // Set by the table's presence alone, so an empty [tavrisk_timing] table also counts as given.
  rc.has_timing_window = true;
  if (has(t, "mode")) rc.timing_mode = c_lower(str(t, "mode"));
  if (has(t, "extra_early")) rc.timing_extra_early = timing_window(t, "extra_early");
  if (has(t, "extra_late")) rc.timing_extra_late = timing_window(t, "extra_late");
}

// ---- [timing] ----

uint32_t gate_field(const value& item, const char* key) {
  // Reads a 32-bit field through int64_t, because an address such as 0x80010000 is a positive TOML
  // integer that does not fit a signed 32-bit one.
  const int64_t v = toml::find<int64_t>(item, key);
  if (v < 0 || v > 0xFFFFFFFFll) {
    fail(fmt::format("[timing] guest_cycle_scale_gate: {} must be 0..0xFFFFFFFF", key));
  }
  return static_cast<uint32_t>(v);
}

void read_timing(const value& t, RuntimeConfig& rc) {
  if (has(t, "guest_cycle_scale")) {
    const int64_t s = int64(t, "guest_cycle_scale");
    // Both ends are allowed: 1, the record's default, and 64. The check runs before the cast to 32
    // bits.
    if (s < 1 || s > 64) fail("[timing] guest_cycle_scale must be 1..64");
    rc.guest_cycle_scale = static_cast<int32_t>(s);
  }
  flag(t, "guest_cycle_scale_gated", &rc.guest_cycle_scale_gated);
  if (has(t, "guest_cycle_scale_gate")) {
    const value& g = toml::find(t, "guest_cycle_scale_gate");
    // Brings a lone table and an array of tables to one shape, so the checks below exist once. The
    // pointers refer into the parsed document and are valid only while it lives, which covers this
    // function.
    std::vector<const value*> items;
    if (g.is_array()) {
      for (const value& e : g.as_array()) items.push_back(&e);
    } else {
      items.push_back(&g);
    }
    if (items.size() > 8) fail("[timing] guest_cycle_scale_gate: at most 8 predicates");
    for (const value* item : items) {
      // Both required keys are looked up before any value is checked.
      (void)toml::find(*item, "addr");
      (void)toml::find(*item, "value");
      // Starts from the struct's defaults, so an entry with just addr and value compares four
      // bytes with all bits in the mask.
      GuestCycleScaleGate gate;
      gate.addr = gate_field(*item, "addr");
      gate.value = gate_field(*item, "value");
      if (item->contains("size")) gate.size = gate_field(*item, "size");
      if (item->contains("mask")) gate.mask = gate_field(*item, "mask");
      const bool size_ok = gate.size == 1 || gate.size == 2 || gate.size == 4;
      // The size test has to come first: it short-circuits a size of 0 before the modulo would
      // divide by it. With size 4, 0x80012344 passes, being a multiple of 4 with physical address
      // 0x12344. 0x80012346 leaves remainder 2 and fails, and 0x80800000 fails because its
      // physical address is exactly 0x800000.
      if (!size_ok || gate.addr % gate.size != 0 || (gate.addr & 0x1FFFFFFFu) >= 0x800000u) {
        fail("[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4");
      }
      rc.guest_cycle_scale_gate.push_back(gate);
    }
  }
}

// ---- [video] ----

void read_resolution(const value& t, const char* key, int32_t* out, const char* message) {
  // Accepts an integer or a text, and reports any other type with the same message as a bad value.
  // The caller must know that the key exists.
  const value& v = toml::find(t, key);
  if (v.is_integer()) {
    const int64_t n = v.as_integer();
    // A number cannot select the special settings: 1 and -1 are below the limit here, so they are
    // reached through the words "native" and "display".
    if (n >= 2 && n <= 8640) {
      *out = static_cast<int32_t>(n);
      return;
    }
  } else if (v.is_string()) {
    int parsed = 0;
    if (psx_ir_parse(v.as_string().str.c_str(), &parsed) != 0) {
      *out = parsed;
      return;
    }
  }
  fail(message);
}

// Reads an optional integer whose bounds are both inclusive. The test runs on 64 bits, so
// narrowing cannot bring a huge value back into range; lo and hi must themselves fit int32_t.
void ranged(const value& t, const char* key, int64_t lo, int64_t hi, int32_t* out, const char* message) {
  if (!has(t, key)) return;
  const int64_t v = int64(t, key);
  if (v < lo || v > hi) fail(fmt::format("{}{}", message, v));
  *out = static_cast<int32_t>(v);
}

// Reads an optional word key. An unknown word throws, with the offending text appended to the
// message unless with_text is false; N comes from the table, so adding a row needs no count.
template <size_t N>
void choice(const value& t, const char* key, const Choice (&choices)[N], int32_t* out,
            const char* message, bool with_text = true) {
  if (!has(t, key)) return;
  const std::string text = str(t, key);
  if (!choose(text, choices, out)) fail(with_text ? fmt::format("{}{}", message, text) : std::string(message));
}

void read_video(const value& t, RuntimeConfig& rc) {
  ranged(t, "supersampling", 1, 32, &rc.supersampling, "[video] supersampling out of range (1..32): ");
  ranged(t, "depth24_trailing_margin", 0, 64, &rc.depth24_trailing_margin,
         "[video] depth24_trailing_margin out of range (0..64): ");
  if (has(t, "internal_resolution")) {
    read_resolution(t, "internal_resolution", &rc.internal_resolution,
                    "[video] internal_resolution must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, "
                    "display, or a number of lines");
  }
  flag(t, "dynamic_resolution", &rc.dynamic_resolution);
  if (has(t, "dynamic_resolution_min")) {
    read_resolution(t, "dynamic_resolution_min", &rc.dynamic_resolution_min,
                    "[video] dynamic_resolution_min must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, "
                    "display, or a number of lines");
  }
  ranged(t, "resolution_reference_lines", 120, 1024, &rc.resolution_reference_lines,
         "[video] resolution_reference_lines out of range (120..1024): ");
  ranged(t, "window_width", 640, 7680, &rc.window_width, "[video] window_width out of range (640..7680): ");
  flag(t, "antialiasing", &rc.antialiasing);
  static const Choice kAa[] = {{"off", 0}, {"fxaa", 1}, {"fxaa_hq", 2}};
  choice(t, "antialiasing_mode", kAa, &rc.antialiasing_mode,
         "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": ");
  if (has(t, "supersample")) {
    const value& v = toml::find(t, "supersample");
    // A TOML integer is accepted too, so 2 means the same as 2.0; get<double> throws for other
    // non-float types.
    const double s = v.is_integer() ? static_cast<double>(v.as_integer()) : toml::get<double>(v);
    // Written as a negated range so that NaN, for which both comparisons are false, is refused as
    // well.
    if (!(s >= 1.0 && s <= 4.0)) fail(fmt::format("[video] supersample out of range (1.0..4.0): {}", s));
    // Stored in thousandths, rounded to the nearest: 1.5 gives 1500, and 2.3456 gives 2345.6 +
    // 0.5, cut to 2346. The record's default of 1000 is therefore a factor of 1.0.
    rc.supersample = static_cast<int32_t>(s * 1000.0 + 0.5);
  }
  // The stored numbers are not row positions: "xbr" is 3, and no word here gives 2.
  static const Choice kTex[] = {{"nearest", 0}, {"bilinear", 1}, {"xbr", 3}};
  choice(t, "texture_filtering", kTex, &rc.texture_filtering,
         "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": ");
  static const Choice kFmv[] = {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}};
  choice(t, "fmv_filter", kFmv, &rc.fmv_filter,
         "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": ");
  static const Choice kRenderer[] = {{"software", 0}, {"opengl", 1}, {"vulkan", 2}};
  choice(t, "renderer", kRenderer, &rc.renderer,
         "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": ");
  flag(t, "offer_vulkan", &rc.offer_vulkan);
  flag(t, "geometry_correction", &rc.geometry_correction);
  flag(t, "perspective_texturing", &rc.perspective_texturing);
  flag(t, "pgxp_cpu_mode", &rc.pgxp_cpu_mode);
  if (has(t, "pgxp_tolerance")) {
    rc.pgxp_tolerance = toml_number(t, "pgxp_tolerance");
    rc.has_pgxp_tolerance = true;
  }
  flag(t, "pgxp_position_fallback", &rc.pgxp_position_fallback, &rc.has_pgxp_position_fallback);
  flag(t, "pgxp_preserve_projection", &rc.pgxp_preserve_projection);
  flag(t, "fmv_chroma_smoothing", &rc.fmv_chroma_smoothing);
  static const Choice kLod[] = {{"off", 0}, {"mipmap", 1}};
  choice(t, "texture_lod", kLod, &rc.texture_lod, "[video] texture_lod must be \"off\" or \"mipmap\": ");
  if (has(t, "anisotropic_filtering")) {
    const int32_t a = low32(int64(t, "anisotropic_filtering"));
    if (a < 1 || a > 16) fail(fmt::format("[video] anisotropic_filtering must be 1..16: {}", a));
    rc.anisotropic_filtering = a;
  }
  flag(t, "accurate_blending", &rc.accurate_blending);
  flag(t, "pgxp_depth_buffer", &rc.pgxp_depth_buffer);
  flag(t, "pgxp_color_correction", &rc.pgxp_color_correction);
  if (has(t, "pgxp_depth_threshold")) rc.pgxp_depth_threshold = toml_number(t, "pgxp_depth_threshold");
  static const Choice kSeam[] = {{"off", 0}, {"fine", 1}, {"wide", 2}};
  choice(t, "pgxp_seam", kSeam, &rc.pgxp_seam, "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\"", false);
  flag(t, "pgxp_mod_only", &rc.pgxp_mod_only);
  static const Choice kCrt[] = {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}};
  choice(t, "crt_filter", kCrt, &rc.crt_filter,
         "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": ");
  flag(t, "scanlines", &rc.scanlines);
  if (has(t, "scanline_strength")) {
    const double s = toml_number(t, "scanline_strength");
    // Out-of-range strengths are clamped, not refused: 1.7 becomes 1.0 and -0.2 becomes 0.0.
    rc.scanline_strength = s < 0.0 ? 0.0 : (s > 1.0 ? 1.0 : s);
  }
  flag(t, "auto_skip_fmv", &rc.auto_skip_fmv);
  flag(t, "offer_skip_fmv", &rc.offer_skip_fmv);
  if (has(t, "fmv_skip_total_table")) rc.fmv_skip_total_table = static_cast<uint32_t>(int64(t, "fmv_skip_total_table"));
  if (has(t, "fmv_skip_movie_id")) rc.fmv_skip_movie_id = static_cast<uint32_t>(int64(t, "fmv_skip_movie_id"));
  if (has(t, "fmv_skip_end_total")) rc.fmv_skip_end_total = static_cast<uint32_t>(int64(t, "fmv_skip_end_total"));
  flag(t, "fmv_skip_no_xa", &rc.fmv_skip_no_xa);
  if (has(t, "fmv_skip_no_xa_hold")) {
    const int32_t h = low32(int64(t, "fmv_skip_no_xa_hold"));
    if (h < 4 || h > 3600) fail("[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks");
    rc.fmv_skip_no_xa_hold = h;
  }
  flag(t, "low_latency_input", &rc.low_latency_input);
  flag(t, "texture_window_batching", &rc.texture_window_batching);
  flag(t, "render_thread", &rc.render_thread);
  flag(t, "present_thread", &rc.present_thread);
  flag(t, "frame_generation", &rc.frame_generation);
  static const Choice kFg[] = {{"redraw", 0}, {"reprojection", 1}};
  choice(t, "frame_generation_method", kFg, &rc.frame_generation_method,
         "[video] frame_generation_method must be \"redraw\"|\"reprojection\": ");
  // "vsync" is a second word for "on" and "immediate" for "off". "adaptive" is stored as -1, so a
  // consumer cannot treat the setting as a plain on/off value.
  static const Choice kVsync[] = {{"on", 1}, {"vsync", 1}, {"off", 0}, {"immediate", 0}, {"adaptive", -1}, {"vrr", 2}};
  choice(t, "vsync", kVsync, &rc.vsync,
         "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": ");
  flag(t, "frame_interpolation", &rc.frame_interpolation);
  if (has(t, "frame_interpolation_fps")) {
    const int32_t fps = low32(int64(t, "frame_interpolation_fps"));
    // 0 is let through as the display's own rate. Otherwise 90 is the lowest rate taken, so 60
    // fails, and so does a negative number.
    if (fps != 0 && fps < 90) fail("[video] frame_interpolation_fps must be 0 (display) or >= 90");
    rc.frame_interpolation_fps = fps;
  }
  flag(t, "offer_frame_interpolation", &rc.offer_frame_interpolation);
  if (has(t, "aspect_ratio")) {
    const std::string text = str(t, "aspect_ratio");
    // The parser writes both numbers or neither, so width and height stay a matching pair.
    if (!parse_aspect_ratio(text, &rc.aspect_ratio_num, &rc.aspect_ratio_den)) {
      fail(fmt::format(
          "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. "
          "\"4:3\", \"16:9\"): {}",
          text));
    }
  }
}

// ---- [audio] and [controller] ----

void read_audio(const value& t, RuntimeConfig& rc) {
  ranged(t, "buffer_ms", 30, 500, &rc.buffer_ms, "[audio] buffer_ms out of range (30..500): ");
  flag(t, "spu_hq", &rc.spu_hq);
}

void read_controller(const value& t, RuntimeConfig& rc) {
  if (has(t, "default_analog")) {
    // The keys run in a fixed order and later ones win: the boolean keys, then default_mode for
    // both pads, then p1_mode and p2_mode. With p1_analog = false and a default_mode, pad 1 first
    // gets 2 and then the mode from default_mode. Any of these keys sets has_pad_modes, which is
    // shared by both pads.
    rc.p1_mode = rc.p2_mode = boolean(t, "default_analog") ? 1 : 2;
    rc.has_pad_modes = true;
  }
  if (has(t, "p1_analog")) {
    rc.p1_mode = boolean(t, "p1_analog") ? 1 : 2;
    rc.has_pad_modes = true;
  }
  if (has(t, "p2_analog")) {
    rc.p2_mode = boolean(t, "p2_analog") ? 1 : 2;
    rc.has_pad_modes = true;
  }
  if (has(t, "default_mode")) {
    rc.p1_mode = rc.p2_mode = pad_mode_from_string(str(t, "default_mode"), 1);
    rc.has_pad_modes = true;
  }
  if (has(t, "p1_mode")) {
    rc.p1_mode = pad_mode_from_string(str(t, "p1_mode"), 1);
    rc.has_pad_modes = true;
  }
  if (has(t, "p2_mode")) {
    rc.p2_mode = pad_mode_from_string(str(t, "p2_mode"), 1);
    rc.has_pad_modes = true;
  }
  if (has(t, "p1_device")) {
    rc.p1_device = str(t, "p1_device");
    // An empty device name is stored but counts as not given.
    rc.has_p1_device = !rc.p1_device.empty();
  }
  if (has(t, "p2_device")) {
    rc.p2_device = str(t, "p2_device");
    rc.has_p2_device = !rc.p2_device.empty();
  }
  flag(t, "lock_mode", &rc.lock_mode);
  flag(t, "lock_device", &rc.lock_device);
  if (has(t, "deadzone")) {
    // ranged() does not report whether the key was there, hence the outer test; has_deadzone is
    // set after the range check has passed.
    ranged(t, "deadzone", 0, 32767, &rc.deadzone, "[controller] deadzone out of range (0..32767): ");
    rc.has_deadzone = true;
  }
  if (has(t, "multitap_port")) {
    const int64_t p = int64(t, "multitap_port");
    if (p != 1 && p != 2) fail(fmt::format("[controller] multitap_port must be 1 or 2, got {}", p));
    rc.multitap_port = static_cast<int32_t>(p);
    rc.has_multitap_port = true;
  }
  flag(t, "multitap", &rc.multitap, &rc.has_multitap);
  flag(t, "multitap_analog", &rc.multitap_analog, &rc.has_multitap_analog);
  flag(t, "legacy_pad_config", &rc.legacy_pad_config);
  if (has(t, "direct_shortcut")) {
    rc.direct_shortcut = str(t, "direct_shortcut");
    const std::string& s = rc.direct_shortcut;
    // The action must match exactly, with no lowercasing. A button is required with it, while a
    // button given without an action is not read at all.
    if (s != "rewind" && s != "save_state_menu" && s != "fast_forward" && s != "fast_forward_toggle") {
      fail(fmt::format(
          "[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or "
          "fast_forward_toggle, got '{}'",
          s));
    }
    if (!has(t, "direct_shortcut_button")) fail("[controller] direct_shortcut needs direct_shortcut_button");
    rc.direct_shortcut_button = str(t, "direct_shortcut_button");
  }
  if (has(t, "anti_deadzone")) {
    ranged(t, "anti_deadzone", 0, 32767, &rc.anti_deadzone,
           "[controller] anti_deadzone out of range (0..32767): ");
    rc.has_anti_deadzone = true;
  }
}

// A decimal int with strtol's leading blanks and sign; false unless the
// whole text converts without overflow.
bool whole_int(const std::string& text, int* out) {
  if (text.empty()) return false;
  // strtol reports overflow through errno, which must be cleared first because success does not
  // reset it. The caller's errno is put back afterwards.
  const int saved = errno;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // Where long has 64 bits, 4294967312 converts without ERANGE, so the int limits are tested
  // separately.
  const bool overflow = errno == ERANGE || v < INT_MIN || v > INT_MAX;
  errno = saved;
  // No digits at all, or anything left after them, is a failure: " +16" converts, "16 " and "16x"
  // do not.
  if (end == text.c_str() || overflow || *end != '\0') return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

int psx_ir_parse(const char* text, int* out) {
  if (text == nullptr || text[0] == '\0') return 0;
  const std::string lower = c_lower(text);
  static const struct {
    const char* word;
    int value;
  } kWords[] = {{"native", 1}, {"720p", 720}, {"1080p", 1080}, {"1440p", 1440},
                {"4k", 2160},  {"5k", 2880},  {"8k", 4320},    {"display", -1}};
  for (const auto& w : kWords) {
    if (lower == w.word) {
      *out = w.value;
      return 1;
    }
  }
  // Reads digits from the original text with no sign or blanks, so "-1" and " 720" are refused.
  // The limit is tested after each digit, which keeps value at 8640 or less before the next
  // multiplication and rules out overflow however long the text is. Leading zeros are accepted.
  int value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    value = value * 10 + (*p - '0');
    if (value >= 8641) return 0;
  }
  if (value < 2) return 0;
  *out = value;
  return 1;
}

bool parse_aspect_ratio(const std::string& text, int* width, int* height) {
  const size_t colon = text.find(':');
  // Needs text on both sides of the first colon. A second colon, as in "16:9:1", ends up in the
  // height text and makes its conversion fail.
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
  int w = 0;
  int h = 0;
  if (!whole_int(text.substr(0, colon), &w) || !whole_int(text.substr(colon + 1), &h)) return false;
  if (w < 1 || w > 99 || h < 1 || h > 99) return false;
  // Compares by cross-multiplication, which avoids rounding and keeps both limits inclusive. 4:3
  // gives 12 against 12 and passes, 5:4 gives 15 against 16 and is too narrow, and 32:9 gives 288
  // against 288 and passes. The 1..99 check above keeps the products small.
  if (3 * w < 4 * h || 9 * w > 32 * h) return false;
  *width = w;
  *height = h;
  return true;
}

// The key must exist, as find throws without it; a value that is neither integer nor float gets
// the reader's type error from as_floating.
double toml_number(const toml::value& table, const char* key) {
  const value& v = toml::find(table, key);
  if (v.is_integer()) return static_cast<double>(v.as_integer());
  return v.as_floating();
}

RuntimeConfig parse_runtime_block(const toml::value& root, const std::filesystem::path& project_root) {
  RuntimeConfig rc;
  // Must stay ahead of [runtime], whose language key is meant to replace the one read here. The
  // order also decides which error is thrown when several tables hold a bad value.
  if (has(root, "localization")) read_localization(toml::find(root, "localization"), rc);
  if (has(root, "runtime")) read_runtime(toml::find(root, "runtime"), project_root, rc);
  if (has(root, "tavrisk_timing")) read_tavrisk(toml::find(root, "tavrisk_timing"), rc);
  if (has(root, "timing")) read_timing(toml::find(root, "timing"), rc);
  if (has(root, "video")) read_video(toml::find(root, "video"), rc);
  if (has(root, "audio")) read_audio(toml::find(root, "audio"), rc);
  if (has(root, "controller")) read_controller(toml::find(root, "controller"), rc);
  return rc;
}

}  // namespace VelkarionV4
