// Test support: the player's path helpers shared by the tests that play the
// kit's English disc from the launcher in a window on a private X server:
// the kit game's state block read through the debug port, the save-slot
// status, the X server's windows driven with xdotool, and a launcher home
// as scripts/run makes it. The including target defines VELKARION,
// VELK_BIOS_FILE and VELK_BUNDLED_MODS and links X11.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/debug_server/dbg_client.h"
#include "tests/support/disc_builder.h"
#include "tests/support/launcher_kit.h"
#include "tests/support/process_runner.h"
#include "tests/support/xvfb_display.h"

namespace player_home {

namespace fs = std::filesystem;
using dbg_client::request;

// The request by which a held game is told from a running one.
inline const std::string kProbe = R"({"cmd":"savestate_status"})";


// The title of the launcher's window and of the game's.
constexpr const char* kWindowTitle = "Korvalen Recompiled";

// The kit game's state block (tests/guest/kit_game.c).
struct KitState {
  bool ok = false;
  uint32_t frame = 0, phase = 0;
  int32_t obj_x = 0;
  uint32_t scene_frame = 0;
  std::string raw;
};

inline std::vector<uint8_t> hex_bytes(const std::string& reply) {
  std::vector<uint8_t> out;
  const size_t at = reply.find("\"hex\":\"");
  if (at == std::string::npos) return out;
  auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (size_t i = at + 7; i + 1 < reply.size() && std::isxdigit(static_cast<unsigned char>(reply[i])); i += 2)
    out.push_back(uint8_t(digit(reply[i]) << 4 | digit(reply[i + 1])));
  return out;
}

inline uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

inline KitState read_state(int port) {
  char req[96];
  std::snprintf(req, sizeof req, R"({"cmd":"read_ram","addr":"0x%08X","len":52})", launcher_kit::kKitStateAddr);
  const std::vector<uint8_t> b = hex_bytes(request(port, req));
  KitState s;
  if (b.size() != 52 || std::memcmp(b.data(), "KITG", 4) != 0) return s;
  s.ok = true;
  s.frame = le32(b, 8);
  s.phase = le32(b, 12);
  s.obj_x = int32_t(le32(b, 16));
  s.scene_frame = le32(b, 48);
  s.raw.assign(b.begin(), b.end());
  return s;
}

inline KitState wait_for(int port, const std::function<bool(const KitState&)>& until) {
  KitState s;
  for (int i = 0; i < 3000; ++i) {
    s = read_state(port);
    if (s.ok && until(s)) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return s;
}


inline std::string status(int port) { return request(port, R"({"cmd":"savestate_status"})"); }

inline int status_int(const std::string& s, const char* key) {
  const std::string k = std::string("\"") + key + "\":";
  const size_t at = s.find(k);
  return at == std::string::npos ? -1 : std::atoi(s.c_str() + at + k.size());
}

// Waits until a save or load after generation `gen` has finished.
inline std::string wait_done(int port, int gen) {
  std::string s;
  for (int i = 0; i < 400; ++i) {
    s = status(port);
    if (status_int(s, "generation") > gen && status_int(s, "pending") == 0) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return s;
}

// An RGB picture.
struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3]; }
};


