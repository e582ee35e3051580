// The launcher hand-off: a launcher registered during static construction
// is called by start-up as int(argc, argv).
#pragma once

using PsxGameLauncherFn = int (*)(int argc, char** argv);

// The registered launcher, null when none registered.
extern PsxGameLauncherFn g_game_launcher;
void psx_game_launcher_register(PsxGameLauncherFn launcher);

// The launcher's answer that means "start the game in this process".
inline constexpr int kLaunchInProcess = 0x5245;

// True once a quit signal (SIGINT, SIGTERM, SIGHUP, SIGUSR1) reached the
// program: the launcher ends the game it started, leaves its loop and
// quits as the player's quit does.
bool psx_launcher_stop_requested(void);
