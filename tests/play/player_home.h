// Test support: the player's path helpers shared by the tests that play the
// kit's English disc from the launcher in a window on a private X server
// (the kit game's state block is read with tests/play/kit_run.h): the
// save-slot status, how long a wait for a window lasts, and a launcher home
// as scripts/run makes it. The including target defines VELKARION,
// VELK_BIOS_FILE and VELK_BUNDLED_MODS and links velk_x_screen.
#pragma once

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
#include "tests/play/kit_run.h"
#include "tests/support/disc_builder.h"
#include "tests/support/launcher_kit.h"
#include "tests/support/process_runner.h"
#include "tests/support/x_screen.h"
#include "tests/support/xvfb_display.h"

namespace player_home {

namespace fs = std::filesystem;
using dbg_client::request;

// The request by which a held game is told from a running one.
inline const std::string kProbe = R"({"cmd":"savestate_status"})";


// The title of the launcher's window and of the game's.
constexpr const char* kWindowTitle = "Korvalen Recompiled";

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

// How long the x_screen::Screen of these tests waits for a window.
constexpr std::chrono::seconds kWindowWait{30};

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
    exe = process_runner::place_program_file(dir.path(), VELKARION, VELK_BIOS_FILE, "velkarion");
    fs::create_directories(dir / "mods");
    fs::create_directory_symlink(VELK_BUNDLED_MODS, dir / "mods" / "bundled");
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

  // The launcher started from the home with its windows on the display,
  // none of the variables a player's shell could start it with set.
  process_runner::Options launcher_options(const std::string& display) const {
    process_runner::Options o;
    o.cwd = dir.path().string();
    process_runner::clear_start_env(o, {"PSX_KR_RELEASE", "PSX_KR_HOME", "PSX_LOAD_SLOT", "PSX_HOLD_PADS",
                                        "PSX_NO_LAUNCHER", "PSX_HEADLESS", "KR_SCRIPT", "KR_WIDE", "KR_WINDOW",
                                        "KR_SPLASH"});
    process_runner::on_display(o, display);
    return o;
  }
};


}  // namespace player_home
