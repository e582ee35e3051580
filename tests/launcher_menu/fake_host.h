// A recording fake of the host for the in-game menu: every call the menu
// makes is logged as a line, and what the host answers is scripted.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "launcher/kr_ingame.h"
#include "tests/support/disc_builder.h"

namespace fake_host {

// Stands in for the host while the menu code runs under test. install() resets the shared Script
// and the menu state, then fills a Host with lambdas that capture nothing and reach that Script
// through script(). Getters answer from its fields, while actions append a formatted line that a
// test collects with take(). A test calls install() first, then usually loaded_menu(), and may
// change Script fields between menu calls because they are read at call time.
struct Script {
  std::vector<std::string> log;
  uint32_t buttons = 0;
  int volume = 70;
  int fullscreen = 0;
  uint64_t ticks = 1000;
  int save_result = 1;
  int load_result = 1;
  int window_w = 1920, window_h = 1080;
  int keys[24] = {};  // player 1's primary bindings
  int alt[24] = {};
};

inline Script& script() {
  static Script s;
  return s;
}

// Declared apart from its definition because GCC rejects the attribute on a definition; it checks
// arguments against the format.
inline void log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline void log(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  // Cuts a line at 511 characters, so a very long path would be logged shortened.
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  script().log.push_back(buf);
}

// The order is the button numbering that keys and alt share: 4 is "cross", 14 is "start".
inline const char* button_name(unsigned b) {
  static const char* const names[24] = {"up",     "down",    "left",    "right",    "cross",   "circle",
                                        "square", "triangle", "l1",     "r1",       "l2",      "r2",
                                        "l3",     "r3",      "start",   "select",   "ls_up",   "ls_down",
                                        "ls_left", "ls_right", "rs_up", "rs_down",  "rs_left", "rs_right"};
  return b < 24 ? names[b] : "?";
}

// Installs the fake and a fresh menu state.
inline void install() {
  script() = Script{};
  kr::ingame::m = kr::ingame::Menu{};
  kr::ingame::Host h;
  h.osd = [](const char* t, int ms) { log("osd %s %d", t, ms); };
  h.p1_buttons = [] { return script().buttons; };
  h.save_state = [](int s) {
    // Logged before the answer, so a refused save (save_result 0) still leaves its "save 7" line.
    log("save %d", s);
    return script().save_result;
  };
  h.load_state = [](int s) {
    log("load %d", s);
    return script().load_result;
  };
  h.quit = [] { log("quit"); };
  h.get_volume = [] { return script().volume; };
  h.get_fullscreen = [] { return script().fullscreen; };
  h.set_hd_pack = [](const char* f) { log("hd_pack '%s'", f); };
  h.set_texture_filter = [](unsigned f) { log("texture_filter %u", f); };
  h.set_display_aspect = [](int n, int d) { log("aspect %d:%d", n, d); };
  h.set_fullscreen = [](int mode) {
    log("fullscreen %d", mode);
    // Kept so that get_fullscreen reports the new mode and a second toggle goes from 1 back to 0.
    // set_volume only logs; the scripted volume stays as it was.
    script().fullscreen = mode;
    return 0;
  };
  h.set_perspective = [](int on) { log("perspective %d", on); };
  h.set_geometry = [](int on) { log("geometry %d", on); };
  h.set_crt = [](int on, float mask, float bloom) { log("crt %d %.2f %.2f", on, mask, bloom); };
  h.set_scanlines = [](int on, float s) { log("scanlines %d %.2f", on, s); };
  h.set_screen_kind = [](int kind) { log("screen_kind %d", kind); };
  h.set_volume = [](int v) { log("volume %d", v); };
  h.haptic = [](int kind) { log("haptic %d", kind); };
  h.button_name = button_name;
  h.get_button = [](unsigned p, unsigned b) { return p == 1 && b < 24 ? script().keys[b] : 0; };
  h.set_button = [](unsigned p, unsigned b, int sc) {
    // Logged before the range check: a button of 24 or more appears as "?" and writes nothing to
    // the array.
    log("bind %u %s %d", p, button_name(b), sc);
    if (p == 1 && b < 24) script().keys[b] = sc;
  };
  h.set_button_alt = [](unsigned p, unsigned b, int sc) {
    log("bind_alt %u %s %d", p, button_name(b), sc);
    if (p == 1 && b < 24) script().alt[b] = sc;
  };
  h.reset_player = [](unsigned p) { log("reset_player %u", p); };
  h.save_keybinds = [] {
    log("save_keybinds");
    return 1;
  };
  h.window_size = [](int* w, int* h) {
    *w = script().window_w;
    *h = script().window_h;
  };
  h.ticks = [] { return script().ticks; };
  kr::ingame::host() = h;
}

// The log since the last call, emptied.
inline std::vector<std::string> take() {
  std::vector<std::string> out;
  out.swap(script().log);
  return out;
}

// A loaded menu in the home folder (settings from its launcher.ini), as the
// first opening leaves it, without a disc.
inline void loaded_menu(const std::filesystem::path& home) {
  // Run this after install(), which replaces the whole menu and would discard these settings.
  kr::ingame::Menu& m = kr::ingame::m;
  m.loaded = true;
  m.ctx.home = home;
  m.ctx.dir = home;
  // Must be set before load(), which is given no path of its own.
  m.ctx.store.path = home / "launcher.ini";
  m.ctx.store.load();
}

}  // namespace fake_host
