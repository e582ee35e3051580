#include "host/game_launcher.h"

// Constant-initialised, so a launcher registering itself from another
// translation unit's static constructor always finds it ready.
PsxGameLauncherFn g_game_launcher = nullptr;

void psx_game_launcher_register(PsxGameLauncherFn launcher) { g_game_launcher = launcher; }
