// The message functions of start-up and the launch checks.
#pragma once

#include <string>

#include "state/netplay.h"

// Print "title: text" on standard error and, unless the run is headless or
// its window hidden, show a modal message box (warning or information kind)
// with no parent window; they return when the player closes it. The box
// never outlives the program (sdl::ShowSimpleMessageBox); a quit signal
// while it is open closes it and ends start-up with status 0.
void launcher_warning(const char* title, const std::string& text);
void launcher_info(const char* title, const std::string& text);

// The line of a run that needs a window and finds no display (after an
// SDL start that sdl::DisplayMissing reports), with SDL's reason:
// "velkarion: no display: <reason>; --headless runs without a window".
void report_no_display(void);

// Prints the netplay start failure line for a failure code.
void netplay_start_failure(int code, const PsxNetplayConfig& config);
