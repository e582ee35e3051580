// Stand-ins for the launcher application's setting changes, game start,
// disc dialog, HD download switch and updater, until they are built.
#include "launcher/kr_launcher.h"

namespace kr {

// Without the side effects of a change, a setting is only stored.
void App::set(const std::string& key, const std::string& value) {
  store.values[key] = value;
  store.save();
}

// Without the game start nothing is started.
void App::play(int) {}

// Without the updater no newer version is known: no line.
void App::upd_line() {}

// Without the HD download switch the pack is wanted, as by default.
bool App::hd_wanted() const { return store.get("hd_auto") != "false"; }

// Without the updater nothing is checked or advanced.
bool App::upd_spawn(const std::string&) { return false; }
void App::upd_tick() {}

// Without the updater no update file is read: every member is absent.
std::string json_field(const std::string&, const std::string&) { return ""; }

// Without the disc dialog no disc is chosen.
fs::path pick_disc(sdl::Window*) { return {}; }

}  // namespace kr