// Runs a shell command; its standard output, trimmed.
inline std::string shell(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

inline int ignore_errors(Display*, XErrorEvent*) { return 0; }

// The windows of the X server seen from outside, and keys pressed into
// them with xdotool.
struct Screen {
  std::string display;

  std::string xdo(const std::string& args) { return shell("DISPLAY=" + display + " xdotool " + args + " 2>/dev/null"); }
  // The visible windows of that exact name.
  std::vector<std::string> windows(const std::string& name) {
    std::vector<std::string> out;
    const std::string all = xdo("search --onlyvisible --name '^" + name + "$'");
    for (size_t at = 0; at < all.size();) {
      const size_t end = std::min(all.find('\n', at), all.size());
      if (end > at) out.push_back(all.substr(at, end - at));
      at = end + 1;
    }
    return out;
  }
  // A visible window of that name other than `other`, once one is shown;
  // empty when none comes.
  std::string wait_window(const std::string& name, const std::string& other = "") {
    for (int i = 0; i < 600; ++i) {
      for (const std::string& w : windows(name))
        if (w != other) return w;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
  }
  // True once the window `w` of that name is visible.
  bool wait_shown(const std::string& name, const std::string& w) {
    for (int i = 0; i < 600; ++i) {
      for (const std::string& v : windows(name))
        if (v == w) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  void focus(const std::string& w) { xdo("windowfocus --sync " + w); }
  // Holds the key a moment: the program reads some keys as held.
  void press(const std::string& key, int hold_ms = 120) { xvfb::press_key(display, key, hold_ms); }
  // What the window shows, as the X server has it.
  Picture grab(const std::string& w) {
    Picture pic;
    XSetErrorHandler(ignore_errors);
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return pic;
    const Window id = Window(std::strtoul(w.c_str(), nullptr, 10));
    XWindowAttributes a;
    if (id != 0 && XGetWindowAttributes(d, id, &a) != 0) {
      if (XImage* xi = XGetImage(d, id, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap)) {
        pic.w = a.width;
        pic.h = a.height;
        pic.rgb.resize(size_t(a.width) * size_t(a.height) * 3);
        for (int y = 0; y < a.height; ++y)
          for (int x = 0; x < a.width; ++x) {
            const unsigned long p = XGetPixel(xi, x, y);
            uint8_t* o = &pic.rgb[(size_t(y) * size_t(a.width) + size_t(x)) * 3];
            o[0] = uint8_t(p >> 16);
            o[1] = uint8_t(p >> 8);
            o[2] = uint8_t(p);
          }
        XDestroyImage(xi);
      }
    }
    XCloseDisplay(d);
    return pic;
  }
  // Asks the window to close, as a window manager's close button does.
  void close(const std::string& w) {
    XSetErrorHandler(ignore_errors);
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = Window(std::strtoul(w.c_str(), nullptr, 10));
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, e.xclient.window, False, NoEventMask, &e);
    XFlush(d);
    XCloseDisplay(d);
  }
};

inline std::string text_of(const fs::path& p) {
  const std::vector<uint8_t> b = disc_builder::read_file(p);
  return std::string(b.begin(), b.end());
}

// True once the file holds the text (the launcher writes its settings at
// each change).
inline bool wait_text(const fs::path& p, const std::string& text) {
  for (int i = 0; i < 400; ++i) {
    if (text_of(p).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

inline bool any_nonzero(const fs::path& p) {
  const std::vector<uint8_t> b = disc_builder::read_file(p);
  for (uint8_t v : b)
    if (v != 0) return true;
  return false;
}

// A launcher home as scripts/run makes it: the kit's English disc in
// discs/, remembered for its release, the program beside it (a hard link:
// the launcher takes its home from the program's own folder, which a
// symbolic link would resolve to the build folder) with its BIOS and the
// shipped mod packages, and the launcher's settings of a player who has
// answered its questions; rewind on and the presenter chosen in
// settings.toml. The release's executable, which START GAME runs, is a
// wrapper that gives the game the debug port ahead of the launcher's own
// arguments.
struct Home {
  disc_builder::TempDir dir;
  fs::path exe, disc;
  int port = dbg_client::free_port();

  explicit Home(const std::string& renderer = "software") {
    process_runner::place_rom(dir.path(), VELK_BIOS_FILE);
    fs::create_directories(dir / "mods");
    fs::create_directory_symlink(VELK_BUNDLED_MODS, dir / "mods" / "bundled");
    exe = dir / "velkarion";
    std::error_code ec;
    fs::create_hard_link(VELKARION, exe, ec);
    if (ec) fs::copy_file(VELKARION, exe);
    const fs::path wrapper = dir / "Korvalen_Recompiled";
    disc_builder::write_text(wrapper, "#!/bin/sh\nexec \"$(dirname \"$0\")/velkarion\" --debug-port " +
                                          std::to_string(port) + " \"$@\"\n");
    fs::permissions(wrapper, fs::perms::owner_all, fs::perm_options::add);
    fs::create_directories(dir / "discs");
    disc_builder::TreeSpec spec;
    spec.files = launcher_kit::release_files("SCES-04471");
    disc = launcher_kit::write_image(dir / "discs", "SCES-04471", disc_builder::build_tree_iso(spec),
                                     launcher_kit::Format::BinCue);
    disc_builder::write_text(dir / "disc-SCES-04471.cfg", "discs/" + disc.filename().string() + "\n");
    disc_builder::write_text(dir / "launcher.ini",
                             "language = en\nshare_events = no\nhd_auto = false\nupdates = false\n");
    disc_builder::write_text(dir / "settings.toml",
                             "[video]\nrenderer = \"" + renderer + "\"\nrewind = true\nrewind_interval = 15\n");
  }
};


}  // namespace player_home
