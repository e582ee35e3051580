// The message functions of start-up and the launch checks.
#pragma once

#include <string>

#include "state/netplay.h"

// Print "title: text" on standard error and, unless the run is headless or
// its window hidden, show a modal message box (warning or information kind)
// with no parent window; they return when the player closes it. The box is
// shown by a child process in a process group of its own, with the default
// action for SIGINT and SIGTERM and a parent-death signal, so it never
// outlives the program: the program's exit ends that group, and a soft-exit
// signal while the box is open closes it.
void launcher_warning(const char* title, const std::string& text);
void launcher_info(const char* title, const std::string& text);

// The line of a run that needs a window and finds no display (after an
// SDL start that sdl::DisplayMissing reports), with SDL's reason:
// "velkarion: no display: <reason>; --headless runs without a window".
void report_no_display(void);

// Prints the netplay start failure line for a failure code.
void netplay_start_failure(int code, const PsxNetplayConfig& config);
