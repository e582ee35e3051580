// The executable folder every runtime file is anchored on, worked out from
// argv[0], $APPIMAGE and /proc/self/exe. Free-standing: the start-up, the
// overlay cache and the host's file searches all begin from it.
#pragma once

#include <filesystem>

// The executable folder: the folder of $APPIMAGE when it is set and
// non-empty; else, for an argv0 naming a path, the folder of argv0 made
// absolute; for a bare command name (found through PATH) the folder of
// /proc/self/exe, or the working directory when that cannot be read; "."
// as the last resort. Never empty.
std::filesystem::path exe_dir_from_argv(const char* argv0);
