#include "host/game_launcher.h"

#include "diag/crash_trace.h"

// Constant-initialised, so a launcher registering itself from another
// translation unit's static constructor always finds it ready.
PsxGameLauncherFn g_game_launcher = nullptr;

void psx_game_launcher_register(PsxGameLauncherFn launcher) { g_game_launcher = launcher; }

bool psx_launcher_stop_requested(void) { return psx_crash_trace_soft_exit_pending() != 0; }
