// Windows of the launcher on a private X server, seen from outside: what
// the main window shows, and the native message boxes answered with a key
// press of xdotool.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/launcher_ui/shot.h"

namespace x_window {

// What the launcher's main window shows, read from the X server; then the
// window is asked to close, which ends the launcher. Empty when no window
// of the launcher's title is shown.
shot::Image grab_and_close(const std::string& display);

// Presses Return in every message box of the launcher (a small shown
// window) while running() holds; *answered counts the presses.
void answer_message_boxes(const std::string& display, const std::function<bool()>& running, int* answered);

// Plays the player at a first start while running() holds: presses Return
// in every message box and answers each file dialog (zenity) with the next
// of paths, typed into its location field. Counts both.
void answer_first_start(const std::string& display, const std::function<bool()>& running,
                        const std::vector<std::string>& paths, int* boxes, int* dialogs);

}  // namespace x_window
