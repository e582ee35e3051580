// Windows of the launcher on a private X server, seen from outside: what
// the main window shows, and the native message boxes answered with a key
// press of xdotool.
#pragma once

#include <functional>
#include <string>

#include "tests/launcher_ui/shot.h"

namespace x_window {

// What the launcher's main window shows, read from the X server; then the
// window is asked to close, which ends the launcher. Empty when no window
// of the launcher's title is shown.
shot::Image grab_and_close(const std::string& display);

// Presses Return in every message box of the launcher (a small shown
// window) while running() holds; *answered counts the presses.
void answer_message_boxes(const std::string& display, const std::function<bool()>& running, int* answered);

}  // namespace x_window
