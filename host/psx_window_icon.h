// The window icon: "velkarion.png" (any image stb_image decodes) found
// beside the executable.
#pragma once

#include <string>

#include "host/sdl/sdl_adapter.h"

// Where the icon file is, searched afresh: from the folder of APPIMAGE when
// that variable is set and non-empty, else the folder of argv0 when it is
// non-empty, else SDL's base path, else "."; in that folder
// "assets/velkarion.png", then "velkarion.png", then "../assets/velkarion.png".
// The first that is a regular file wins; empty when none is.
std::string psx_window_icon_search(const char* argv0);

// psx_window_icon_search, computed on the first call and kept for the
// process: later calls return the same text whatever their argument.
const char* psx_window_icon_path(const char* argv0);

// Sets the window's icon from the icon file. Any failure (no window, no
// file, an unreadable or undecodable file) leaves the window without an
// icon and says nothing.
void psx_apply_window_icon(sdl::Window* window, const char* argv0);
