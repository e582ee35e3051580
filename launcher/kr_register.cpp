// Registers the launcher with the host at static initialisation: its entry,
// which `main` calls before the runtime starts, and its in-game menu. Built
// into the program as an object of its own, since nothing refers to it.
#include "host/game_launcher.h"
#include "host/host_api.h"
#include "launcher/kr_ingame.h"
#include "launcher/kr_loop.h"

namespace {

struct Registration {
  Registration() {
    psx_game_launcher_register(&kr::launcher_main);
    psx_game_menu_register(&kr::ingame::kHooks);
  }
};

const Registration s_registration;

}  // namespace
