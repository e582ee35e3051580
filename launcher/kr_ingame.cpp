// The in-game pause menu's state and input: opening (settings, font and
// background from the player's disc, once per process), the page lists,
// navigation, applying an option to the running game and to "launcher.ini",
// key rebinding, the pad's auto-repeat and touch.
#include "launcher/kr_ingame.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "host/host_api.h"
#include "host/keybinds.h"
#include "host/sdl/sdl_adapter.h"
#include "host/touch_pad.h"
#include "host/window_setup.h"
#include "state/savestate.h"
#include "launcher/kr_hd.h"
#include "launcher/kr_options.h"
#include "launcher/kr_settings.h"

namespace kr {

int wide_numerator(const std::string& aspect) {
  if (aspect == "21:9") return 21;
  return 16;
}

namespace ingame {

Menu m;

Ctx& context() { return m.ctx; }

// Row r of the keys page stands for kRebind[r - 1], so row 13 rebinds button 14. The order here is
// the order on screen, and activate's limit of 14 rows must follow the length of this table.
const int32_t kRebind[14] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15};

// The lambdas adapt argument types and check ranges before the runtime is called: a filter of 4 or
// more becomes 0, and key-binding calls with a player outside 1 to 5 or a button above 23 are
// dropped or read as 0.
Host runtime_host() {
  Host h;
  h.osd = [](const char* t, int ms) { psx_host_osd(t, ms); };
  h.p1_buttons = [] { return psx_host_p1_buttons(); };
  h.save_state = [](int s) { return psx_host_save_state(s); };
  h.load_state = [](int s) { return psx_host_load_state(s); };
  h.quit = [] { psx_host_quit(); };
  h.get_volume = [] { return psx_host_get_volume(); };
  h.get_fullscreen = [] { return int(psx_host_get_fullscreen()); };
  h.set_hd_pack = [](const char* f) { psx_host_set_hd_pack(f); };
  h.set_texture_filter = [](unsigned f) { psx_host_set_texture_filter(f >= 4 ? 0 : int(f)); };
  h.set_display_aspect = [](int n, int d) { psx_host_set_display_aspect(n, d); };
  h.set_fullscreen = [](int mode) { return int(psx_host_set_fullscreen(mode)); };
  h.set_perspective = [](int on) { psx_host_set_perspective(on); };
  h.set_geometry = [](int on) { psx_host_set_geometry(on); };
  h.set_crt = [](int on, float mask, float bloom) { psx_host_set_crt(on, mask, bloom); };
  h.set_scanlines = [](int on, float s) { psx_host_set_scanlines(on, s); };
  h.set_screen_kind = [](int kind) { psx_host_set_screen_kind(kind); };
  h.set_volume = [](int v) { psx_host_set_volume(v); };
  h.haptic = [](int kind) { psx_android_haptic(kind); };
  h.button_name = [](unsigned b) { return psx_keybinds_button_name(b >= 24 ? 24 : int(b)); };
  h.get_button = [](unsigned p, unsigned b) {
    return (p < 1 || p > 5 || b > 23) ? 0 : psx_keybinds_get_button(int(p), int(b));
  };
  h.set_button = [](unsigned p, unsigned b, int sc) {
    if (p >= 1 && p <= 5 && b <= 23) psx_keybinds_set_button(int(p), int(b), sc);
  };
  h.set_button_alt = [](unsigned p, unsigned b, int sc) {
    if (p >= 1 && p <= 5 && b <= 23) psx_keybinds_set_button_alt(int(p), int(b), sc);
  };
  h.reset_player = [](unsigned p) {
    if (p >= 1 && p <= 5) psx_keybinds_reset_player(int(p));
  };
  h.save_keybinds = [] { return psx_keybinds_save(); };
  h.window_size = [](int* w, int* h) { psx_host_window_size(w, h); };
  h.ticks = [] { return sdl::GetTicks(); };
  h.slot_scope = [](SaveSlotScope* out) { return savestate_slot_scope(out); };
  h.touch_enabled = [] { return touch_pad_enabled(); };
  h.set_touch = [](bool show, int size, int alpha, bool middle) { touch_pad_configure(show, size, alpha, middle); };
  return h;
}

// The record is built at the first call and returned by reference, so a slot replaced by the
// caller stays replaced for all later calls.
Host& host() {
  static Host h = runtime_host();
  return h;
}

// The entries are matched by position, so their order must follow the fields of PsxGameMenuHooks.
const PsxGameMenuHooks kHooks = {
    hook_open, hook_is_open, hook_key, hook_tick, hook_image, hook_touch, hook_leave_game, nullptr,
};

namespace {

constexpr uint32_t kKeyX = 0x78;  // 'x'
constexpr uint32_t kScancodeTab = 43;
constexpr uint32_t kScancodeF1 = 58;
constexpr uint32_t kScancodeF12 = 69;
// Bits 11 to 14, the four directions that hook_tick tests one by one; only these auto-repeat.
constexpr uint32_t kDpadBits = 0x7800;

const char* const kUnavailable = "Menu unavailable: disc art not found";
const char* const kEnglish = "SCES-04471";

// The release the game runs, as the launcher hands it over; English when
// the variable names no release.
std::string game_release() {
  const char* v = std::getenv("PSX_KR_RELEASE");
  if (v != nullptr)
    for (const Release& r : kReleases)
      if (std::string(v) == r.id) return r.id;
  return kEnglish;
}

// An empty PSX_KR_HOME counts as unset. The next choice is SDL's base path, and the working
// directory is the last resort.
fs::path menu_home() {
  const char* v = std::getenv("PSX_KR_HOME");
  if (v != nullptr && *v != '\0') return v;
  const char* base = sdl::GetBasePath();
  if (base != nullptr) return base;
  std::error_code ec;
  return fs::current_path(ec);
}

// The one-time loading: settings, font and background. False when the
// menu cannot be shown in this process.
bool load_once() {
  const fs::path home = menu_home();
  m.ctx.home = home;
  m.ctx.store.path = home / "launcher.ini";
  m.ctx.store.load();
  // The game's own release; the slots the menu lists and saves into are the
  // running game's own.
  use_release(m.ctx, game_release());
  import_settings(m.ctx.store, m.ctx.dir / "settings.toml");
  // With no slot_scope the context's running_slots stays as it was. The lambda looks the slot up
  // through host() at each call instead of keeping a copy of the pointer.
  if (host().slot_scope != nullptr) {
    m.ctx.running_slots = [](SaveSlotScope* out) { return host().slot_scope(out); };
  }
  // The font is taken from the SCES-04473 disc when one is found, else from the running release's
  // own disc. font_release must name the same disc as font_disc, because build_font is given both
  // the strip and the release.
  const fs::path g = find_disc(m.ctx, "SCES-04473");
  const fs::path font_disc = g.empty() ? m.ctx.disc : g;
  const std::string font_release = g.empty() ? m.ctx.release : "SCES-04473";
  std::string err;
  bool ok = false;
  Disc second;
  if (!font_disc.empty()) {
    Disc first;
    Bytes strip;
    // The chain stops at the first failure. It needs the font and also the running release's disc,
    // which stays open in second for the background picture; without either the menu is refused.
    ok = first.open(font_disc, &err) && first.read("STP/STP1.", strip) && build_font(strip, m.font, &err, font_release) &&
         !m.ctx.disc.empty() && second.open(m.ctx.disc, &err);
  }
  if (!ok) {
    std::fprintf(stderr, "korvalen menu: no disc art (%s)\n", err.c_str());
    return false;
  }
  std::fprintf(stderr, "korvalen menu: %s, HD pack %s\n", home.string().c_str(),
               pack_complete(pack_base(m.ctx)) ? "found" : "not found");
  Bytes pic;
  // The background is optional: when the file is missing or decodes to no picture, m.plaster stays
  // empty and loading still succeeds.
  if (second.read("TI/T03.0", pic)) {
    std::vector<Image> pictures = decode_fullscreen(pic);
    if (!pictures.empty()) m.plaster = std::move(pictures.front());
  }
  return true;
}

// Page and row are left alone, since hook_open sets them again. Ending a pending rebind here keeps
// the next opening from taking its first key as a binding.
void close_menu() {
  m.open = false;
  m.in_options = false;
  m.quit_armed = false;
  m.hd_note = false;
  m.rebind = -1;
}

void to_pause_page() {
  m.in_options = false;
  m.page = 0;
  // Row 4 is act.options in the pause list, so the player returns to the row that led into the
  // options.
  m.row = 4;
  m.hd_note = false;
  m.rebind = -1;
}

MPage current_page() {
  std::vector<MPage> p = menu_pages();
  const int32_t n = int32_t(p.size());
  // The second modulo brings a negative page into range: with 6 pages, -1 gives -1 + 6 = 5. It
  // also covers a page number left over from a longer list; n is at least 1 in both page sets.
  const int32_t i = ((m.page % n) + n) % n;
  return std::move(p[size_t(i)]);
}

// Applies the stored value of key to the running game.
void apply(const std::string& key) {
  const Store& s = m.ctx.store;
  const std::string v = s.get(key);
  Host& h = host();
  // The three HD options together choose one folder, so a change to any of them asks pack_for
  // again. An empty path is passed on as "", meaning no pack.
  if (key == "hero_style" || key == "hd_levels" || key == "hd_hud") {
    if (key == "hd_levels") m.hd_note = v == "true";
    const fs::path p = pack_for(m.ctx);
    h.set_hd_pack(p.empty() ? "" : p.string().c_str());
  } else if (key == "texture_filtering") {
    h.set_texture_filter(v == "bilinear" ? 1 : v == "xbr" ? 3 : 0);
  } else if (key == "aspect_ratio") {
    // The wide formats share the denominator 9, so "21:9" is sent as 21 over 9 and any other value
    // except "4:3" as 16 over 9.
    if (v == "4:3") h.set_display_aspect(4, 3);
    else h.set_display_aspect(wide_numerator(v), 9);
  } else if (key == "fullscreen") {
    h.set_fullscreen(v != "0" ? 1 : 0);
  } else if (key == "perspective_texturing") {
    h.set_perspective(s.b(key));
  } else if (key == "geometry_correction") {
    h.set_geometry(s.b(key));
  } else if (key == "crt_sim" || key == "crt_mask" || key == "crt_bloom" || key == "scanlines" ||
             key == "scanline_strength") {
    // The five values are sent together whichever one changed, because each host call takes
    // several of them. Scanlines are also on whenever crt_sim is, even if their own option is off.
    h.set_crt(s.b("crt_sim"), num("crt_mask", 0.5f), num("crt_bloom", 0.35f));
    h.set_scanlines(s.b("scanlines") || s.b("crt_sim"), num("scanline_strength", 0.35f));
  } else if (key == "crt_filter") {
    h.set_screen_kind(v == "crt" ? 1 : v == "composite" ? 2 : v == "trinitron" ? 3 : 0);
  } else if (key == "volume") {
    h.set_volume(int(std::strtol(v.c_str(), nullptr, 10)));
  } else if (key == "touch_show" || key == "touch_size" || key == "touch_alpha" || key == "touch_pos") {
    if (h.set_touch != nullptr) {
      h.set_touch(s.b("touch_show"), int(std::strtol(s.get("touch_size").c_str(), nullptr, 10)),
                  int(std::strtol(s.get("touch_alpha").c_str(), nullptr, 10)), s.get("touch_pos") == "mid");
    }
  }
}

// The slot a new save goes to: the lowest free one, else the oldest.
int save_slot(const std::vector<State>& states) {
  // The last entry is the oldest because the list runs from newest to oldest, an order act.load
  // relies on too. Below 12 states the search always ends: with slots 0, 1 and 3 taken it returns
  // 2, and 11 is the highest it can reach.
  if (states.size() >= 12) return states.back().slot;
  for (int slot = 0;; ++slot) {
    bool used = false;
    for (const State& s : states)
      if (s.slot == slot) used = true;
    if (!used) return slot;
  }
}

// Runs the action of a row without choices. The row must belong to a list the caller holds, as
// step's does, because the actions change the state that menu_pages builds from.
void activate(const MRow& r) {
  Host& h = host();
  const std::string& key = r.key;
  if (key == "act.resume") {
    close_menu();
  } else if (key == "act.options") {
    m.in_options = true;
    m.page = 0;
    m.row = 1;
    m.dirty = true;
    m.quit_armed = false;
  } else if (key == "act.save") {
    // The slot is chosen before the menu closes and the state is written.
    const int slot = save_slot(list_states(m.ctx));
    close_menu();
    if (h.save_state(slot) != 0) h.osd(T("ingame.saved").c_str(), 1500);
  } else if (key == "act.load") {
    // The newest state the game can load; damaged files are passed over.
    const std::vector<State> s = list_states(m.ctx);
    const auto it = std::find_if(s.begin(), s.end(), [](const State& st) { return !st.damaged; });
    // The menu stays open when nothing can be loaded, so the player can pick another row.
    if (it == s.end()) {
      h.osd(T("ingame.nothing").c_str(), 1500);
      return;
    }
    close_menu();
    h.load_state(it->slot);
  } else if (key == "act.kb_reset") {
    h.reset_player(1);
    h.save_keybinds();
    m.dirty = true;
  } else if (key.rfind("kb.", 0) == 0) {
    // The button comes from the row number, not from the key's name. The next key goes to hook_key
    // as the new binding, and a pad press cancels the wait in hook_tick.
    if (m.row >= 1 && m.row <= 14) m.rebind = kRebind[m.row - 1];
    m.dirty = true;
  } else if (key == "act.quit") {
    // Quitting takes two activations: the first only arms it, and any navigation other than Ok
    // disarms it again.
    if (m.quit_armed) {
      hook_leave_game();
    } else {
      m.quit_armed = true;
      m.dirty = true;
    }
  }
}

}  // namespace

std::vector<MPage> menu_pages() {
  if (!m.in_options)
    return {{"pause", {{"act.resume", {}}, {"act.save", {}}, {"act.load", {}}, {"act.options", {}}, {"act.quit", {}}}}};
  MPage gfx{"gfx", {}};
  // The HD rows appear only with a usable pack, so the row numbers of this page depend on what is
  // on disk at the moment of the call.
  if (pack_complete(pack_base(m.ctx)))
    for (const char* k : {"hero_style", "hd_levels", "hd_hud"}) gfx.rows.push_back(row_for(k));
  gfx.rows.push_back(row_for("texture_filtering"));
  gfx.rows.push_back(row_for("aspect_ratio"));
  gfx.rows.push_back({"fullscreen", {{"0", "window"}, {"1", "full"}}});
  gfx.rows.push_back(row_for("perspective_texturing"));
  gfx.rows.push_back(row_for("geometry_correction"));
  MPage filter{"filter", {}};
  for (const char* k : {"crt_sim", "crt_mask", "crt_bloom", "scanlines", "scanline_strength", "crt_filter"})
    filter.rows.push_back(row_for(k));
  MPage sound{"sound", {{"volume", {}}}};
  for (int v = 0; v <= 100; v += 10) sound.rows[0].choices.emplace_back(std::to_string(v), "=" + std::to_string(v) + " %");
  MPage keys{"keys", {}};
  // Fourteen binding rows come first, which puts act.kb_reset at row 15, outside the range
  // activate accepts for a rebind.
  for (int32_t b : kRebind) keys.rows.push_back({std::string("kb.") + host().button_name(unsigned(b)), {}});
  keys.rows.push_back({"act.kb_reset", {}});
  std::vector<MPage> out;
  out.push_back(std::move(gfx));
  out.push_back(std::move(filter));
  out.push_back(std::move(sound));
  // The touch gamepad's page, only in a run that has the touch gamepad:
  // its buttons, their size, opacity (70 is full) and height.
  if (host().touch_enabled != nullptr && host().touch_enabled()) {
    MPage touch{"touch", {{"touch_show", kOnOff}, {"touch_size", {}}, {"touch_alpha", {}}, {"touch_pos", {}}}};
    for (int v = 50; v <= 200; v += 25)
      touch.rows[1].choices.emplace_back(std::to_string(v), "=" + std::to_string(v) + " %");
    // The stored number is the alpha itself, while the label shows it relative to 70: 14 reads 20
    // %, 35 reads 50 % and 140 reads 200 %.
    for (int v : {14, 35, 70, 105, 140})
      touch.rows[2].choices.emplace_back(std::to_string(v), "=" + std::to_string(v * 100 / 70) + " %");
    touch.rows[3].choices = {{"low", "touch_low"}, {"mid", "touch_mid"}};
    out.push_back(std::move(touch));
  }
  out.push_back(std::move(keys));
  // This page has no rows, so only its title row 0 can be selected, and nav and step must cope
  // with a count of 0.
  out.push_back({"hotkeys", {}});
  return out;
}

// Takes the choices from the launcher's own option pages, so both menus offer the same values; a
// key not listed there becomes an on/off row.
MRow row_for(const std::string& key) {
  for (const Page& p : pages())
    for (const Row& r : p.second)
      if (r.key == key) return {r.key, r.choices};
  return {key, kOnOff};
}

// Fullscreen is read from the host, not from the store, so the row shows the window's actual mode.
// Volume asks the host only while no value is stored.
std::string value_of(const std::string& key) {
  if (key == "volume") {
    const std::string v = m.ctx.store.get("volume");
    return v.empty() ? std::to_string(host().get_volume()) : v;
  }
  if (key == "fullscreen") return host().get_fullscreen() != 0 ? "1" : "0";
  return m.ctx.store.get(key);
}

std::string label_of(const MRow& row) {
  if (row.choices.empty()) return "";
  const size_t i = choice_index(value_of(row.key), row.choices);
  return label_text(row.choices[i].second, [](const std::string& k) { return T(k); });
}

// The default d applies only to an empty value; text that is no number reads as 0.
float num(const std::string& key, float d) {
  const std::string v = m.ctx.store.get(key);
  return v.empty() ? d : float(std::strtod(v.c_str(), nullptr));
}

// c is -1 for the previous choice, 1 for the next and 0 for Ok. On the title row it turns the
// page, on an option row it changes the value, and on an action row only 0 has an effect.
void step(int c) {
  if (m.row == 0) {
    const int32_t n = int32_t(menu_pages().size());
    m.page = ((m.page + c + n) % n + n) % n;
    m.dirty = true;
    m.quit_armed = false;
    return;
  }
  const MPage page = current_page();
  // The row may not exist on the page just built, for example after the list became shorter.
  if (m.row < 0 || m.row > int32_t(page.rows.size())) return;
  const MRow& r = page.rows[size_t(m.row - 1)];
  if (!r.choices.empty()) {
    const size_t n = r.choices.size();
    const size_t i = choice_index(value_of(r.key), r.choices);
    // Ok counts as one step forward. Adding n before the cast keeps the sum from going negative:
    // with 3 choices at index 0, c = -1 gives 2 % 3 = 2, and c = 0 gives (3 + 1) % 3 = 1.
    const size_t next = (i + size_t(c + int(n)) + (c == 0 ? 1 : 0)) % n;
    // The value must be in the store before apply runs, because apply and pack_for read it from
    // there.
    m.ctx.store.values[r.key] = r.choices[next].first;
    m.ctx.store.held.insert(r.key);
    m.ctx.store.save();
    apply(r.key);
    m.flash_row = m.row;
    m.flash_until = host().ticks() + 350;
    m.dirty = true;
    return;
  }
  if (c != 0) return;
  activate(r);
}

void nav(Key k) {
  const int32_t n = int32_t(current_page().rows.size());
  // The options can select the title row to turn pages; the pause page starts at row 1, so its
  // five rows wrap from 1 to 5 and back.
  const int32_t min = m.in_options ? 0 : 1;
  // Ok returns before quit_armed is cleared, otherwise the second Ok on act.quit would never find
  // it armed.
  if (k == Key::Ok) {
    step(m.row == 0 ? 1 : 0);
    m.dirty = true;
    return;
  }
  m.quit_armed = false;
  switch (k) {
    case Key::Up:
      m.row = m.row > min ? m.row - 1 : n;
      break;
    case Key::Down:
      m.row = m.row < n ? m.row + 1 : min;
      break;
    case Key::Left:
      if (m.row > 0 || m.in_options) step(-1);
      break;
    case Key::Right:
      if (m.row > 0 || m.in_options) step(1);
      break;
    case Key::Back:
      if (m.in_options) to_pause_page();
      else close_menu();
      break;
    default:
      break;
  }
  m.dirty = true;
}

void hook_open() {
  if (m.loaded) {
    if (m.art_failed) {
      host().osd(kUnavailable, 2500);
      return;
    }
  } else {
    // Set before the attempt, so a failed load is not tried again in this process; later openings
    // only show the message.
    m.loaded = true;
    if (!load_once()) {
      m.art_failed = true;
      host().osd(kUnavailable, 2500);
      return;
    }
  }
  // Read again at each opening, so changes made to the settings file since the last one are picked
  // up.
  m.ctx.store.load();
  m.open = true;
  m.in_options = false;
  m.page = 0;
  m.row = 1;
  m.quit_armed = false;
  // Buttons already down at opening are taken as known, so a held Ok or Back button does not act
  // on the first tick.
  m.prev_buttons = host().p1_buttons();
  m.dirty = true;
}

int hook_is_open() { return m.open ? 1 : 0; }

void hook_key(uint32_t key, uint32_t scancode, uint16_t, int repeat) {
  // While a binding is awaited, every key is consumed here. Auto-repeat is ignored, so the key
  // that started the wait is not bound merely by being held.
  if (m.rebind >= 0) {
    if (repeat != 0) return;
    // Escape, Tab, F1 to F12 and a key without a scancode cannot be bound; pressing one ends the
    // wait and leaves the old binding.
    if (scancode != 0 && key != sdl::KEY_ESCAPE && scancode != kScancodeTab &&
        !(scancode >= kScancodeF1 && scancode <= kScancodeF12)) {
      Host& h = host();
      h.set_button(1, unsigned(m.rebind), int(scancode));
      // A d-pad direction bound to a key no longer also moves the left stick
      // from its old key.
      if (m.rebind <= 3) {
        h.set_button(1, unsigned(m.rebind + 16), 0);
        h.set_button_alt(1, unsigned(m.rebind + 16), 0);
      }
      h.save_keybinds();
    }
    m.rebind = -1;
    m.dirty = true;
    return;
  }
  // The arrows are tested before the repeat check, so holding one keeps moving, while Ok and Back
  // act once per press.
  if (key == sdl::KEY_RIGHT) nav(Key::Right);
  else if (key == sdl::KEY_LEFT) nav(Key::Left);
  else if (key == sdl::KEY_DOWN) nav(Key::Down);
  else if (key == sdl::KEY_UP) nav(Key::Up);
  else if (repeat != 0) return;
  else if (key == sdl::KEY_KP_ENTER || key == sdl::KEY_RETURN || key == sdl::KEY_SPACE || key == kKeyX) nav(Key::Ok);
  else if (key == sdl::KEY_BACKSPACE || key == sdl::KEY_ESCAPE || key == sdl::KEY_AC_BACK) nav(Key::Back);
}

void hook_tick(uint32_t now) {
  if (m.flash_row >= 0) {
    // Also set on the tick that ends the flash, so the picture is drawn once more without it.
    m.dirty = true;
    if (host().ticks() >= m.flash_until) m.flash_row = -1;
  }
  const uint32_t b = host().p1_buttons();
  const uint32_t pressed = b & ~m.prev_buttons;
  uint32_t act = pressed;
  if (b & kDpadBits) {
    // A new direction acts at once and repeats after 350 ms, then every 110 ms: pressed at 1000,
    // it acts again at the first ticks from 1350 and about 1460. The 64-bit sum cannot wrap when
    // now is near its limit.
    if (pressed & kDpadBits) {
      m.repeat_at = uint64_t(now) + 350;
    } else if (now >= m.repeat_at) {
      act = pressed | (b & kDpadBits);
      m.repeat_at = uint64_t(now) + 110;
    }
  }
  // Updated before the rebind check returns, so the press that started or cancelled a rebind is
  // not seen as new on the next tick.
  m.prev_buttons = b;
  if (m.rebind >= 0) {
    if (pressed != 0) {
      m.rebind = -1;
      m.dirty = true;
    }
    return;
  }
  if (act & (1u << 11)) nav(Key::Up);
  if (act & (1u << 12)) nav(Key::Down);
  if (act & (1u << 13)) nav(Key::Left);
  if (act & (1u << 14)) nav(Key::Right);
  if (pressed & 1u) nav(Key::Ok);
  if (pressed & ((1u << 1) | (1u << 3) | (1u << 6))) nav(Key::Back);
}

void hook_touch(float x, float y, int phase) {
  if (!m.open || m.canvas.k <= 0) return;
  const Canvas& c = m.canvas;
  // x and y are fractions of the canvas and become menu units. With w = 1920, ox = 320 and k = 4,
  // x = 0.5 gives (960 - 320) / 4 = 160, the middle of the 320-unit area.
  const float ux = (x * float(c.w) - float(c.ox)) / float(c.k);
  const float uy = (y * float(c.h) - float(c.oy)) / float(c.k);
  // t is the target: -1 for none, 0 for the title, 1 and up for rows, 1000 for the back area. d is
  // what step will receive, so it stays 0 for action rows.
  int32_t t = -1, d = 0;
  const MPage page = current_page();
  if (m.in_options && ux >= 100 && ux < 220 && uy >= 210 && uy < 236) {
    t = 1000;
  } else if (uy >= 0 && uy < 26) {
    if (m.in_options) {
      t = 0;
      d = ux >= 160 ? 1 : -1;
    }
  } else if (page.name == "keys") {
    // The keys page lists its rows from y 28 at a pitch of 11.6 units; each
    // row's band runs to the next row's top.
    for (size_t j = 0; j < page.rows.size(); ++j) {
      const float top = 28.0f + 11.6f * float(j);
      if (uy >= top && uy < top + 11.6f) {
        t = int32_t(j) + 1;
        break;
      }
    }
  } else {
    for (size_t j = 0; j < page.rows.size(); ++j) {
      const MRow& r = page.rows[j];
      const float jf = float(j);
      if (r.choices.empty()) {
        // Action rows are 26 units high at a pitch of 30, so a touch in the 4-unit gap hits
        // nothing. Option rows below have a pitch of 21 and no gap.
        if (uy >= 36 + 30 * jf && uy < 62 + 30 * jf) {
          t = int32_t(j) + 1;
          break;
        }
      } else if (uy >= 36 + 21 * jf && uy < 57 + 21 * jf) {
        t = int32_t(j) + 1;
        const float w = text_width(label_of(r), 0.85f);
        // Only a 20-unit strip beside the value steps back: for a label 50 units wide it spans 222
        // to 242. The rest of the row steps forward.
        d = (ux >= 272 - w && ux < 292 - w) ? -1 : 1;
        break;
      }
    }
  }
  Host& h = host();
  if (phase == 0) {
    m.touch_row = t;
    m.touch_dir = d;
    if (t >= 0) {
      if (t != 1000) m.row = t;
      h.haptic(0);
    }
  } else if (phase == 1) {
    // Sliding off the target cancels the touch for good; sliding back does not revive it, because
    // touch_row is already -1.
    if (m.touch_row >= 0 && (t != m.touch_row || d != m.touch_dir)) m.touch_row = -1;
  } else if (phase == 2) {
    if (m.touch_row >= 0 && t == m.touch_row && d == m.touch_dir) {
      h.haptic(1);
      if (t == 1000) {
        to_pause_page();
      } else {
        // Set again because the pad or keyboard may have moved the selection since the finger came
        // down, and step acts on m.row.
        m.row = t;
        step(d);
      }
    }
    m.touch_row = -1;
  }
  m.dirty = true;
}

void hook_leave_game() {
  // Before the first opening the store has neither a path nor contents, so there is nothing to
  // save.
  if (m.loaded) m.ctx.store.save();
  host().quit();
}

}  // namespace ingame
}  // namespace kr
