// Stand-ins for the launcher application's setting changes, game start and
// update line, until they are built.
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

}  // namespace kr
