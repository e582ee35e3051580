/*
 * Loads the game's TOML description into a GameConfig and stops with an exception at the first
 * problem it meets. load_game_config() locates and parses the file, then drives a short-lived
 * Loader whose methods each read one part of the document into the shared config. The call order
 * matters: game() stores the executable text that recompiler_first() may need, and
 * recompiler_first() proves the [recompiler] block exists before recompiler_second() opens it. An
 * optional key that is absent leaves the value GameConfig started with. Address lists and hooked
 * instruction words are checked here, so a bad site is reported at load time.
 */
#include "config/config_loader.h"

#include <fmt/format.h>

#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>

#include "config/config_values.h"
#include "config/runtime_block.h"
#include "config/toml_file.h"
#include "core/ps1_exe_parser.h"
#include "support/paths.h"

namespace fs = std::filesystem;

namespace VelkarionV4 {

namespace {

using toml::value;

// Leaves the loader by exception. The text is passed through unformatted, so callers that need
// values in it run fmt::format first, and braces in a plain message are printed as they stand.
[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

// Present keys of a table; contains() raises the TOML reader's type error
// when t is not a table.
bool has(const value& t, const std::string& key) { return t.contains(key); }

// The three typed readers below are for keys known to exist or required by the format: toml::find
// throws for a missing key as well as for a value of another type. Optional keys are therefore
// tested with has() first.
std::string str(const value& t, const std::string& key) { return toml::find<std::string>(t, key); }
bool boolean(const value& t, const std::string& key) { return toml::find<bool>(t, key); }
int64_t int64(const value& t, const std::string& key) { return toml::find<int64_t>(t, key); }
// The low 32 bits of a TOML integer, as a signed number.
int32_t int32(const value& t, const std::string& key) {
  // The step through uint32_t drops the upper half before the sign is applied, so -1 and
  // 4294967295 both come out as -1.
  return static_cast<int32_t>(static_cast<uint32_t>(int64(t, key)));
}

// Addresses and instruction words are written as TOML strings, not integers; a bare number raises
// the reader's type error before parse_hex sees it. The label is the dotted key name handed to
// parse_hex along with the text.
uint32_t hex(const value& t, const std::string& key, const std::string& label) {
  return static_cast<uint32_t>(parse_hex(str(t, key), label));
}

// Same conversion for an element that has no key of its own, such as an array entry, so the label
// has to name the list it came from.
uint32_t hex_value(const value& v, const std::string& label) {
  return static_cast<uint32_t>(parse_hex(toml::get<std::string>(v), label));
}

// Adds to whatever out already holds and keeps the file's order and duplicates. Callers that want
// a fresh list use hex_list() or clear the vector first. A missing key or a value that is not an
// array throws.
void append_hex_list(const value& t, const std::string& key, const std::string& label,
                     std::vector<uint32_t>& out) {
  for (const value& e : toml::find(t, key).as_array()) out.push_back(hex_value(e, label));
}

// Starts from an empty vector, so assigning the result replaces the earlier contents of a config
// field, even with an empty list.
std::vector<uint32_t> hex_list(const value& t, const std::string& key, const std::string& label) {
  std::vector<uint32_t> out;
  append_hex_list(t, key, label, out);
  return out;
}

// Paths written in the file go through here with the project root, so their meaning does not hang
// on the folder the process was started in.
fs::path resolved(const fs::path& root, const std::string& text) {
  return host_resolve(root, fs::path(text));
}

// Working state for one load. doc and c are references, so both must outlive the Loader, while
// path and root are its own copies. The object is built by aggregate initialisation in
// load_game_config(), which makes the member order part of the contract.
struct Loader {
  std::string path;  // absolute path of the file, for messages
  fs::path root;     // project root
  const value& doc;
  GameConfig& c;
  std::string exe_text;  // [game] exe/rom as written

  // Builds an error with the config file's path in front. The message is a format string checked
  // at compile time, so a literal brace in it has to be doubled, unlike in a message given to
  // fail().
  template <typename... Args>
  [[noreturn]] void fail_at(fmt::format_string<Args...> f, Args&&... args) const {
    fail(path + ": " + fmt::format(f, std::forward<Args>(args)...));
  }

  // Reads the identity of the game, the executable and its memory layout, and the disc list. It
  // has to run before recompiler_first(), which may derive the output stem from exe_text.
  void game() {
    const value* g = nullptr;
    // [game] wins when both blocks are present, and [program] is then not looked at. Later
    // messages say [game] whichever block was used.
    if (has(doc, "game")) {
      g = &toml::find(doc, "game");
    } else if (has(doc, "program")) {
      g = &toml::find(doc, "program");
    } else {
      fail_at("missing [game] (or [program]) block");
    }
    const value& t = *g;
    // The name is required, but no message of our own covers it: toml::find throws when the key is
    // missing.
    c.name = str(t, "name");
    if (has(t, "id")) c.id = str(t, "id");
    if (has(t, "region")) c.region = str(t, "region");
    if (has(t, "players")) c.players = int32(t, "players");

    // 'exe' takes precedence over 'rom'. The text is kept as written in exe_text, and the resolved
    // form goes to exe_path, which the header lookup below opens.
    if (has(t, "exe")) {
      exe_text = str(t, "exe");
    } else if (has(t, "rom")) {
      exe_text = str(t, "rom");
    } else {
      fail_at("[game] missing 'exe' or 'rom' field");
    }
    c.exe_path = resolved(root, exe_text);

    // These four flags decide both whether the executable is opened at all and, field by field,
    // whether the file's value or the header's is used.
    const bool have_load = has(t, "load_address");
    const bool have_entry = has(t, "entry_pc");
    const bool have_text = has(t, "text_size");
    const bool have_stack = has(t, "stack_base");
    std::optional<Velkarion::PS1ExeHeader> header;
    // With all four fields given, the executable is not read here, so the description loads even
    // if it is absent. With one or more missing, the header is tried, and a failed parse just
    // leaves header empty for the fallbacks below to judge.
    if (!(have_load && have_entry && have_text && have_stack)) {
      std::string error;  // a failed parse only matters where a value is needed
      if (auto exe = Velkarion::PS1ExeParser::parse_file(c.exe_path.string(), error)) {
        header = exe->header;
      }
    }

    // An explicit value beats the header. Without either there is no sensible default for the load
    // address, so loading stops.
    if (have_load) {
      c.load_address = hex(t, "load_address", "game.load_address");
    } else if (header) {
      c.load_address = header->load_address();
    } else {
      fail("game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
    }
    // The entry point can fall back twice: to the header's entry, then to the load address. The
    // second fallback needs c.load_address to be settled already, so this stays below the block
    // above.
    if (have_entry) {
      c.entry_pc = hex(t, "entry_pc", "game.entry_pc");
    } else {
      c.entry_pc = header ? header->entry_pc() : c.load_address;
    }
    if (have_text) {
      c.text_size = hex(t, "text_size", "game.text_size");
    } else if (header) {
      // Rounds the image size up to a whole 4 KiB page. For example 0x12345 + 0xFFF = 0x13344, and
      // clearing the low twelve bits gives 0x13000; a size of 0x12000 stays 0x12000.
      c.text_size = (header->image_size() + 0xFFFu) & ~0xFFFu;
    } else {
      fail("game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");
    }
    if (have_stack) {
      // The header word at offset 0x38 is used only when it is non-zero; zero counts as not given.
      // The fixed address in the last branch, just below the top of the 2 MB main RAM in KSEG0,
      // then applies, as it does when no header could be read.
      c.stack_base = hex(t, "stack_base", "game.stack_base");
    } else if (header && header->word(0x38) != 0) {
      c.stack_base = header->word(0x38);
    } else {
      c.stack_base = 0x801FFFF0u;
    }

    // 'discs' is a list and 'disc' a single path; the list wins if both are there. Both end in the
    // same vector, so a single-disc game is simply a list of one. Neither key is required.
    if (has(t, "discs")) {
      for (const value& e : toml::find(t, "discs").as_array()) {
        c.discs.push_back(resolved(root, toml::get<std::string>(e)));
      }
    } else if (has(t, "disc")) {
      c.discs.push_back(resolved(root, str(t, "disc")));
    }
    if (has(t, "disc_serials")) {
      for (const value& e : toml::find(t, "disc_serials").as_array()) {
        c.disc_serials.push_back(toml::get<std::string>(e));
      }
    }
    // A CRC of zero is a possible value, so presence is recorded in its own flag and not inferred
    // from the number.
    if (has(t, "disc_crc")) {
      c.has_disc_crc = true;
      c.disc_crc = hex(t, "disc_crc", "game.disc_crc");
    }
    // Stored in lower case so that a digest typed in capitals gives the same text; the disc
    // serials above are kept exactly as written.
    if (has(t, "disc_sha1")) c.disc_sha1 = ascii_lower(str(t, "disc_sha1"));
  }

  // Reads the optional [netplay] block. The viewport keys depend on each other, so local_viewport
  // is read first, then the keys that require it, and the rules that join several of them are
  // tested once the values are in place.
  void netplay() {
    if (!has(doc, "netplay")) return;
    const value& t = toml::find(doc, "netplay");
    if (has(t, "content_negotiation")) c.content_negotiation = boolean(t, "content_negotiation");
    if (has(t, "require_cue")) c.require_cue = boolean(t, "require_cue");
    if (has(t, "required_tracks")) c.required_tracks = int32(t, "required_tracks");
    // Like the disc CRC, the lead-out position has a presence flag, because 0 could not otherwise
    // be told from an absent key.
    if (has(t, "required_leadout_lba")) {
      c.has_required_leadout_lba = true;
      c.required_leadout_lba = int32(t, "required_leadout_lba");
    }
    if (has(t, "required_disc_fp")) c.required_disc_fp = ascii_lower(str(t, "required_disc_fp"));
    if (has(t, "required_disc_fps")) {
      for (const value& e : toml::find(t, "required_disc_fps").as_array()) {
        c.required_disc_fps.push_back(ascii_lower(toml::get<std::string>(e)));
      }
    }
    if (has(t, "local_viewport")) {
      c.local_viewport = ascii_lower(str(t, "local_viewport"));
      // An empty string passes and counts as no viewport, so the later keys that require one still
      // refuse it. Comparison is made after lower-casing, so "Vertical_Split" is accepted.
      if (!c.local_viewport.empty() && c.local_viewport != "vertical_split") {
        fail(fmt::format("[netplay] local_viewport must be \"vertical_split\", got '{}'",
                         c.local_viewport));
      }
    }
    if (has(t, "local_viewport_aspect")) {
      c.local_viewport_aspect = ascii_lower(str(t, "local_viewport_aspect"));
      const std::string& a = c.local_viewport_aspect;
      // An empty aspect is treated as not given and skips both the list of names and the need for
      // a viewport.
      if (!a.empty()) {
        if (a != "16:9" && a != "21:9" && a != "fixed" && a != "adaptive") {
          fail(fmt::format(
              "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or "
              "\"adaptive\", got '{}'",
              a));
        }
        if (c.local_viewport.empty()) fail("[netplay] local_viewport_aspect requires local_viewport");
      }
    }
    if (has(t, "local_viewport_width_sites")) {
      c.local_viewport_width_sites =
          hex_list(t, "local_viewport_width_sites", "netplay.local_viewport_width_sites");
    }
    if (has(t, "local_viewport_renderer")) {
      c.local_viewport_renderer = ascii_lower(str(t, "local_viewport_renderer"));
      const std::string& r = c.local_viewport_renderer;
      // Unlike the two keys above, an empty string is not excused here: a renderer key that is
      // present must name one of the two choices.
      if (r != "native_wide" && r != "projection") {
        fail(fmt::format(
            "[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got '{}'",
            r));
      }
      if (c.local_viewport.empty()) fail("[netplay] local_viewport_renderer requires local_viewport");
    }
    // Tested on the stored list and not on the key, so an empty list in the file asks nothing of
    // the renderer. The renderer has to be read before this point.
    if (!c.local_viewport_width_sites.empty()) {
      if (c.local_viewport_renderer != "projection") {
        fail("[netplay] local_viewport_width_sites requires projection renderer");
      }
      if (c.local_viewport_width_sites.size() > 16) {
        fail("[netplay] local_viewport_width_sites supports at most 16 sites");
      }
      std::set<uint32_t> seen;
      for (uint32_t site : c.local_viewport_width_sites) {
        // Removing the top three bits turns KUSEG, KSEG0 and KSEG1 aliases into one physical
        // address. 0x80012344 and 0xA0012344 both become 0x00012344, so listing both is a
        // duplicate. The limit of 0x800000 is the 8 MB window that main RAM and its mirrors
        // occupy: 0x80800000 maps to 0x00800000 and is refused.
        const uint32_t phys = site & 0x1FFFFFFFu;
        if ((site & 3u) != 0 || phys >= 0x800000u) {
          fail("[netplay] local_viewport_width_sites requires aligned main RAM addresses");
        }
        if (!seen.insert(phys).second) fail("[netplay] duplicate local_viewport_width_sites address");
      }
    }
    const bool have_addr = has(t, "local_viewport_state_addr");
    const bool have_values = has(t, "local_viewport_state_values");
    // An address without values, or values without an address, would leave the state test half
    // described, so the pair is accepted or refused as one.
    if (have_addr != have_values) {
      fail("[netplay] local_viewport_state_addr and local_viewport_state_values must be set together");
    }
    if (have_addr) {
      if (c.local_viewport.empty()) fail("[netplay] local_viewport_state_addr requires local_viewport");
      c.local_viewport_state_addr =
          hex(t, "local_viewport_state_addr", "netplay.local_viewport_state_addr");
      c.local_viewport_state_values =
          hex_list(t, "local_viewport_state_values", "netplay.local_viewport_state_values");
      if (c.local_viewport_state_values.empty()) {
        fail("[netplay] local_viewport_state_values must not be empty");
      }
    }
  }

  // Reads the [recompiler] keys that the rest of the load relies on, along with the list of
  // patches. This block and its 'seeds' key are mandatory.
  void recompiler_first() {
    if (!has(doc, "recompiler")) fail_at("missing [recompiler] block");
    const value& t = toml::find(doc, "recompiler");
    if (!has(t, "seeds")) fail_at("[recompiler] missing 'seeds' field");
    c.seeds = resolved(root, str(t, "seeds"));
    if (has(t, "bios_thunks")) c.bios_thunks = resolved(root, str(t, "bios_thunks"));
    if (has(t, "bios_config")) c.bios_config = resolved(root, str(t, "bios_config"));
    // The default folder name is resolved in the same way as a given one, so "generated" lands
    // relative to the project root.
    c.out_dir = resolved(root, has(t, "out_dir") ? str(t, "out_dir") : std::string("generated"));
    if (has(t, "strict")) c.strict = boolean(t, "strict");
    if (has(t, "discovery")) c.discovery = str(t, "discovery");
    // Outside the has() test on purpose of coverage: the value GameConfig starts with is held to
    // the same two names as one from the file. The comparison is case-sensitive.
    if (c.discovery != "whole-image" && c.discovery != "reachable") {
      fail_at("[recompiler].discovery must be 'whole-image' or 'reachable'");
    }
    if (has(t, "out_stem")) {
      c.out_stem = str(t, "out_stem");
    } else {
      // Only the last component of the executable path takes part, so moving the file to another
      // folder leaves the derived stem unchanged.
      c.out_stem = derive_out_stem(fs::path(exe_text).filename().string());
    }
    if (has(t, "patch")) {
      // Two sets guard uniqueness separately: ids by their text, sites by physical address. Two
      // patches with different ids still clash if they touch the same word.
      std::set<std::string> ids;
      std::set<uint32_t> phys_seen;
      for (const value& e : toml::find(t, "patch").as_array()) {
        RecompilerPatch p;
        p.id = str(e, "id");
        p.address = hex(e, "address", "recompiler.patch.address");
        p.expected = hex(e, "expected", "recompiler.patch.expected");
        p.replacement = hex(e, "replacement", "recompiler.patch.replacement");
        if (has(e, "note")) p.note = str(e, "note");
        if (p.id.empty()) fail("recompiler.patch.id must not be empty");
        if (p.address % 4 != 0) {
          fail_at("recompiler patch '{}' address 0x{:08X} is not instruction-aligned", p.id,
                  p.address);
        }
        if (!ids.insert(p.id).second) fail_at("duplicate [[recompiler.patch]] id '{}'", p.id);
        // For example 0x80010000 and 0xA0010000 both reduce to 0x00010000. Without the mask, two
        // patches could aim at one instruction through different segments and the outcome would
        // depend on which was applied last.
        const uint32_t phys = p.address & 0x1FFFFFFFu;
        if (!phys_seen.insert(phys).second) {
          fail_at(
              "duplicate [[recompiler.patch]] physical address 0x{:08X} (KUSEG/KSEG aliases are "
              "one site)",
              phys);
        }
        c.patches.push_back(std::move(p));
      }
    }
  }

  void video_offer_vulkan() {
    if (!has(doc, "video")) return;
    const value& v = toml::find(doc, "video");
    if (has(v, "offer_vulkan")) c.offer_vulkan = boolean(v, "offer_vulkan");
  }

  // Reads the optional code-generation lists. It opens [recompiler] without testing for it, which
  // holds only because recompiler_first() has already thrown if the block is absent.
  void recompiler_second() {
    if (has(doc, "data_shards")) {
      const value& d = toml::find(doc, "data_shards");
      if (has(d, "funcs")) c.data_shard_funcs = hex_list(d, "funcs", "data_shards.funcs");
    }
    const value& t = toml::find(doc, "recompiler");
    if (has(t, "mod_instruction_sites")) {
      for (const value& e : toml::find(t, "mod_instruction_sites").as_array()) {
        const uint32_t site = hex_value(e, "recompiler.mod_instruction_sites");
        // One mask does two jobs: the low two bits demand word alignment, and the bits 0x1F800000
        // demand a physical address under 8 MB. 0x80012344 leaves 0 and passes, 0x80012346 leaves
        // 2, and 0x80800000 leaves 0x00800000. The upper bound shuts out KSEG2 addresses from
        // 0xC0000000 on, whose segment bits the mask does not test.
        if (site > 0xBFFFFFFFu || (site & 0x1F800003u) != 0) {
          fail("mod instruction site must be aligned main RAM");
        }
        c.mod_instruction_sites.push_back(site);
      }
    }
    if (has(t, "mod_function_entry_funcs")) {
      c.mod_function_entry_funcs =
          hex_list(t, "mod_function_entry_funcs", "recompiler.mod_function_entry_funcs");
    }
    if (has(t, "hot_funcs")) c.hot_funcs = hex_list(t, "hot_funcs", "recompiler.hot_funcs");
    if (has(t, "load_charge_batch")) c.load_charge_batch = boolean(t, "load_charge_batch");
    if (has(t, "load_charge_batch_funcs")) {
      c.load_charge_batch_funcs =
          hex_list(t, "load_charge_batch_funcs", "recompiler.load_charge_batch_funcs");
    }
    // With batching on but no functions named, the hot functions stand in for the list. An empty
    // list in the file has the same effect as a missing one. This has to come after hot_funcs is
    // read, or the copy would be empty.
    if (c.load_charge_batch && c.load_charge_batch_funcs.empty()) {
      c.load_charge_batch_funcs = c.hot_funcs;
    }
  }

  // Reads the VSync-query description, where five addresses only make sense as a set.
  void load_accel() {
    if (!has(doc, "load_accel")) return;
    const value& la = toml::find(doc, "load_accel");
    if (!has(la, "vsync_query")) return;
    const value& t = toml::find(la, "vsync_query");
    static const char* const kKeys[] = {"func", "counter_addr", "gpustat_ptr_addr",
                                        "timer1_ptr_addr", "timer1_cache_addr"};
    // Counts how many of the five are there: none means the feature is unused, one to four is an
    // error, five goes on. When none is present the event_horizon keys in the same table are not
    // read either.
    int present = 0;
    for (const char* k : kKeys) present += has(t, k) ? 1 : 0;
    if (present == 0) return;
    if (present < 5) {
      fail_at(
          "[load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
          "timer1_cache_addr must be set together");
    }
    c.vsync_query_func = hex(t, "func", "load_accel.vsync_query.func");
    c.vsync_query_counter_addr = hex(t, "counter_addr", "load_accel.vsync_query.counter_addr");
    c.vsync_query_gpustat_ptr_addr =
        hex(t, "gpustat_ptr_addr", "load_accel.vsync_query.gpustat_ptr_addr");
    c.vsync_query_timer1_ptr_addr =
        hex(t, "timer1_ptr_addr", "load_accel.vsync_query.timer1_ptr_addr");
    c.vsync_query_timer1_cache_addr =
        hex(t, "timer1_cache_addr", "load_accel.vsync_query.timer1_cache_addr");
    if (has(t, "event_horizon_sites")) {
      c.event_horizon_sites =
          hex_list(t, "event_horizon_sites", "load_accel.vsync_query.event_horizon_sites");
    }
    if (has(t, "event_horizon_extra_sites")) {
      c.event_horizon_extra_sites = hex_list(t, "event_horizon_extra_sites",
                                             "load_accel.vsync_query.event_horizon_extra_sites");
    }
    if (has(t, "event_horizon_any")) c.event_horizon_any = boolean(t, "event_horizon_any");
  }

  // Opens the [widescreen] block and hands each sub-table to its own reader. The sub-tables are
  // independent options, so each is tested for separately.
  void widescreen() {
    if (!has(doc, "widescreen")) return;
    const value& ws = toml::find(doc, "widescreen");
    widescreen_top(ws);
    if (has(ws, "cull")) widescreen_cull(toml::find(ws, "cull"));
    if (has(ws, "bg2d")) widescreen_bg2d(toml::find(ws, "bg2d"));
    if (has(ws, "backdrop")) {
      const value& b = toml::find(ws, "backdrop");
      if (has(b, "x_sites")) c.backdrop_x_sites = hex_list(b, "x_sites", "widescreen.backdrop.x_sites");
      if (has(b, "unsquash_funcs")) {
        c.backdrop_unsquash_funcs =
            hex_list(b, "unsquash_funcs", "widescreen.backdrop.unsquash_funcs");
      }
    }
    if (has(ws, "dome")) {
      const value& d = toml::find(ws, "dome");
      if (has(d, "call_sites")) c.dome_call_sites = hex_list(d, "call_sites", "widescreen.dome.call_sites");
    }
  }

  void widescreen_top(const value& ws) {
    if (has(ws, "sprite_tag_funcs")) {
      c.sprite_tag_funcs = hex_list(ws, "sprite_tag_funcs", "widescreen.sprite_tag_funcs");
    }
    if (has(ws, "sprite_anchor_addr")) {
      c.sprite_anchor_addr = hex(ws, "sprite_anchor_addr", "widescreen.sprite_anchor_addr");
    }
    // Checked on the stored values after both keys are read, so the order of the keys in the file
    // does not matter. Zero stands for no anchor address, which means an explicit zero is refused
    // too when functions are listed.
    if (!c.sprite_tag_funcs.empty() && c.sprite_anchor_addr == 0) {
      fail_at("[widescreen] sprite_tag_funcs requires sprite_anchor_addr");
    }
    if (has(ws, "hud_sprt_squash")) c.hud_sprt_squash = boolean(ws, "hud_sprt_squash");
    if (has(ws, "auto_ui_squash")) c.auto_ui_squash = boolean(ws, "auto_ui_squash");
    if (has(ws, "auto_ui_anchor")) {
      const std::string s = str(ws, "auto_ui_anchor");
      // The default behaviour has a name of its own, so "edges" is accepted and changes nothing,
      // while any other unknown word is an error. auto_ui_size below works the same way with
      // "original".
      if (s == "in_place") {
        c.auto_ui_in_place = true;
      } else if (s != "edges") {
        fail_at("[widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"{}\"", s);
      }
    }
    if (has(ws, "auto_ui_size")) {
      const std::string s = str(ws, "auto_ui_size");
      if (s == "proportional") {
        c.auto_ui_proportional = true;
      } else if (s != "original") {
        fail_at("[widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"{}\"", s);
      }
    }
    if (has(ws, "full_2d")) c.full_2d = boolean(ws, "full_2d");
    if (has(ws, "gte_game_mode")) c.gte_game_mode = boolean(ws, "gte_game_mode");
    if (has(ws, "precise_nclip")) c.precise_nclip = boolean(ws, "precise_nclip");
    const bool have_gs_addr = has(ws, "gameplay_state_addr");
    const bool have_gs_values = has(ws, "gameplay_state_values");
    if (have_gs_addr != have_gs_values) {
      fail_at("[widescreen] gameplay_state_addr and gameplay_state_values must be set together");
    }
    if (have_gs_addr) {
      c.gameplay_state_addr = hex(ws, "gameplay_state_addr", "widescreen.gameplay_state_addr");
      c.gameplay_state_values =
          hex_list(ws, "gameplay_state_values", "widescreen.gameplay_state_values");
      if (c.gameplay_state_values.empty()) {
        fail_at("[widescreen] gameplay_state_values must not be empty");
      }
    }
    if (has(ws, "native_wide")) c.native_wide = boolean(ws, "native_wide");
    if (has(ws, "nw_hud_corners")) c.nw_hud_corners = boolean(ws, "nw_hud_corners");
    const bool have_lo = has(ws, "nw_left_hud_packet_lo");
    const bool have_hi = has(ws, "nw_left_hud_packet_hi");
    if (have_lo != have_hi) {
      fail_at("[widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together");
    }
    if (have_lo) {
      c.nw_left_hud_packet_lo = hex(ws, "nw_left_hud_packet_lo", "widescreen.nw_left_hud_packet_lo");
      c.nw_left_hud_packet_hi = hex(ws, "nw_left_hud_packet_hi", "widescreen.nw_left_hud_packet_hi");
      // Strictly less, so lo equal to hi is refused as an empty range along with a reversed one.
      // The values are unsigned, so KSEG0 addresses with the top bit set compare in their natural
      // order.
      if (!(c.nw_left_hud_packet_lo < c.nw_left_hud_packet_hi)) {
        fail_at("[widescreen] nw_left_hud_packet range is empty or reversed");
      }
    }
    if (has(ws, "nw_backdrop")) c.nw_backdrop = boolean(ws, "nw_backdrop");
    if (has(ws, "clear_reveal")) c.clear_reveal = boolean(ws, "clear_reveal");
    if (has(ws, "nw_flat_backdrop")) c.nw_flat_backdrop = boolean(ws, "nw_flat_backdrop");
    if (has(ws, "nw_phase_backdrop")) c.nw_phase_backdrop = boolean(ws, "nw_phase_backdrop");
    if (has(ws, "nw_textured_edges")) c.nw_textured_edges = boolean(ws, "nw_textured_edges");
    if (has(ws, "nw_textured_edge_scale")) {
      const int32_t s = int32(ws, "nw_textured_edge_scale");
      // Zero is let through as a special value outside the range; 1 to 99 and negative numbers are
      // refused. The test is made while the number is still signed, before the cast to unsigned.
      if (s != 0 && (s < 100 || s > 400)) {
        fail_at("[widescreen] nw_textured_edge_scale must be 0 or in [100, 400]");
      }
      c.nw_textured_edge_scale = static_cast<uint32_t>(s);
    }
    if (has(ws, "nw_full_mirror")) c.nw_full_mirror = boolean(ws, "nw_full_mirror");
    if (has(ws, "signed_x_bound")) signed_x_bound(toml::find(ws, "signed_x_bound"));
    if (has(ws, "offer")) c.offer = boolean(ws, "offer");
    if (has(ws, "offer_ultrawide")) c.offer_ultrawide = boolean(ws, "offer_ultrawide");
    if (has(ws, "adaptive_view")) c.adaptive_view = boolean(ws, "adaptive_view");
  }

  // Reads the sites where an instruction loads a signed screen edge into a register. The expected
  // word is decoded here, so an entry that describes some other kind of instruction fails at load.
  void signed_x_bound(const value& arr) {
    std::set<uint32_t> seen;
    for (const value& e : arr.as_array()) {
      WidescreenSignedBoundSite s;
      s.address = hex(e, "address", "widescreen.signed_x_bound.address");
      s.expected = hex(e, "expected", "widescreen.signed_x_bound.expected");
      // The top six bits of a MIPS word are its opcode: 0x0F is LUI, 0x0D ORI, 0x09 ADDIU. For
      // instance 0x24020140 >> 26 = 0x09, an ADDIU of 0x140 (320) into register 2.
      const uint32_t op = s.expected >> 26;
      if (op != 0x0F && op != 0x0D && op != 0x09) {
        fail_at("[[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI");
      }
      // ADDIU and ORI load a plain constant only when their source (bits 21-25) is $zero, and have
      // an effect only when the target (bits 16-20) is not. In 0x24020140 these fields are 0 and
      // 2, and the immediate is 0x140, so it passes. LUI has no source register and skips these
      // tests.
      if (op != 0x0F) {
        if (((s.expected >> 21) & 31) != 0) {
          fail_at("[[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero");
        }
        if (((s.expected >> 16) & 31) == 0) {
          fail_at("[[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero");
        }
        if ((s.expected & 0xFFFFu) == 0) {
          fail_at("[[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed "
                  "screen edge");
        }
      }
      if (!seen.insert(s.address & 0x1FFFFFFFu).second) {
        fail_at("duplicate [[widescreen.signed_x_bound]] address 0x{:08X}", s.address);
      }
      c.signed_x_bound.push_back(s);
    }
  }

  // Reads the culling section: first the plain address lists, then the tables with a checked
  // shape, then the numeric limits. The plain lists share one helper that skips a missing key,
  // which is why no has() test appears for them.
  void widescreen_cull(const value& cull) {
    read_cull_site_list(cull, "bias_sites", c.bias_sites);
    read_cull_site_list(cull, "bias_lower_sites", c.bias_lower_sites);
    read_cull_site_list(cull, "range_sites", c.range_sites);
    read_cull_site_list(cull, "a1_sites", c.a1_sites);
    read_cull_site_list(cull, "screen_x_sites", c.screen_x_sites);
    read_cull_site_list(cull, "slti_sites", c.slti_sites);
    read_cull_site_list(cull, "slti_lower_sites", c.slti_lower_sites);
    read_cull_site_list(cull, "bltz_sites", c.bltz_sites);
    read_cull_site_list(cull, "negsub_sites", c.negsub_sites);
    read_cull_site_list(cull, "vxrange_sites", c.vxrange_sites);
    read_cull_site_list(cull, "depth_sites", c.depth_sites);
    read_cull_site_list(cull, "plane_nx_sites", c.plane_nx_sites);
    read_cull_site_list(cull, "xclip_load_sites", c.xclip_load_sites);
    read_cull_site_list(cull, "nclip_keep_sites", c.nclip_keep_sites);
    read_cull_site_list(cull, "nclip_exact_sites", c.nclip_exact_sites);
    read_cull_site_list(cull, "branch_keep_sites", c.branch_keep_sites);
    read_cull_site_list(cull, "bgez_sites", c.bgez_sites);
    read_cull_site_list(cull, "clip_edge_x_load_sites", c.clip_edge_x_load_sites);

    if (has(cull, "clip_edge_width")) {
      // Read at full 64-bit width, so the range test sees the number as written before it is
      // narrowed.
      const int64_t w = int64(cull, "clip_edge_width");
      if (w < 1 || w > 1024) fail_at("[widescreen.cull] clip_edge_width must be 1..1024");
      c.clip_edge_width = static_cast<uint32_t>(w);
    }

    if (has(cull, "masked_reject")) masked_reject(toml::find(cull, "masked_reject"));
    if (has(cull, "keep")) cull_keep(toml::find(cull, "keep"));
    if (has(cull, "scale")) cull_scale(toml::find(cull, "scale"));
    if (has(cull, "angle")) cull_angle(toml::find(cull, "angle"));
    if (has(cull, "aspect_cone")) aspect_cone(toml::find(cull, "aspect_cone"));

    if (has(cull, "guard_pixels")) {
      const int32_t g = int32(cull, "guard_pixels");
      if (g < 0 || g > 256) fail_at("[widescreen.cull] guard_pixels must be in [0, 256]");
      c.guard_pixels = static_cast<uint32_t>(g);
    }
    if (has(cull, "activation_guard_pixels")) {
      const int32_t g = int32(cull, "activation_guard_pixels");
      if (g < 0 || g > 256) {
        fail_at("[widescreen.cull] activation_guard_pixels must be in [0, 256]");
      }
      c.activation_guard_pixels = static_cast<uint32_t>(g);
    }
    if (has(cull, "screen_w_imms")) {
      // The helper appends, so the starting contents are dropped first and the file's list
      // replaces them instead of extending them. An empty list in the file therefore leaves no
      // widths. The heights below follow the same rule.
      c.screen_w_imms.clear();
      read_cull_site_list(cull, "screen_w_imms", c.screen_w_imms);
    }
    if (has(cull, "screen_h_imms")) {
      c.screen_h_imms.clear();
      read_cull_site_list(cull, "screen_h_imms", c.screen_h_imms);
    }
    if (has(cull, "auto_screen_x")) c.auto_screen_x = boolean(cull, "auto_screen_x");
    if (has(cull, "auto_backdrop")) c.auto_backdrop = boolean(cull, "auto_backdrop");
  }

  // Reads sites where a BNE against $zero rejects an object on certain flag bits.
  void masked_reject(const value& arr) {
    std::set<uint32_t> seen;
    for (const value& e : arr.as_array()) {
      WidescreenMaskedRejectSite s;
      s.address = hex(e, "address", "widescreen.cull.masked_reject.address");
      s.expected = hex(e, "expected", "widescreen.cull.masked_reject.expected");
      s.reject_mask = hex(e, "reject_mask", "widescreen.cull.masked_reject.reject_mask");
      // The mask keeps the opcode and the rt field, so the match means BNE (opcode 5) with rt =
      // $zero. 0x14400003 & 0xFC1F0000 = 0x14000000 passes, and its rs field is 2. An rs of 0
      // would compare zero with zero and never branch, and an empty reject_mask would select no
      // bits, so both are refused.
      const bool ok = s.address % 4 == 0 && (s.expected & 0xFC1F0000u) == 0x14000000u &&
                      ((s.expected >> 21) & 31) != 0 && s.reject_mask != 0;
      if (!ok) fail("masked_reject needs aligned BNE reg,zero and nonzero reject_mask");
      if (!seen.insert(s.address & 0x1FFFFFFCu).second) fail("duplicate masked_reject address");
      c.masked_reject.push_back(s);
      // Tested after the push, so 256 entries are accepted and the next one throws.
      if (c.masked_reject.size() > 256) fail("masked_reject supports at most 256 sites");
    }
  }

  // Reads comparisons whose outcome is to be given as a fixed 0 or 1.
  void cull_keep(const value& arr) {
    std::set<uint32_t> seen;
    for (const value& e : arr.as_array()) {
      WidescreenCullKeepSite s;
      s.address = hex(e, "address", "widescreen.cull.keep.address");
      s.expected = hex(e, "expected", "widescreen.cull.keep.expected");
      const int32_t result = int32(e, "result");
      // The mask ignores the lowest opcode bit, so one test takes SLTI (0x0A) and SLTIU (0x0B).
      // The register form below does the same with the lowest bit of the function code: 0x2A is
      // SLT and 0x2B is SLTU.
      const bool slti = (s.expected & 0xF8000000u) == 0x28000000u;
      const bool slt = (s.expected >> 26) == 0 && (s.expected & 0x3Eu) == 0x2Au;
      if (!slti && !slt) fail_at("[[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU");
      // The cast folds both bounds into one comparison: a result of -1 becomes 0xFFFFFFFF and is
      // refused like 2.
      if (static_cast<uint32_t>(result) > 1) fail_at("[[widescreen.cull.keep]] result must be 0 or 1");
      s.result = static_cast<uint32_t>(result);
      if (!seen.insert(s.address & 0x1FFFFFFFu).second) {
        fail_at("duplicate [[widescreen.cull.keep]] address 0x{:08X}", s.address);
      }
      c.cull_keep.push_back(s);
    }
  }

  // Reads comparisons in which one of the two register operands is marked for scaling; rs is
  // stored as 0 and rt as 1.
  void cull_scale(const value& arr) {
    std::set<uint32_t> seen;
    for (const value& e : arr.as_array()) {
      WidescreenCullScaleSite s;
      s.address = hex(e, "address", "widescreen.cull.scale.address");
      s.expected = hex(e, "expected", "widescreen.cull.scale.expected");
      const std::string operand = str(e, "operand");
      if (operand == "rs") {
        s.operand = 0;
      } else if (operand == "rt") {
        s.operand = 1;
      } else {
        fail_at("[[widescreen.cull.scale]] operand must be rs or rt");
      }
      s.half_extent = int32(e, "half_extent");
      if (s.half_extent < 1 || s.half_extent > 1024) {
        fail_at("[[widescreen.cull.scale]] half_extent must be 1..1024");
      }
      // Opcode 0 and function 0x2A or 0x2B in a single test. The immediate forms are not accepted
      // here, since the operand choice needs two registers to pick from.
      if ((s.expected & 0xFC00003Eu) != 0x2Au) fail_at("[[widescreen.cull.scale]] expected must be SLT/SLTU");
      if (!seen.insert(s.address & 0x1FFFFFFFu).second) {
        fail_at("duplicate [[widescreen.cull.scale]] address 0x{:08X}", s.address);
      }
      c.cull_scale.push_back(s);
    }
  }

  // Reads sites that load a constant angle into a register with ADDI or ADDIU from $zero.
  void cull_angle(const value& arr) {
    std::set<uint32_t> seen;
    for (const value& e : arr.as_array()) {
      WidescreenAngleSite s;
      s.address = hex(e, "address", "widescreen.cull.angle.address");
      s.expected = hex(e, "expected", "widescreen.cull.angle.expected");
      const uint32_t op = s.expected >> 26;
      // The immediate is sign-extended as the processor would do it, so 0xFFFF is -1 and fails the
      // lower bound. For 0x240200AA the opcode is 9, rs is 0 and the immediate is 170, which
      // passes.
      const int32_t imm = static_cast<int16_t>(s.expected & 0xFFFFu);
      if (((s.expected >> 21) & 31) != 0 || (op != 8 && op != 9) || imm < 1 || imm > 1023) {
        fail_at("[[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in "
                "[1, 1023]");
      }
      if (s.address % 4 != 0) fail_at("cull-angle address 0x{:08X} is not instruction-aligned", s.address);
      if (!seen.insert(s.address & 0x1FFFFFFCu).second) {
        fail_at("duplicate cull-angle address 0x{:08X}", s.address);
      }
      c.cull_angle.push_back(s);
    }
  }

  // Reads the cone test: default registers, three object queues and the comparison sites. Values
  // go straight into c.aspect_cone, and the order counts, because the queue checks use
  // queue_reserve and each site falls back on the registers stored here.
  void aspect_cone(const value& t) {
    WidescreenAspectCone& a = c.aspect_cone;
    a.forward_addr = hex(t, "forward_addr", "widescreen.cull.aspect_cone.forward_addr");
    const int32_t type_offset = int32(t, "object_type_offset");
    // The order is object, x, z, y, and the assignments below pick by index, so the two have to be
    // changed together.
    const int32_t regs[4] = {int32(t, "object_reg"), int32(t, "x_reg"), int32(t, "z_reg"),
                             int32(t, "y_reg")};
    // A missing key and a value that is not an integer both give 0, where int32() would throw for
    // either.
    auto optional_int = [&](const char* key) -> int32_t {
      if (!has(t, key)) return 0;
      const value& v = toml::find(t, key);
      return v.is_integer() ? static_cast<int32_t>(static_cast<uint32_t>(v.as_integer())) : 0;
    };
    const int32_t hysteresis = optional_int("hysteresis_pixels");
    const int32_t reserve = optional_int("queue_reserve");
    if (type_offset < 0 || type_offset > 65535) {
      fail_at("[widescreen.cull.aspect_cone] object_type_offset must be in [0, 65535]");
    }
    for (int32_t r : regs) {
      if (r < 0 || r > 31) fail_at("[widescreen.cull.aspect_cone] register indices must be in [0, 31]");
    }
    if (hysteresis < 0 || hysteresis > 256 || reserve < 0 || reserve > 256) {
      fail_at("[widescreen.cull.aspect_cone] hysteresis_pixels and queue_reserve must be in [0, 256]");
    }
    if (a.forward_addr % 2 != 0) fail_at("[widescreen.cull.aspect_cone] forward_addr must be halfword-aligned");
    a.object_type_offset = static_cast<uint32_t>(type_offset);
    a.object_reg = static_cast<uint32_t>(regs[0]);
    a.x_reg = static_cast<uint32_t>(regs[1]);
    a.z_reg = static_cast<uint32_t>(regs[2]);
    a.y_reg = static_cast<uint32_t>(regs[3]);
    a.hysteresis_pixels = static_cast<uint32_t>(hysteresis);
    a.queue_reserve = static_cast<uint32_t>(reserve);

    // The triple readers are free functions without access to fail_at(), so the path is handed
    // over for their messages.
    read_aspect_cone_triple(t, path, "queue_count_addrs", a.queue_count_addrs[0],
                            a.queue_count_addrs[1], a.queue_count_addrs[2]);
    const toml::array& caps = toml::find(t, "queue_capacities").as_array();
    if (caps.size() != 3) {
      fail_at("[widescreen.cull.aspect_cone] {} must contain exactly three values", "queue_capacities");
    }
    // Capacities are decimal integers, unlike the hex strings around them, and are held at 64 bits
    // until the loop below has tested their upper limit.
    int64_t cap_values[3];
    for (int i = 0; i < 3; ++i) {
      cap_values[i] = toml::get<int64_t>(caps[i]);
      if (cap_values[i] < 0) {
        fail_at("[widescreen.cull.aspect_cone] {} values must be non-negative", "queue_capacities");
      }
    }
    read_aspect_cone_triple(t, path, "queue_type_masks", a.queue_type_masks[0],
                            a.queue_type_masks[1], a.queue_type_masks[2]);
    // Checks the three queues in step, since index q ties together a count address, a capacity and
    // a type mask.
    for (int q = 0; q < 3; ++q) {
      if (a.queue_count_addrs[q] % 2 != 0) {
        fail_at("[widescreen.cull.aspect_cone] queue_count_addrs values must be halfword-aligned");
      }
      if (cap_values[q] < 1 || cap_values[q] > 32767) {
        fail_at("[widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]");
      }
      a.queue_capacities[q] = static_cast<uint32_t>(cap_values[q]);
      // The reserve must leave room for at least one entry: a reserve of 16 needs a capacity of 17
      // or more in each queue.
      if (!(a.queue_reserve < a.queue_capacities[q])) {
        fail_at("[widescreen.cull.aspect_cone] queue_reserve must be smaller than every queue capacity");
      }
      // Compares each mask with those before it, which covers each pair once. Masks 0x3, 0x4 and
      // 0x8 pass; 0x3 and 0x6 share bit 1 and fail, as a type would then belong to two queues.
      for (int p = 0; p < q; ++p) {
        if ((a.queue_type_masks[q] & a.queue_type_masks[p]) != 0) {
          fail_at("[widescreen.cull.aspect_cone] queue_type_masks must not overlap");
        }
      }
    }

    if (!has(t, "sites")) {
      fail_at("[widescreen.cull.aspect_cone] requires at least one [[...sites]] entry");
    }
    const toml::array& sites = toml::find(t, "sites").as_array();
    if (sites.empty()) fail_at("[widescreen.cull.aspect_cone] requires at least one [[...sites]] entry");
    std::set<uint32_t> seen;
    for (const value& e : sites) {
      WidescreenAspectConeSite s;
      s.address = hex(e, "address", "widescreen.cull.aspect_cone.sites.address");
      s.expected = hex(e, "expected", "widescreen.cull.aspect_cone.sites.expected");
      // Only the signed comparisons are accepted. The SLT mask also covers the shift field and the
      // whole function code, so SLTU (0x2B) does not match, in contrast to the keep and scale
      // tables.
      const bool is_slti = (s.expected >> 26) == 0x0A;
      const bool is_slt = (s.expected & 0xFC0007FFu) == 0x2Au;
      if (!is_slti && !is_slt) {
        fail_at("[[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT");
      }
      // The SLTI's own immediate is the default threshold; an SLT has none.
      int64_t threshold = is_slti ? int64_t(s.expected & 0xFFFFu) : 0;
      // An integer here overrides the default; a value of another type is passed over. For SLTI
      // word 0x28420200 the default is 0x200 = 512. An SLT starts from 0, which the range test
      // refuses, and so the key becomes mandatory for it. A negative SLTI immediate reads as a
      // large number, such as 65535, and is refused too.
      if (has(e, "cosine_threshold")) {
        const value& v = toml::find(e, "cosine_threshold");
        if (v.is_integer()) threshold = static_cast<int32_t>(static_cast<uint32_t>(v.as_integer()));
      }
      if (threshold < 1 || threshold > 1023) {
        fail_at("[[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is "
                "required for SLT)");
      }
      s.cosine_threshold = static_cast<uint32_t>(threshold);
      // Each register may be set per site and otherwise comes from the cone's own table, which has
      // been range-checked above.
      s.object_reg = read_aspect_cone_site_reg(e, path, "object_reg", a.object_reg);
      s.x_reg = read_aspect_cone_site_reg(e, path, "x_reg", a.x_reg);
      s.z_reg = read_aspect_cone_site_reg(e, path, "z_reg", a.z_reg);
      s.y_reg = read_aspect_cone_site_reg(e, path, "y_reg", a.y_reg);
      // The guard is on unless the file holds a real boolean saying otherwise; a value of another
      // type leaves it on.
      s.queue_guard = true;
      if (has(e, "queue_guard")) {
        const value& v = toml::find(e, "queue_guard");
        if (v.is_boolean()) s.queue_guard = v.as_boolean();
      }
      if (s.address % 4 != 0) fail_at("aspect-cone address 0x{:08X} is not instruction-aligned", s.address);
      if (!seen.insert(s.address & 0x1FFFFFFCu).second) {
        fail_at("duplicate aspect-cone address 0x{:08X}", s.address);
      }
      a.sites.push_back(s);
    }
  }

  // Reads the 2D background description. A site that is not given becomes 0, because
  // read_bg2d_hex() returns 0 for a missing key.
  void widescreen_bg2d(const value& t) {
    WidescreenBg2d& b = c.bg2d;
    b.count_site = read_bg2d_hex(t, "count_site");
    b.startcol_site = read_bg2d_hex(t, "startcol_site");
    b.startx_site = read_bg2d_hex(t, "startx_site");
    b.stream_left_site = read_bg2d_hex(t, "stream_left_site");
    b.stream_right_site = read_bg2d_hex(t, "stream_right_site");
    b.bufbase_site = read_bg2d_hex(t, "bufbase_site");
    b.cap_site = read_bg2d_hex(t, "cap_site");
    // These four addresses keep their starting values when absent. The extra has() test is needed
    // for that: calling read_bg2d_hex() directly would overwrite them with 0.
    if (has(t, "layer_base")) b.layer_base = read_bg2d_hex(t, "layer_base");
    if (has(t, "ring_base")) b.ring_base = read_bg2d_hex(t, "ring_base");
    if (has(t, "map_size_addr")) b.map_size_addr = read_bg2d_hex(t, "map_size_addr");
    if (has(t, "layer_stride_addr")) b.layer_stride_addr = read_bg2d_hex(t, "layer_stride_addr");
    // The current value is passed in as the default, so an absent key writes the same number back.
    b.ring_cols = read_bg2d_count(t, "ring_cols", b.ring_cols);
    b.layer_count = read_bg2d_count(t, "layer_count", b.layer_count);
    b.layer_struct_stride = read_bg2d_count(t, "layer_struct_stride", b.layer_struct_stride);
    b.packet_cap = read_bg2d_count(t, "packet_cap", b.packet_cap);
    // A power of two has a single bit set, so removing the bits below it leaves nothing: 32 & 31 =
    // 0, while 48 & 47 = 32 is refused. Zero would also pass this test, but read_bg2d_count() does
    // not accept it from the file.
    if ((b.ring_cols & (b.ring_cols - 1)) != 0) fail("widescreen.bg2d.ring_cols must be a power of two");
    b.init_func = read_bg2d_hex(t, "init_func");
  }

  // Reads the list of register clamps for draw distance. Each entry names an instruction, one
  // register it reads and the upper value for that register.
  void draw_distance() {
    if (!has(doc, "draw_distance")) return;
    const value& dd = toml::find(doc, "draw_distance");
    if (!has(dd, "clamp")) return;
    std::set<uint32_t> seen;
    for (const value& e : toml::find(dd, "clamp").as_array()) {
      DrawDistanceClamp k;
      k.address = hex(e, "address", "draw_distance.clamp.address");
      k.expected = hex(e, "expected", "draw_distance.clamp.expected");
      // Both numbers are taken at 64 bits so that the limits below judge what was written: a max
      // of 4294967295 is refused and does not turn into -1.
      const int64_t reg = int64(e, "reg");
      const int64_t max = int64(e, "max");
      if (k.address % 4 != 0) fail_at("draw-distance clamp address 0x{:08X} is not instruction-aligned", k.address);
      if (!seen.insert(k.address & 0x1FFFFFFCu).second) {
        fail_at("duplicate draw-distance clamp address 0x{:08X}", k.address);
      }
      // Register 0 is left out because $zero is hardwired and cannot hold a clamped value.
      if (reg < 1 || reg > 31) fail_at("draw-distance clamp at 0x{:08X}: reg must be 1..31", k.address);
      if (max < INT32_MIN || max > INT32_MAX) {
        fail_at("draw-distance clamp at 0x{:08X}: max is not a signed 32-bit value", k.address);
      }
      k.reg = static_cast<uint32_t>(reg);
      k.max = static_cast<int32_t>(max);
      // Needs k.reg already range-checked and stored, as the helper looks for that register in the
      // expected word.
      if (!draw_distance_clamp_reads(k.expected, k.reg)) {
        fail_at("draw-distance clamp at 0x{:08X}: expected 0x{:08X} must be an ALU instruction that "
                "reads reg {}",
                k.address, k.expected, k.reg);
      }
      c.draw_distance_clamps.push_back(k);
    }
  }
};

}  // namespace

// The helpers from here on sit outside the anonymous namespace, and Loader calls them above their
// definitions, so their signatures must stay in step with the earlier declarations. This one
// appends and does nothing for a missing key; the key doubles as the end of the error label.
void read_cull_site_list(const toml::value& cull, const std::string& key,
                         std::vector<uint32_t>& out) {
  if (!cull.contains(key)) return;
  append_hex_list(cull, key, fmt::format("widescreen.cull.{}", key), out);
}

uint32_t read_aspect_cone_site_reg(const toml::value& site, const std::string& path,
                                   const std::string& key, uint32_t default_reg) {
  uint32_t reg = default_reg;
  if (site.contains(key)) reg = static_cast<uint32_t>(int32(site, key));
  // A single upper bound is enough: a negative index such as -1 has become 0xFFFFFFFF by the cast
  // and fails as well.
  if (reg > 31) {
    fail(fmt::format("{}: [[widescreen.cull.aspect_cone.sites]] {} must be in [0, 31]", path, key));
  }
  return reg;
}

// Reads a required array of three hex strings into separate outputs, in file order. The size is
// tested before an element is touched, so a short array never leads to an out-of-range index.
void read_aspect_cone_triple(const toml::value& cone, const std::string& path,
                             const std::string& key, uint32_t& a, uint32_t& b, uint32_t& c) {
  const toml::array& arr = toml::find(cone, key).as_array();
  if (arr.size() != 3) {
    fail(fmt::format("{}: [widescreen.cull.aspect_cone] {} must contain exactly three values", path,
                     key));
  }
  const std::string label = fmt::format("widescreen.cull.aspect_cone.{}", key);
  a = hex_value(arr[0], label);
  b = hex_value(arr[1], label);
  c = hex_value(arr[2], label);
}

// Returns the default unchecked when the key is absent. A given value must lie in 1 to 4294967295;
// it is read at 64 bits, so 4294967296 is refused and does not wrap to 0.
uint32_t read_bg2d_count(const toml::value& bg2d, const std::string& key, uint32_t default_value) {
  if (!bg2d.contains(key)) return default_value;
  const int64_t v = int64(bg2d, key);
  if (v < 1 || v > int64_t(0xFFFFFFFF)) {
    fail(fmt::format("widescreen.bg2d.{} must be a positive 32-bit integer", key));
  }
  return static_cast<uint32_t>(v);
}

// Zero doubles as the answer for a missing key, so a caller that has another default to protect
// must test for the key first.
uint32_t read_bg2d_hex(const toml::value& bg2d, const std::string& key) {
  if (!bg2d.contains(key)) return 0;
  return hex(bg2d, key, fmt::format("widescreen.bg2d.{}", key));
}

// Returns a complete config or throws: the config is a local object, so a failure part way leaves
// the caller with nothing half filled. Only syntax errors are reworded here; type and missing-key
// errors from the TOML reader pass through as they are.
GameConfig load_game_config(const fs::path& given) {
  // A path with a root directory is kept as given, and another is made absolute against the
  // current directory. The absolute form is what goes into error messages and into the search for
  // the project root.
  const fs::path config_path = given.has_root_directory() ? given : fs::absolute(given);
  const std::string path = config_path.string();
  std::error_code ec;
  // The error_code overload does not throw, so a path whose status cannot be read is reported as
  // not found.
  if (!fs::exists(config_path, ec)) {
    fail(fmt::format("game config not found: {}", path));
  }
  const fs::path root = find_project_root(config_path);

  GameConfig c;
  {
    // Declared outside the try block because the Loader holds a reference to it for the rest of
    // this scope. The parsed document is released at the closing brace, before the config is
    // returned.
    value doc;
    try {
      doc = parse_toml_file(path);
    } catch (const toml::syntax_error& e) {
      fail(fmt::format("TOML syntax error in {}: {}", path, e.what()));
    }
    c.config_path = config_path;
    c.project_root = root;
    Loader l{path, root, doc, c, {}};
    // Besides the dependencies between game() and the two recompiler steps, the sequence settles
    // which error is reported when a file has several, since the first one ends the load.
    l.game();
    l.netplay();
    l.recompiler_first();
    l.video_offer_vulkan();
    l.recompiler_second();
    l.load_accel();
    l.widescreen();
    c.runtime = parse_runtime_block(doc, root);
    l.draw_distance();
  }
  return c;
}

}  // namespace VelkarionV4
