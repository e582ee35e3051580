// The launcher hand-off: a launcher registered during static construction
// is called by start-up as int(argc, argv).
#pragma once

using PsxGameLauncherFn = int (*)(int argc, char** argv);

// The registered launcher, null when none registered.
extern PsxGameLauncherFn g_game_launcher;
void psx_game_launcher_register(PsxGameLauncherFn launcher);

// The launcher's answer that means "start the game in this process".
inline constexpr int kLaunchInProcess = 0x5245;
